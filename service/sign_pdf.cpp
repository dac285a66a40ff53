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
#include "service/formats/PdfHelperProcess.h"
#include "service/formats/PdfSignedOutput.h"

namespace {

const char* const kTag = "sign_pdf";
const char* const kTagExit = "<-- sign_pdf";

// An invisible signature: no image, no description and a zero rectangle.
bool invisible(const SignContext* ctx) {
    return ctx->pdfImagePath[0] == '\0' && ctx->pdfDescription[0] == '\0' &&
           static_cast<int64_t>(ctx->pdfLeft) + ctx->pdfBottom + ctx->pdfWidth + ctx->pdfHeight == 0;
}

// What the helper needs to add the field: the context's place and texts.
pdfhelper::SigningRequest signingRequest(const SignContext* ctx) {
    pdfhelper::SigningRequest s;
    s.reason = ctx->pdfReason;
    s.reasonLabel = ctx->pdfReasonLabel;
    s.name = ctx->pdfName;
    s.nameLabel = ctx->pdfNameLabel;
    s.location = ctx->pdfLocation;
    s.locationLabel = ctx->pdfLocationLabel;
    s.fieldSubFilter = ctx->pdfSubFilter;
    const char* graphometric = ctx->graphometricData ? ctx->graphometricData : "";
    // Graphometric data is biometric: its length only goes to the log.
    g_logger.debug(0, kTag, "Context: %p, InitSignature %d, %d, %d, %d, %d, %s, %s, %s, %s, %s, %zu bytes, %s",
                   static_cast<const void*>(ctx), ctx->pdfPage, ctx->pdfLeft, ctx->pdfBottom, ctx->pdfWidth,
                   ctx->pdfHeight, ctx->pdfReason, ctx->pdfName, ctx->pdfLocation, ctx->pdfSubFilter,
                   ctx->pdfImagePath, std::strlen(graphometric), ctx->graphometricDataVersion);
    // Invisible: always on the first page, and never with graphometric data.
    if (invisible(ctx)) return s;
    s.page = ctx->pdfPage;
    s.left = ctx->pdfLeft;
    s.bottom = ctx->pdfBottom;
    s.width = ctx->pdfWidth;
    s.height = ctx->pdfHeight;
    s.hasImage = s.hasDescription = s.hasGraphometric = s.hasGraphometricVersion = true;
    s.imagePath = ctx->pdfImagePath;
    s.description = ctx->pdfDescription;
    s.graphometricData = graphometric;
    s.graphometricVersion = ctx->graphometricDataVersion;
    return s;
}

// Has the helper add the field and write the document with its
// placeholders: 0, or why not (logged).
uint32_t prepareSignature(SignContext* ctx, const ZelByteArray& input, pdfhelper::SignatureAnswer& answer) {
    void* c = static_cast<void*>(ctx);
    pdfhelper::Request request;
    request.operation = pdfhelper::Operation::PrepareSignature;
    request.logFile = g_logger.getLogFile();
    request.logLevel = g_logger.getLevel();
    request.document = input.getData();
    request.documentLength = input.getLength();
    request.signing = signingRequest(ctx);
    ZelByteArray reply;
    uint32_t code = pdfhelper::exchange(request, reply);
    int64_t result = 0;
    if (code == 0) {
        try {
            pdfhelper::decodeSignatureAnswer(reply, input.getLength(), result, answer);
            code = static_cast<uint32_t>(result);
        } catch (const CASN1Exception& e) {
            g_logger.error(0, kTag, "The PDF helper's answer is malformed: %s", e.getMessage());
            code = VANTOR_ERROR_PDF_UNREADABLE;
        }
    }
    if (code != 0) {
        g_logger.error(0, kTagExit, "Context: %p, Error: %x", c, code);
        return code;
    }
    g_logger.debug(0, kTag, "Context: %p, SigCount %d, field %s", c, answer.signedFields, answer.fieldName.c_str());
    return 0;
}

uint32_t signPrepared(SignContext* ctx, PdfSignedOutput& pdf, CSignatureGenerator& generator) {
    void* c = static_cast<void*>(ctx);
    // ISO 32000-1 §12.8.1: the signature covers the two byte ranges, the
    // whole file but the /Contents value. They are digested where they lie.
    ZelDigest digest(true);
    pdf.ForEachSignedRange([&](const u8* data, size_t length) { digest.update(data, static_cast<u32>(length)); });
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
    if (!pdf.SetSignature(signature)) {
        g_logger.error(0, kTagExit, "Context: %p, Error: signature of %u bytes longer than its placeholder of %zu bytes",
                       c, signature.getLength(), pdf.SignatureCapacity());
        return VANTOR_ERROR_GENERIC;
    }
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
    int err = writeFileAtomically(output, pdf.Pieces(), [&](uint64_t size, const ZelFileReadAt& read) {
        wrong = pdf.CheckWritten(size, read);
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
    g_logger.info(0, "--> sign_pdf", "Context: %p", static_cast<void*>(ctx));
    pdfhelper::SignatureAnswer answer;
    uint32_t code = prepareSignature(ctx, input, answer);
    if (code != 0) return code;
    // A whole write no longer refers to the input.
    if (answer.prefixLength == 0) input = ZelByteArray();
    PdfSignedOutput pdf(input, std::move(answer));
    return signPrepared(ctx, pdf, generator);
}
