// Time-stamp verification flows: ".tsr" (TimeStampResp), ".tst"
// (TimeStampToken) and ".tsd" (RFC 5544 TimeStampedData), and the shared
// filling of a time-stamp record from a token.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "pki/RsaSignature.h"
#include "service/barrier.h"
#include "service/flows.h"
#include "service/recordfill.h"
#include "service/records.h"
#include "service/verify_flows.h"

namespace {

const int kBadText = 1;

// The input bytes in DER: a file starting with 0x30 as it is, any other as
// base64 text, bare or between armour lines.
ZelByteArray decodeInputForm(ZelByteArray&& file) {
    if (file.getLength() > 0 && file.getData()[0] == 0x30) return std::move(file);
    ZelByteArray bytes;
    if (!base64DecodeText(file.getData(), file.getLength(), bytes)) throw kBadText;
    return bytes;
}


// A refusal of the time stamp's binding: its line, and its words added to
// those kept with the record.
void refuseInto(TS_INFO* r, const std::string& words, const char* tag = "checkTimeStampImprint") {
    ZelVerdict why;
    if (const ZelVerdict* kept = keptVerdict(r)) why = *kept;
    refuseWith(&why, tag, "%s", words.c_str());
    keepVerdict(r, why);
}

TS_INFO* attachTsInfo(TS_INFO** field) {
    *field = allocTsInfo();
    return *field;
}

bool readInput(VerifyContext* ctx, const char* flow, ZelByteArray& bytes) {
    std::string entry = std::string("--> ") + flow, exit = std::string("<-- ") + flow;
    g_logger.info(0, entry.c_str(), "Context: %p", static_cast<void*>(ctx));
    return readNamedFile(exit.c_str(), "", ctx->inputFile, bytes) == 0;
}

// Runs the reading of the input's structure; a structure that does not parse
// keeps the code of an exception (VANTOR_ERROR_GENERIC) and is named in
// words as what the input is not.
template <typename F>
uint32_t parsed(VerifyContext* ctx, const char* tag, const char* expected, F&& read) {
    try {
        return read();
    } catch (...) {
        return failWith(VANTOR_ERROR_GENERIC, tag, "%s: not %s (%s)", ctx->inputFile, expected,
                        exceptionInWords().c_str());
    }
}

}  // namespace

uint32_t verifyTST(const CTimeStampToken& token, TS_INFO* r, int revocation) {
    return fillTsInfo(r, token, revocation != 0);
}

bool checkTimeStampImprint(const CTSTInfo& info, const u8* data, u32 length, TS_INFO* r, const char* stamped) {
    CMessageImprint imprint = info.getMessageImprint();
    CASN1OctetString hashed = imprint.getHashedMessage();
    // RFC 3161 §2.4.1: the imprint is the hash the hashAlgorithm names; one
    // the library does not compute matches no data.
    RSADigestAlgorithm algorithm;
    u8 digest[32];
    u32 digestLength = 0;
    CASN1ObjectIdentifier hashAlgorithm = imprint.getHashAlgorithm().getAlgorithm();
    if (digestAlgorithmOf(hashAlgorithm, algorithm)) {
        digestLength = digestOf(algorithm, data, length, digest);
    } else {
        refuseInto(r, "message imprint: digest algorithm " + algorithmInWords(hashAlgorithm) + " is not supported");
    }
    bool match = digestLength != 0 && hashed.value.getLength() == digestLength &&
                 std::memcmp(hashed.value.getData(), digest, digestLength) == 0;
    if (!match) {
        r->status &= ~VANTOR_STATUS_SIGNATURE_VALID;
        if (digestLength != 0)
            refuseInto(r, std::string("the time stamp's message imprint is not the digest of ") + stamped);
    }
    return match;
}

std::string timeStampRefusal(const CTimeStampResponse& response) {
    CPKIStatusInfo info = response.getStatus();
    CASN1Object status = info.getCount() > 0 ? info.elementAt(0) : CASN1Object();
    u32 length = status.value.getLength();
    if (status.getTag() != 0x02 || length == 0 || length > 4 || (status.value.get(0) & 0x80))
        throw CASN1ParsingException("no PKIStatus INTEGER at its start");
    // X.690 §8.3.2, §10: the INTEGER in its one (minimal) encoding; 02 02
    // 00 00 is no DER for granted.
    if (length > 1 && status.value.get(0) == 0 && !(status.value.get(1) & 0x80))
        throw CASN1ParsingException("the PKIStatus INTEGER is not in DER (a leading zero octet it does not need)");
    u32 value = CASN1Integer(status).getValue();
    // RFC 3161 §2.4.2: only granted and grantedWithMods carry a time stamp.
    if (value == tsp::kStatusGranted || value == tsp::kStatusGrantedWithMods) return "";
    std::string words = tsp::statusInWords(value);
    std::string text = info.getStatusText();
    if (!text.empty()) words += ", statusString \"" + text + "\"";
    return words;
}

bool refusedTimeStamp(const std::string& refusal, TS_INFO* record) {
    if (refusal.empty()) return false;
    record->status &= ~VANTOR_STATUS_SIGNATURE_VALID;
    refuseInto(record, "the time-stamping authority refused the request (" + refusal + "): its token is not a time stamp",
               "verifyTST");
    return true;
}

uint32_t verify_tsr(VerifyContext* ctx, SignerList**, TS_INFO** ts) {
    const char* const tag = "<-- verify_tsr";
    ZelByteArray file;
    if (!readInput(ctx, "verify_tsr", file)) return VANTOR_ERROR_FILE_NOT_FOUND;
    TS_INFO* record = attachTsInfo(ts);
    ZelByteArray der;
    std::unique_ptr<CTimeStampResponse> response;
    std::string refusal;
    bool hasToken = false;
    uint32_t code = parsed(ctx, tag, "an RFC 3161 TimeStampResp", [&] {
        der = decodeInputForm(std::move(file));
        response.reset(new CTimeStampResponse(der.getData(), der.getLength()));
        refusal = timeStampRefusal(*response);
        hasToken = response->getCount() > 1;
        return 0u;
    });
    if (code != 0) return code;
    if (!refusal.empty() && !hasToken)
        return failWith(VANTOR_ERROR_GENERIC, tag, "%s: the time-stamping authority refused the request (%s)",
                        ctx->inputFile, refusal.c_str());
    return parsed(ctx, tag, "an RFC 3161 TimeStampResp", [&] {
        uint32_t filled = verifyTST(response->getTimeStampToken(), record, ctx->revocation);
        refusedTimeStamp(refusal, record);
        return filled;
    });
}

uint32_t verify_tst(VerifyContext* ctx, SignerList**, TS_INFO** ts) {
    ZelByteArray file;
    if (!readInput(ctx, "verify_tst", file)) return VANTOR_ERROR_FILE_NOT_FOUND;
    TS_INFO* record = attachTsInfo(ts);
    return parsed(ctx, "<-- verify_tst", "an RFC 3161 TimeStampToken in DER", [&] {
        ZelBufferedReader reader(file);
        CTimeStampToken token(reader);
        return verifyTST(token, record, ctx->revocation);
    });
}

namespace {

// RFC 5544 §2: the first time stamp of the evidence covers the content; with
// MetaData hashProtected TRUE, the DER encoding of the MetaData followed by
// the content.
void checkTimeStampedData(const CTimeStampData& data, const CTSTInfo& info, const CASN1Content& content,
                          TS_INFO* record) {
    if (!data.isHashProtected()) {
        checkTimeStampImprint(info, content.getData(), content.getLength(), record, "the content");
        return;
    }
    ZelByteArray stamped;
    data.getMetaData().toByteArray(stamped);
    stamped.append(content.getData(), content.getLength());
    checkTimeStampImprint(info, stamped.getData(), stamped.getLength(), record,
                          "the hash-protected MetaData followed by the content (RFC 5544)");
}

}  // namespace

uint32_t verify_tsd(VerifyContext* ctx, SignerList** signers, TS_INFO** ts) {
    ZelByteArray file;
    if (!readInput(ctx, "verify_tsd", file)) return VANTOR_ERROR_FILE_NOT_FOUND;
    // The envelope is decoded where it was read, and its content viewed
    // there (segmented content is joined into a block of its own).
    std::unique_ptr<CTimeStampData> data;
    std::unique_ptr<CTimeStampToken> token;
    CASN1Content content;
    uint32_t code = parsed(ctx, "<-- verify_tsd", "an RFC 5544 TimeStampedData", [&] {
        data.reset(new CTimeStampData{CASN1Object(decodeInputForm(std::move(file)))});
        token.reset(new CTimeStampToken(data->getTimeStampToken()));
        content = octetStringContent(data->getContent());
        return 0u;
    });
    if (code != 0) return code;

    try {
        CSignedDocument document(content);
        uint32_t code = verify_signed_document(ctx, document, signers);
        if (code != 0) return code;
        g_logger.debug(0, "verify_tsd", "Signature Count: %d", *signers ? (*signers)->count : 0);
    } catch (...) {
        // Content that is not a signed document (a SignedData without a
        // SignerInfo included): the time stamp alone. A signed document
        // whose records were made but could not all be filled (a signer
        // without its certificate): the records left empty say why.
        if (*signers) {
            ZelVerdict why;
            refuseWith(&why, "verify_tsd", "%s: the signed content cannot be verified (%s)", ctx->inputFile,
                       exceptionInWords().c_str());
            SignerList* list = *signers;
            for (int32_t i = 0; i < list->count; ++i)
                if (!list->records[i].certificate && !keptVerdict(list->records, list->count, i))
                    keepVerdict(list->records, list->count, i, why);
        }
    }

    TS_INFO* record = attachTsInfo(ts);
    return parsed(ctx, "<-- verify_tsd", "an RFC 5544 TimeStampedData with a readable token", [&] {
        verifyTST(*token, record, ctx->revocation);
        checkTimeStampedData(*data, token->getTSTInfo(), content, record);
        return 0u;
    });
}
