// sign_pdf: the PDF signing flow of vantor_sign_sign (file type 2).
#include <cerrno>
#include <cstring>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelMemoryFile.h"
#include "foundation/asn1/CASN1Exception.h"
#include "foundation/crypto/ZelDigest.h"
#include "service/atomicfile.h"
#include "service/barrier.h"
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

// What the helper's refusal of a signature means, by its code. PoDoFo's
// own words are in the helper's warning lines.
const char* helperRefusal(uint32_t code) {
    switch (code) {
    case VANTOR_ERROR_INVALID_FILE: return "not a PDF document, or one without a catalog to add a field to";
    case VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE:
        return "no room for the signature field on its page (stacked below the signed fields it would stand below "
               "the page's box)";
    default: return "the signature field cannot be added to the document";
    }
}

// Has the helper add the field and write the document with its
// placeholders into written, mapped where it lies (no copy of the
// document): 0, or why not (its one error line written).
uint32_t prepareSignature(SignContext* ctx, const ZelMemoryFile& input, uint64_t inputLength,
                          pdfhelper::SignatureAnswer& answer, ZelMemoryFile& written) {
    void* c = static_cast<void*>(ctx);
    pdfhelper::Request request = pdfhelper::requestFor(pdfhelper::Operation::PrepareSignature, ctx->inputFile);
    request.signing = signingRequest(ctx);
    ZelByteArray reply;
    uint32_t code = pdfhelper::exchange(request, input, reply, &written);
    if (code != 0) return code;  // its line is written
    int64_t result = 0;
    uint64_t writtenLength = 0;
    try {
        if (!written.size(writtenLength)) throw CASN1ParsingException("the written document cannot be read");
        pdfhelper::decodeSignatureAnswer(reply, inputLength, writtenLength, result, answer);
    } catch (const CASN1Exception& e) {
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTagExit, "%s: the PDF helper's answer is malformed: %s",
                        ctx->inputFile, e.getMessage());
    }
    if (result == pdfhelper::kResultNoSuchPage)
        return failWith(VANTOR_ERROR_GENERIC, kTagExit,
                        "%s: the document has no page %d for the signature field (option %d counts pages from 0)",
                        ctx->inputFile, request.signing.page, VANTOR_OPT_PDF_PAGE);
    code = static_cast<uint32_t>(result);
    if (code == VANTOR_ERROR_INVALID_FILE && !answer.notLoaded.empty())
        return failWith(code, kTagExit, "%s: not a PDF document (it cannot be loaded as one: %s)", ctx->inputFile,
                        answer.notLoaded.c_str());
    if (code != 0) return failWith(code, kTagExit, "%s: %s", ctx->inputFile, helperRefusal(code));
    // Privately: the signature is written into this process's copy of the
    // pages it falls on, and the sealed file stays as the helper left it.
    if (!written.mapPrivate(static_cast<size_t>(writtenLength)))
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTagExit, "%s: the document the PDF helper wrote cannot be "
                        "mapped: %s", ctx->inputFile, std::strerror(errno));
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
    ZelFailureMark mark;
    uint32_t code = generator.Generate(&signature, 1, ctx->verifyUserCertificate);
    if (code != 0) {
        if (!mark.reported())
            failWith(code, kTagExit, "%s: the signature of the PDF cannot be made (%X)", ctx->inputFile, code);
        return code;
    }
    g_logger.debug(0, kTag, "Generate OK");
    if (!pdf.SetSignature(signature))
        return failWith(VANTOR_ERROR_GENERIC, kTagExit,
                        "%s: the signature of %u bytes is longer than its placeholder of %zu bytes", ctx->inputFile,
                        signature.getLength(), pdf.SignatureCapacity());
    g_logger.debug(0, kTag, "Set Signature OK");

    // The derived name is for this call only: the context keeps its setting.
    std::string output = ctx->outputFile;
    if (output.empty()) output = std::string(ctx->inputFile) + ".pdf";
    g_logger.debug(0, kTag, "OutFile: %s", output.c_str());
    if (output.size() >= sizeof(ctx->outputFile))
        return unwritableFile(kTagExit, "output ", output.c_str(), ZelFileResult::failure(ENAMETOOLONG));
    // The file's /ByteRange and /Contents are read back before it replaces
    // the output: a signing never succeeds with a signature that cannot
    // verify.
    const char* wrong = nullptr;
    const ZelFileResult written =
        writeFileAtomically(output, pdf.Pieces(), [&](uint64_t size, const ZelFileReadAt& read) {
            wrong = pdf.CheckWritten(size, read);
            return wrong == nullptr;
        });
    if (wrong)
        return failWith(VANTOR_ERROR_PDF_WRITE_CHECK, kTagExit,
                        "output %s: the signed PDF did not read back as written (%s); nothing is written",
                        output.c_str(), wrong);
    if (!written) return unwritableFile(kTagExit, "output ", output.c_str(), written);
    g_logger.info(0, kTagExit, "Context: %p", c);
    return 0;
}

}  // namespace

uint32_t sign_pdf(SignContext* ctx, ZelMemoryFile& input, CSignatureGenerator& generator) {
    g_logger.info(0, "--> sign_pdf", "Context: %p", static_cast<void*>(ctx));
    uint64_t inputLength = 0;
    if (!input.size(inputLength))
        return unreadableFile(kTagExit, "", ctx->inputFile, ZelFileResult::failure(errno));
    pdfhelper::SignatureAnswer answer;
    ZelMemoryFile written;
    uint32_t code = prepareSignature(ctx, input, inputLength, answer, written);
    if (code != 0) return code;
    // An incremental update follows the input, which is read where it lies
    // (a whole write no longer refers to it).
    const u8* prefix = nullptr;
    if (answer.prefixLength != 0 && !(prefix = input.mapReadOnly(static_cast<size_t>(answer.prefixLength))))
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTagExit, "%s: the document cannot be mapped: %s",
                        ctx->inputFile, std::strerror(errno));
    PdfSignedOutput pdf(prefix, std::move(answer), written.data());
    return signPrepared(ctx, pdf, generator);
}
