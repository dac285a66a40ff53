#include "pki/CTSAClient.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <curl/curl.h>

#include "foundation/ZelLogger.h"
#include "foundation/ZelSecret.h"
#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/HTTPRequest.h"
#include "vantor.h"

namespace {

void copyField(char (&dst)[CTSAClient::kFieldSize], const char* src) {
    if (!src) src = "";
    std::strncpy(dst, src, sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

bool sameContent(const CASN1Content& a, const u8* data, u32 length) {
    return a.getLength() == length && (length == 0 || std::memcmp(a.getData(), data, length) == 0);
}

// The nonce of a TSTInfo: the first INTEGER after genTime (element 4);
// accuracy (SEQUENCE) and ordering (BOOLEAN) may come before it, tsa [0] and
// extensions [1] after it. An empty value (tag 0) when there is none.
CASN1Object tstNonce(const CTSTInfo& info) {
    for (u32 i = 5; i < info.getCount(); ++i) {
        CASN1Object child = info.elementAt(i);
        if (child.getTag() == 0x02) return child;
    }
    return CASN1Object();
}

// RFC 3161 §2.4.2: the token must be for the imprint and nonce we sent;
// anything else is not a time stamp of our data.
bool tokenMatchesRequest(const CTimeStampToken& token, const ZelByteArray& imprint) {
    CTSTInfo info = token.getTSTInfo();
    CMessageImprint stamped = info.getMessageImprint();
    if (!stamped.getHashAlgorithm().getAlgorithm().equals(CASN1ObjectIdentifier(algoid::kSha256))) return false;
    if (!sameContent(stamped.getHashedMessage().value, imprint.getData(), imprint.getLength())) return false;
    CASN1Object nonce = tstNonce(info);
    CASN1Integer expected(CTSAClient::kNonce);
    return nonce.getTag() == 0x02 && nonce.value == expected.value;
}

// RFC 3161 §2.4.2: what a client checks of a token before it trusts it
// with the time of a signature, beyond the imprint and nonce: the token's
// signature, verified with the certificate the token itself carries (the
// library's time-stamp verification, CTimeStampToken::verify). Empty when
// it verifies; otherwise why not, in words.
std::string tokenSignatureFault(const CTimeStampToken& token) {
    CSignedData signedData = token.getSignedData();
    std::unique_ptr<CCertificate> tsaCertificate;
    try {
        CSignerInfo signer(signedData.getSignerInfos().elementAt(0));
        tsaCertificate.reset(new CCertificate(signer.findCertificate(signedData.getCertificates())));
    } catch (...) {
        return "the token carries no TSA certificate to verify its signature with";
    }
    // Checked to decide: the caller writes the one error line of a refusal.
    ZelVerdict why = ZelVerdict::quiet();
    if ((token.verify(nullptr, &why) & VANTOR_STATUS_SIGNATURE_VALID) != 0) return std::string();
    if (!tsaCertificate->isTimeStampingCertificate())
        return "the token's certificate is not a time-stamping certificate (critical extendedKeyUsage "
               "timeStamping, RFC 3161 §2.3)";
    return "the token's signature does not verify with the certificate it carries";
}

}  // namespace

CTSAClient::CTSAClient(const char* u, const char* name, const char* pass) {
    copyField(url, u);
    copyField(user, name);
    copyField(password, pass);
}

CTSAClient::~CTSAClient() {
    // Do not leave the credential in freed memory.
    zelWipe(password, sizeof(password));
}

void CTSAClient::setUser(const char* name) { copyField(user, name); }

void CTSAClient::setPassword(const char* pass) { copyField(password, pass); }

int CTSAClient::fail(int code, std::string words) {
    g_logger.info(0, "TSAClient", "%s", words.c_str());
    m_failure = std::move(words);
    return code;
}

int CTSAClient::getTimeStamp(const ZelByteArray& imprint, CTimeStampToken** out) {
    m_failure.clear();
    if (!out) return fail(-1, "no place for the token");
    ZelByteArray request;
    CTimeStampRequest(imprint, CASN1Integer(kNonce)).toByteArray(request);

    ZelByteArray response;
    CURLcode rc;
    long httpStatus = 0;
    std::string transferFailure;
    {
        HttpExchange exchange;
        rc = exchange.setup(url, &request, "application/timestamp-query", kDefaultTimeoutMs, response);
        if (rc == CURLE_OK && user[0] != '\0') {
            rc = exchange.setOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            if (rc == CURLE_OK) rc = exchange.setOption(CURLOPT_USERNAME, user);
            if (rc == CURLE_OK) rc = exchange.setOption(CURLOPT_PASSWORD, password);
        }
        if (rc == CURLE_OK) rc = exchange.perform();
        if (rc != CURLE_OK) transferFailure = exchange.failureInWords(rc);
        httpStatus = exchange.httpStatus();
    }
    if (rc != CURLE_OK) {
        g_logger.info(0, "HTTPRequest", "error: %x", static_cast<unsigned>(rc));
        return fail(static_cast<int>(rc), transferFailure);
    }
    // RFC 3161 §3.4: a TSA answers HTTP 200 with the TimeStampResp; another
    // status with a body that is none names the failure.
    const std::string notAReply = httpStatus != 200 && httpStatus != 0
                                      ? "HTTP " + std::to_string(httpStatus)
                                      : response.getLength() == 0 ? "an empty answer"
                                                                  : "an answer that is not an RFC 3161 TimeStampResp";

    try {
        CTimeStampResponse reply(response.getData(), response.getLength());
        // Not a TimeStampResp at all (an error page, stray bytes that happen
        // to decode): no status to report.
        CPKIStatusInfo statusInfo = reply.getStatus();
        if (reply.getTag() != 0x30 || reply.elementAt(0).getTag() != 0x30 || statusInfo.getCount() == 0 || statusInfo.elementAt(0).getTag() != 0x02 ||
            statusInfo.elementAt(0).value.getLength() == 0)
            return fail(-1, notAReply);
        u32 status = statusInfo.getStatus().getValue();
        // RFC 3161 §2.4.2: grantedWithMods carries a token with changes we
        // did not ask for; it is refused like a rejection.
        if (status == tsp::kStatusGrantedWithMods) return fail(-1, "granted with modifications (status 1), which are not accepted");
        if (status != tsp::kStatusGranted) return fail(-1, "the request was refused: " + tsp::statusInWords(status));
        std::unique_ptr<CTimeStampToken> token(new CTimeStampToken(reply.getTimeStampToken()));
        if (token->getCount() == 0) return fail(-1, "granted without a token");
        if (!tokenMatchesRequest(*token, imprint)) return fail(-1, "a token for another imprint or nonce");
        const std::string signatureFault = tokenSignatureFault(*token);
        if (!signatureFault.empty()) return fail(-1, signatureFault);
        *out = token.release();
        return 0;
    } catch (...) {
        // An empty or malformed body, a missing element: no usable answer.
    }
    return fail(-1, notAReply);
}
