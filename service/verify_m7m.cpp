// S/MIME message verification flow (".m7m"): a signed CMS envelope and an
// RFC 3161 time stamp over it travel as the two parts of one MIME message.
// The envelope is verified as a ".p7m" is, the time stamp as a ".tsr" is, and
// the time stamp is bound to the envelope it travels with.
#include <memory>
#include <string>
#include <utility>

#include "foundation/ZelBase64.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/DerCodec.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/formats/SMimeParts.h"
#include "service/records.h"
#include "service/verify_flows.h"

namespace {

// Thrown (as int, like the signed-document reader) for an envelope part in
// base64 text that does not decode.
const int kBadText = 1;

// The envelope part in DER: base64 text (RFC 2045 §6.8), in the forms the
// signed-document reader takes, is decoded; anything else is left as it is.
CASN1Content envelopeBytes(ZelByteArray&& part) {
    if (!isSignedDocumentText(part.getData(), part.getLength())) return CASN1Content(std::move(part));
    ZelByteArray der;
    if (!base64DecodeText(part.getData(), part.getLength(), der)) throw kBadText;
    return CASN1Content(std::move(der));
}

// The token of the time-stamp reply, and in refusal why the reply holds no
// time stamp (timeStampRefusal). RFC 3161 §2.4.2: a reply that is not granted
// carries no token; there is then nothing to verify or to bind.
CTimeStampToken replyToken(const ZelByteArray& reply, std::string& refusal) {
    CTimeStampResponse response(reply.getData(), reply.getLength());
    // RFC 3161 §2.4.2: TimeStampResp ::= SEQUENCE { status PKIStatusInfo,
    // timeStampToken OPTIONAL }. A part that opens with an OBJECT
    // IDENTIFIER is a ContentInfo: a token sent without its reply.
    const int first = response.getCount() > 0 ? response.elementAt(0).getTag() : -1;
    if (first == 0x06) throw CASN1ParsingException("a TimeStampToken where a TimeStampResp is expected");
    if (first != 0x30) throw CASN1ParsingException("not a TimeStampResp: it does not open with a PKIStatusInfo");
    refusal = timeStampRefusal(response);
    CTimeStampToken token = response.getTimeStampToken();
    if (token.getCount() == 0) throw CASN1ObjectNotFoundException("time-stamp reply without a token");
    return token;
}

}  // namespace

uint32_t verify_m7m(VerifyContext* ctx, SignerList** signers, TS_INFO** ts) {
    g_logger.info(0, "--> verify_m7m", "Context: %p", static_cast<void*>(ctx));
    const char* const tag = "<-- verify_m7m";
    ZelByteArray message;
    if (uint32_t code = readNamedFile(tag, "", ctx->inputFile, message)) return code;
    SMimeParts parts;
    int split = parts.parseSMime(message.getData(), message.getLength());
    if (split != 0)
        return failWith(static_cast<uint32_t>(split), tag,
                        "%s: %s", ctx->inputFile, SMimeParts::kLayoutRefused);
    message = ZelByteArray();

    ZelByteArray reply;
    parts.getTimeStampPart(reply);
    // The envelope's bytes outlive a detached document's replacement: the
    // time stamp covers them as they travel in the message.
    std::unique_ptr<CSignedDocument> document;
    std::unique_ptr<const CASN1Content> envelope;
    try {
        envelope.reset(new CASN1Content(envelopeBytes(std::move(parts.pkcs7Part))));
        document.reset(new CSignedDocument(*envelope));
    } catch (...) {
        // Keeps the code of an exception, as before.
        return failWith(VANTOR_ERROR_GENERIC, tag, "%s: the pkcs7-mime part is not a CMS SignedData (%s)",
                        ctx->inputFile, signedDocumentErrorInWords().c_str());
    }
    uint32_t code = attachNamedContent(ctx, tag, document);
    if (code != 0) return code;

    code = verify_signed_document(ctx, *document, signers);
    if (code != 0) return code;
    document.reset();

    TS_INFO* record = allocTsInfo();
    *ts = record;
    std::unique_ptr<CTimeStampToken> token;
    std::string refusal;
    try {
        token.reset(new CTimeStampToken(replyToken(reply, refusal)));
    } catch (...) {
        if (!refusal.empty())
            return failWith(VANTOR_ERROR_GENERIC, tag, "%s: the time-stamping authority refused the request (%s)",
                            ctx->inputFile, refusal.c_str());
        return failWith(VANTOR_ERROR_GENERIC, tag, "%s: the time-stamp part holds no RFC 3161 time-stamp token (%s)",
                        ctx->inputFile, exceptionInWords().c_str());
    }
    code = verifyTST(*token, record, ctx->revocation);
    refusedTimeStamp(refusal, record);
    // The time stamp is over the envelope's DER: the first value of the part,
    // without the line break that precedes the next delimiter.
    u32 envelopeSize = der::valueSize(envelope->getData(), envelope->getLength());
    checkTimeStampImprint(token->getTSTInfo(), envelope->getData(), envelopeSize, record);
    return code;
}
