#include "pki/CTSAClient.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <curl/curl.h>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelSecret.h"
#include "pki/AlgorithmOids.h"
#include "pki/HTTPRequest.h"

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

int CTSAClient::getTimeStamp(const ZelByteArray& imprint, CTimeStampToken** out) {
    if (!out) return -1;
    ZelByteArray request;
    CTimeStampRequest(imprint, CASN1Integer(kNonce)).toByteArray(request);

    ZelByteArray response;
    CURLcode rc;
    {
        HttpExchange exchange;
        rc = exchange.setup(url, &request, "application/timestamp-query", kDefaultTimeoutMs, response);
        if (rc == CURLE_OK && user[0] != '\0') {
            rc = exchange.setOption(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
            if (rc == CURLE_OK) rc = exchange.setOption(CURLOPT_USERNAME, user);
            if (rc == CURLE_OK) rc = exchange.setOption(CURLOPT_PASSWORD, password);
        }
        if (rc == CURLE_OK) rc = exchange.perform();
    }
    if (rc != CURLE_OK) {
        g_logger.info(0, "HTTPRequest", "error: %x", static_cast<unsigned>(rc));
        // The host's stderr is not ours: libcurl's text goes to the log.
        return static_cast<int>(failWith(static_cast<u32>(rc), "HTTPRequest",
                                         "curl_easy_perform() failed: %s (the time-stamping authority)",
                                         curl_easy_strerror(rc)));
    }

    try {
        CTimeStampResponse reply(response.getData(), response.getLength());
        // Not a TimeStampResp at all (an error page, stray bytes that happen
        // to decode): no status to report.
        CPKIStatusInfo statusInfo = reply.getStatus();
        if (reply.getTag() != 0x30 || reply.elementAt(0).getTag() != 0x30 || statusInfo.getCount() == 0 || statusInfo.elementAt(0).getTag() != 0x02 ||
            statusInfo.elementAt(0).value.getLength() == 0)
            return -1;
        u32 status = statusInfo.getStatus().getValue();
        if (status != tsp::kStatusGranted) {
            failWith(static_cast<u32>(-1), "TSACLient",
                     "CPKIStatusInfo error: %x (the time-stamping authority refused the request)", status);
            return -1;
        }
        std::unique_ptr<CTimeStampToken> token(new CTimeStampToken(reply.getTimeStampToken()));
        if (token->getCount() == 0) {
            failWith(static_cast<u32>(-1), "TSACLient", "the time-stamping authority granted without a token");
            return -1;
        }
        if (!tokenMatchesRequest(*token, imprint)) {
            failWith(static_cast<u32>(-1), "TSACLient",
                     "the time-stamping authority answered with a token for another imprint or nonce");
            return -1;
        }
        *out = token.release();
        return 0;
    } catch (...) {
        // An empty or malformed body, a missing element: no usable answer.
    }
    return -1;
}
