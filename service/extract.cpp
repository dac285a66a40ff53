// Content extraction for ".p7m", ".m7m" and ".tsd": the signed content,
// unwrapped from every envelope nested inside it, written to the output file.
// A ".pdf" encloses nothing but itself: its first signature is only read.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "foundation/asn1/CASN1Sequence.h"
#include "pki/CSignedDocument.h"
#include "pki/TimeStamp.h"
#include "service/atomicfile.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/formats/SMimeParts.h"
#include "service/formats/PDFVerifier.h"
#include "service/formats/CXAdESVerifier.h"
#include "service/formats/XmlTree.h"

namespace {

// Deepest nesting of envelopes unwrapped; a deeper one is refused, so that a
// crafted file cannot exhaust the stack.
constexpr int kMaxEnvelopeDepth = 32;

void* ptr(const ReadContext* ctx) { return const_cast<ReadContext*>(ctx); }

// True while handling an exception that is an allocation failure, which
// travels on to the exception barrier; any other exception of the parsers
// means the bytes are not the expected structure.
bool isOutOfMemory() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (long v) {
        return v == ZEL_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return false;
    }
}

uint32_t invalidInput(const ReadContext* ctx, const char* tag, const std::string& why) {
    return failWith(VANTOR_ERROR_INVALID_FILE, tag, "%s: %s", ctx->inputFile, why.c_str());
}

// Writes the content to the output file (replaced whole or left as it was);
// never over the input it was read from.
uint32_t writeOutput(const ReadContext* ctx, const char* tag, const char* outputFile, const CASN1Content& content) {
    if (sameFile(outputFile, ctx->inputFile))
        return unwritableFile(tag, "output ", outputFile, ZelFileResult::refusal("it is the input file"));
    const ZelFileResult written = writeFileAtomically(outputFile, content.getData(), content.getLength());
    return written ? 0 : unwritableFile(tag, "output ", outputFile, written);
}

// The envelope the content holds; null when it holds none (running out of
// memory while parsing is not "none" and travels on).
std::unique_ptr<CSignedDocument> envelopeIn(const CASN1Content& content) {
    try {
        return std::unique_ptr<CSignedDocument>(new CSignedDocument(content));
    } catch (...) {
        if (isOutOfMemory()) throw;
        return nullptr;
    }
}

// The content of the innermost envelope inside the document, written to the
// output file. depth counts the envelopes unwrapped so far, this one
// included. The document's own content is taken first: a document without
// content (detached) throws to the caller, which then takes its own content
// as the innermost one (or, at the outermost level, to the exception
// barrier). Content that does not parse as an envelope is the innermost.
uint32_t fromDocument(const ReadContext* ctx, const char* outputFile, const CSignedDocument& doc, int depth) {
    CASN1Content content = doc.getContentBytes();

    std::unique_ptr<CSignedDocument> inner = envelopeIn(content);
    if (inner) {
        if (depth >= kMaxEnvelopeDepth)
            return invalidInput(ctx, "<-- getFrom_p7m", "envelopes nested too deep");
        try {
            return fromDocument(ctx, outputFile, *inner, depth + 1);
        } catch (...) {
            if (isOutOfMemory()) throw;
            // The nested envelope has no content that can be taken: this
            // content (the nested envelope itself) is the innermost one.
        }
    }
    if (outputFile[0] == '\0') return 0;
    return writeOutput(ctx, "<-- getFrom_p7m", outputFile, content);
}

// The innermost content of the envelope in the bytes (DER, base64 or PEM
// text) written to the output file; bytes that are not an envelope are
// refused.
uint32_t fromEnvelopeBytes(const ReadContext* ctx, const char* tag, const char* outputFile, ZelByteArray&& bytes) {
    std::unique_ptr<CSignedDocument> doc;
    try {
        doc.reset(new CSignedDocument(std::move(bytes)));
    } catch (...) {
        if (isOutOfMemory()) throw;
        return invalidInput(ctx, tag, "not a CMS SignedData (" + signedDocumentErrorInWords() + ")");
    }
    return fromDocument(ctx, outputFile, *doc, 1);
}

}  // namespace

uint32_t getFrom_p7m(ReadContext* ctx, const char* outputFile) {
    g_logger.info(0, "--> getFrom_p7m", "Context: %p", ptr(ctx));
    ZelByteArray input;
    if (uint32_t code = readNamedFile("<-- getFrom_p7m", "", ctx->inputFile, input)) return code;
    return fromEnvelopeBytes(ctx, "<-- getFrom_p7m", outputFile, std::move(input));
}

uint32_t getFrom_m7m(ReadContext* ctx, const char* outputFile) {
    g_logger.info(0, "--> getFrom_m7m", "Context: %p", ptr(ctx));
    ZelByteArray input;
    if (uint32_t code = readNamedFile("<-- getFrom_m7m", "", ctx->inputFile, input)) return code;
    SMimeParts parts;
    int split = parts.parseSMime(input.getData(), input.getLength());
    if (split != 0)
        return failWith(static_cast<uint32_t>(split), "<-- getFrom_m7m",
                        "%s: %s", ctx->inputFile, SMimeParts::kLayoutRefused);
    input = ZelByteArray();
    // Extraction leaves the time-stamp part aside.
    return fromEnvelopeBytes(ctx, "<-- getFrom_m7m", outputFile, std::move(parts.pkcs7Part));
}

uint32_t getFrom_tsd(ReadContext* ctx, const char* outputFile) {
    g_logger.info(0, "--> getFrom_tsd", "Context: %p", ptr(ctx));
    ZelByteArray input;
    if (uint32_t code = readNamedFile("<-- getFrom_tsd", "", ctx->inputFile, input)) return code;

    CASN1Content data;
    try {
        CTimeStampData tsd{CASN1Object(std::move(input))};
        if (outputFile[0] == '\0') return 0;
        data = octetStringContent(tsd.getContent());
    } catch (...) {
        if (isOutOfMemory()) throw;
        return invalidInput(ctx, "<-- getFrom_tsd", "not an RFC 5544 TimeStampedData (" + exceptionInWords() + ")");
    }

    g_logger.debug(0, "getFrom_tsd", "Context: %p, Embedded p7m", ptr(ctx));
    std::unique_ptr<CSignedDocument> doc = envelopeIn(data);
    if (doc) {
        try {
            return fromDocument(ctx, outputFile, *doc, 1);
        } catch (...) {
            if (isOutOfMemory()) throw;
        }
    }
    return writeOutput(ctx, "<-- getFrom_tsd", outputFile, data);
}

namespace {

// Why PDFVerifier::GetSignature gives no first signature, by its code.
const char* firstSignatureRefusal(int32_t code) {
    switch (code) {
    case -1: return "the trailer is not a dictionary";
    case -2: return "the trailer has no /Root reference";
    case -3: return "/Root is not a dictionary";
    case -4: return "no /AcroForm, or the field has no /Rect";
    case -5: return "/AcroForm is not a dictionary";
    case -6: return "the form has no /Fields";
    case -7: return "/Fields is not an array";
    case -8: return "the document has no signed signature field";
    default: return "an unexpected structure";
    }
}

}  // namespace

uint32_t getFrom_pdf(ReadContext* ctx, const char*) {
    g_logger.info(0, "--> getFrom_pdf", "Context: %p", ptr(ctx));
    ZelByteArray input;
    if (uint32_t code = readNamedFile("<-- getFrom_pdf", "", ctx->inputFile, input)) return code;
    PDFVerifier verifier;
    uint32_t code = verifier.Load(input, ctx->inputFile);
    if (code) return code;  // its line is written
    ZelByteArray signature;
    int32_t rect[4];
    const int32_t refused = verifier.GetSignature(0, signature, rect);
    if (refused)
        return failWith(static_cast<uint32_t>(refused), "<-- getFrom_pdf",
                        "%s: no first PDF signature can be read (%s)", ctx->inputFile, firstSignatureRefusal(refused));
    CSignedDocument document(std::move(signature));  // not a signedData: the exception goes to the caller
    g_logger.info(0, "<-- getFrom_pdf", "Context: %p", ptr(ctx));
    return 0;
}

// An XML document encloses nothing but itself: its signatures are read,
// not validated (nothing they refer to is dereferenced or transformed), and
// nothing is written, whatever the file holds.
uint32_t getFrom_xml(ReadContext* ctx, const char*) {
    g_logger.info(0, "--> getFrom_xml", "Context: %p", ptr(ctx));
    try {
        CXAdESVerifier verifier;
        verifier.Load(ctx->inputFile, nullptr, false);
    } catch (...) {
        if (isOutOfMemory()) throw;
    }
    g_logger.info(0, "<-- getFrom_xml", "Context: %p", ptr(ctx));
    return 0;
}
