// RFC 3161 time-stamp client: sends a TimeStampReq over HTTP POST
// ("application/timestamp-query") to a time-stamping authority and hands back
// the token of a granted response.
#pragma once

#include <string>

#include "foundation/ZelByteArray.h"
#include "pki/TimeStamp.h"

class CTSAClient {
public:
    static constexpr size_t kFieldSize = 256;
    // Whole-transfer time-out when the process-wide requestTimeoutMs is
    // negative.
    static constexpr long kDefaultTimeoutMs = 4000;
    // The nonce of every request (RFC 3161 §2.4.1); a token must echo it.
    static constexpr int kNonce = 1;

    // url, user and password are copied, each cut at 255 characters; null
    // reads as empty. An empty user means no authentication.
    explicit CTSAClient(const char* url, const char* user = nullptr, const char* password = nullptr);
    virtual ~CTSAClient();
    CTSAClient(const CTSAClient&) = delete;
    CTSAClient& operator=(const CTSAClient&) = delete;

    void setUser(const char* user);
    void setPassword(const char* password);
    const char* getUrl() const { return url; }
    const char* getUser() const { return user; }

    // Asks for a token over imprint, a SHA-256 digest (the request labels it
    // SHA-256 and sends nonce 1 and certReq TRUE). When user is not empty the
    // request carries HTTP basic authentication with user and password.
    //
    // Returns 0 and a new token in *out (owned by the caller) for a granted
    // response (status 0) whose token's TSTInfo carries exactly this imprint
    // under SHA-256 and nonce 1; a libcurl code (> 0) when the transfer
    // failed, and -1 for every other answer: a status other than granted
    // (1, grantedWithMods, included), no token, a token for another imprint
    // or nonce, or a body that is not a TimeStampResp. The HTTP status is
    // not examined, except to name a failure. *out is left untouched unless
    // 0 is returned. Nothing is logged at error level: the caller, whose
    // code the failure ends with, writes its line with failure().
    int getTimeStamp(const ZelByteArray& imprint, CTimeStampToken** out);

    // Why the last getTimeStamp failed, in words: "connection refused",
    // "host not found", "no answer within 4 s", "HTTP 500", "status
    // rejection (2)", ...; "" after a success.
    const std::string& failure() const { return m_failure; }

private:
    int fail(int code, std::string words);

    char url[kFieldSize];
    char user[kFieldSize];
    char password[kFieldSize];  // a credential: never logged
    std::string m_failure;
};
