// sign_pdf: the PDF signing flow of vantor_sign_sign (file type 2).
#include <cstring>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelDigest.h"
#include "service/atomicfile.h"
#include "service/contexts.h"
#include "service/flows.h"
#include "service/formats/CSignatureGenerator.h"
#include "service/formats/PdfNesting.h"
#include "service/formats/PdfSignatureGenerator.h"

namespace {

const char* const kTag = "sign_pdf";
const char* const kTagExit = "<-- sign_pdf";

// An invisible signature: no image, no description and a zero rectangle.
bool invisible(const SignContext* ctx) {
    return ctx->pdfImagePath[0] == '\0' && ctx->pdfDescription[0] == '\0' &&
           static_cast<int64_t>(ctx->pdfLeft) + ctx->pdfBottom + ctx->pdfWidth + ctx->pdfHeight == 0;
}

// Adds the field and renders the document with its placeholders: 0, or
// the generator's refusal.
uint32_t initSignature(const SignContext* ctx, PdfSignatureGenerator& pdf, const std::string& fieldName) {
    const char* graphometric = ctx->graphometricData ? ctx->graphometricData : "";
    // Graphometric data is biometric: its length only goes to the log.
    g_logger.debug(0, kTag, "Context: %p, InitSignature %d, %d, %d, %d, %d, %s, %s, %s, %s, %s, %s, %zu bytes, %s",
                   static_cast<const void*>(ctx), ctx->pdfPage, ctx->pdfLeft, ctx->pdfBottom, ctx->pdfWidth,
                   ctx->pdfHeight, ctx->pdfReason, ctx->pdfName, ctx->pdfLocation, fieldName.c_str(),
                   ctx->pdfSubFilter, ctx->pdfImagePath, std::strlen(graphometric), ctx->graphometricDataVersion);
    uint32_t code;
    if (invisible(ctx)) {
        // Always on the first page, and never with graphometric data.
        code = pdf.InitSignature(0, 0, 0, 0, 0, ctx->pdfReason, ctx->pdfReasonLabel, ctx->pdfName,
                                 ctx->pdfNameLabel, ctx->pdfLocation, ctx->pdfLocationLabel, fieldName.c_str(),
                                 ctx->pdfSubFilter, nullptr, nullptr, nullptr, nullptr);
    } else {
        code = pdf.InitSignature(ctx->pdfPage, ctx->pdfLeft, ctx->pdfBottom, ctx->pdfWidth, ctx->pdfHeight,
                                 ctx->pdfReason, ctx->pdfReasonLabel, ctx->pdfName, ctx->pdfNameLabel,
                                 ctx->pdfLocation, ctx->pdfLocationLabel, fieldName.c_str(), ctx->pdfSubFilter,
                                 ctx->pdfImagePath, ctx->pdfDescription, graphometric, ctx->graphometricDataVersion);
    }
    if (code == 0) g_logger.debug(0, kTag, "InitSignature OK");
    return code;
}

uint32_t signLoaded(SignContext* ctx, PdfSignatureGenerator& pdf, CSignatureGenerator& generator) {
    void* c = static_cast<void*>(ctx);
    uint32_t refused = initSignature(ctx, pdf, pdf.FreeFieldName());
    if (refused != 0) {
        g_logger.error(0, kTagExit, "Context: %p, Error: %x", c, refused);
        return refused;
    }

    // ISO 32000-1 §12.8.1: the signature covers the two byte ranges, the
    // whole file but the /Contents value. They are digested where they lie.
    PdfSignOutputDevice& device = *pdf.GetSignatureDevice();
    ZelDigest digest(true);
    device.ForEachSignedRange([&](const char* data, size_t length) {
        digest.update(reinterpret_cast<const u8*>(data), static_cast<u32>(length));
    });
    ZelByteArray contentDigest;
    digest.finish(contentDigest);
    generator.SetDigestAlgorithm(CSignatureGeneratorBase::kMechanismSha256);
    generator.SetContentDigest(contentDigest);
    g_logger.debug(0, kTag, "Generate");
    ZelByteArray signature;
    uint32_t code = generator.Generate(&signature, 1, ctx->verifyUserCertificate);
    if (code != 0) {
        g_logger.error(0, kTag, "Generate NOK: %x", code);
        return code;
    }
    g_logger.debug(0, kTag, "Generate OK");
    if (signature.getLength() > PdfSignatureGenerator::kSignatureSize) {
        g_logger.error(0, kTagExit, "Context: %p, Error: signature of %u bytes longer than its placeholder of %zu bytes",
                       c, signature.getLength(), PdfSignatureGenerator::kSignatureSize);
        return VANTOR_ERROR_GENERIC;
    }
    pdf.SetSignature(signature.getData(), signature.getLength());
    g_logger.debug(0, kTag, "Set Signature OK");

    // The derived name is for this call only: the context keeps its setting.
    std::string output = ctx->outputFile;
    if (output.empty()) output = std::string(ctx->inputFile) + ".pdf";
    g_logger.debug(0, kTag, "OutFile: %s", output.c_str());
    if (output.size() >= sizeof(ctx->outputFile)) {
        g_logger.error(0, kTagExit, "Context: %p, Error: VANTOR_ERROR_FILE_NOT_FOUND, file: %s", c, output.c_str());
        return VANTOR_ERROR_FILE_NOT_FOUND;
    }
    // The file's /ByteRange and /Contents are read back before it replaces
    // the output: a signing never succeeds with a signature that cannot
    // verify.
    const char* wrong = nullptr;
    int err = writeFileAtomically(output, device.Pieces(), [&](uint64_t size, const ZelFileReadAt& read) {
        wrong = device.CheckWritten(size, read);
        return wrong == nullptr;
    });
    if (wrong) {
        g_logger.error(0, kTagExit, "Context: %p, Error: VANTOR_ERROR_PDF_WRITE_CHECK, %s, file: %s", c, wrong,
                       output.c_str());
        return VANTOR_ERROR_PDF_WRITE_CHECK;
    }
    if (err != 0) {
        g_logger.error(0, kTagExit, "Context: %p, Error: VANTOR_ERROR_FILE_NOT_FOUND, file: %s", c, output.c_str());
        return VANTOR_ERROR_FILE_NOT_FOUND;
    }
    g_logger.info(0, kTagExit, "Context: %p", c);
    return 0;
}

}  // namespace

uint32_t sign_pdf(SignContext* ctx, ZelByteArray& input, CSignatureGenerator& generator) {
    void* c = static_cast<void*>(ctx);
    g_logger.info(0, "--> sign_pdf", "Context: %p", c);
    // PoDoFo's own diagnostics would go to the host's standard error.
    PoDoFo::PdfError::EnableLogging(false);
    PoDoFo::PdfError::EnableDebug(false);

    if (!PdfNestingWithinLimit(reinterpret_cast<const char*>(input.getData()), input.getLength())) {
        g_logger.error(0, kTagExit, "Context: %p, Error: VANTOR_ERROR_PDF_TOO_DEEP", c);
        return VANTOR_ERROR_PDF_TOO_DEEP;
    }
    PdfSignatureGenerator pdf;
    int count = pdf.Load(reinterpret_cast<const char*>(input.getData()), input.getLength());
    g_logger.debug(0, kTag, "Context: %p, SigCount %d", c, count);
    if (count < 0) {
        g_logger.error(0, kTagExit, "Context: %p, Error: VANTOR_ERROR_INVALID_FILE", c);
        return VANTOR_ERROR_INVALID_FILE;
    }
    try {
        if (!pdf.GetDocument()->GetIncrementalUpdate()) {
            // Written whole: once PoDoFo holds every object the input is no
            // longer read, and it goes before the write makes the output.
            pdf.GetDocument()->ReleaseSource();
            input = ZelByteArray();
        }
        return signLoaded(ctx, pdf, generator);
    } catch (const PoDoFo::PdfError& e) {
        g_logger.error(0, kTagExit, "Context: %p, Error: %s, %s", c, PoDoFo::PdfError::ErrorName(e.GetError()),
                       e.what());
        return VANTOR_ERROR_GENERIC;
    }
}
