// CTSAClient against the loopback TSA (tests/tools/tsa_server.py, which
// answers with `openssl ts -reply`), a raw server for replies the TSA cannot
// make (granted without a token, a token echoing another nonce), a closed
// port and a slow TSA. Granted tokens must carry our imprint and pass
// `openssl ts -verify`.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <curl/curl.h>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/ASN1.h"
#include "foundation/crypto/SHA256.h"
#include "pki/AlgorithmOids.h"
#include "pki/CTSAClient.h"
#include "pki/CertStore.h"
#include "pki/TimeStamp.h"
#include "service/globals.h"
#include "vantor.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "test_cms_fixtures.h"

using namespace cmstest;

namespace {

std::string sha256Of(const std::string& data) {
    u8 d[32];
    sha256(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), d);
    return std::string(reinterpret_cast<const char*>(d), 32);
}

std::string requestDer(const std::string& imprint, int nonce) {
    return der(CTimeStampRequest(toArray(imprint), CASN1Integer(nonce)));
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Answers every POST on 127.0.0.1 with HTTP 200 and a fixed body.
class FixedReplyServer {
public:
    explicit FixedReplyServer(std::string body) : m_body(std::move(body)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_fd, 8) != 0)
            throw std::runtime_error("bind/listen");
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FixedReplyServer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            std::string in;
            char buf[4096];
            size_t need = std::string::npos;
            while (true) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 2000) <= 0) break;
                ssize_t n = ::recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
                size_t end = in.find("\r\n\r\n");
                if (end != std::string::npos && need == std::string::npos) {
                    size_t cl = in.find("Content-Length: ");
                    size_t length = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
                    need = end + 4 + length;
                }
                if (need != std::string::npos && in.size() >= need) break;
            }
            std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\nContent-Length: " +
                              std::to_string(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body;
            ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    std::string m_body;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class TSAClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        CertStore::Cleanup();
        ASSERT_EQ(CertStore::LoadDirectory(pki->caDir().c_str()), 0u);
    }
    static void TearDownTestSuite() {
        CertStore::Cleanup();
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        g_settings.requestTimeoutMs = -1;
        g_logger.setLogFile(logDir.file("vantor.log").c_str());
        g_logger.setLevel(ZEL_LOG_DEBUG);
        vt::writeFile(logDir.file("vantor.log"), "");
    }
    void TearDown() override {
        g_settings.requestTimeoutMs = -1;
        g_logger.setLogFile("");
        g_logger.setLevel(ZEL_LOG_ERROR);
    }
    std::string log() const { return vt::readFile(logDir.file("vantor.log")); }

    // `openssl ts -verify` of a token for this imprint with the test chain.
    static int opensslVerifies(const CTimeStampToken& token, const std::string& imprint) {
        std::string file = dir.file("token.der");
        vt::writeFile(file, der(token));
        std::string out;
        return vt::run("openssl ts -verify -token_in -in " + vt::shq(file) + " -digest " + hex(imprint) +
                           " -sha256 -CAfile " + vt::shq(pki->chainPem()) + " -untrusted " +
                           vt::shq(pki->tsaCert()) + " 2>&1",
                       &out);
    }

    // What `openssl ts -verify` says of the TSA's reply to a request of our
    // shape for this imprint, with the test chain as its only trust.
    static std::string opensslVerdict(const std::string& url, const std::string& imprint) {
        vt::HttpReply answer = vt::httpExchange(url, requestDer(imprint, 1), "application/timestamp-query");
        const std::string file = dir.file("reply.tsr");
        vt::writeFile(file, answer.body);
        std::string out;
        vt::run("openssl ts -verify -in " + vt::shq(file) + " -digest " + hex(imprint) + " -CAfile " +
                    vt::shq(pki->chainPem()) + " 2>&1",
                &out);
        return out;
    }

    // A TimeStampResp made by `openssl ts -reply` with the TSA's key for a
    // request of our shape with this imprint and nonce.
    static std::string opensslReply(const std::string& imprint, int nonce) {
        std::string q = dir.file("q.der"), r = dir.file("r.der");
        vt::writeFile(q, requestDer(imprint, nonce));
        mustRun("openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) + " -section tsa_signer -queryfile " +
                vt::shq(q) + " -out " + vt::shq(r) + " 2>&1");
        return vt::readFile(r);
    }

    static vt::TestPki* pki;
    static vt::TempDir dir;
    vt::TempDir logDir;
};

vt::TestPki* TSAClientTest::pki = nullptr;
vt::TempDir TSAClientTest::dir;

const std::string kImprint = sha256Of("signature value");

// Every answer mode of the TSA: only a granted reply with a token for our
// imprint that `openssl ts -verify` would accept (its signer certificate
// among those it carries, a TSTInfo, an ESS signingCertificate naming that
// certificate, a signature that verifies) gives 0 and the token; everything
// else is -1 with out untouched and what broke in words, for the caller's
// error line (the client writes none itself). Each reshaped token
// (tsa_server.py, ts_variants.py) is put to openssl as well, which refuses
// it for the same fault. A token whose TSA certificate has no issuer in the
// CA directory is taken, with a warning line.
TEST_F(TSAClientTest, AnswerModes) {
    struct Case {
        const char* mode;
        int expected;
        const char* failure;  // failure(), "" for a token
        const char* openssl;  // openssl ts -verify's refusal of the reply, "" when not asked
        // The time-stamp verifier's words for the token of the reply
        // (CTimeStampToken::verify), "" when not asked.
        const char* verifier = "";
    };
    const Case cases[] = {
        {"normal", 0, "", ""},
        {"chain", 0, "", ""},
        // RFC 3161 §2.4.1: certReq is TRUE, so the token must carry the
        // certificate its signature is verified with.
        {"nocerts", -1, "the token carries no TSA certificate to verify its signature with", ""},
        {"badsig", -1, "the token's signature does not verify with the certificate it carries",
         "signature failure"},
        {"reject", -1, "the request was refused: status rejection (2)", ""},
        {"waiting", -1, "the request was refused: status waiting (3)", ""},
        // RFC 3161 allows a token with grantedWithMods; it is refused all the
        // same: the modifications are unknown to us.
        {"grantedmods", -1, "granted with modifications (status 1), which are not accepted", ""},
        {"wrongimprint", -1, "a token for another imprint or nonce", ""},
        {"empty", -1, "an empty answer", ""},
        {"garbage", -1, "an answer that is not an RFC 3161 TimeStampResp", ""},
        {"error", -1, "HTTP 500", ""},
        {"noess", -1,
         "the token has no ESS signingCertificate or signingCertificateV2 attribute (RFC 3161 §2.4.2, RFC 5816)",
         "missing signing certificate attribute"},
        {"noattrs", -1,
         "the token's SignerInfo has no signed attributes, so no ESS signingCertificate attribute (RFC 3161 "
         "§2.4.2)",
         "missing signing certificate attribute"},
        {"badcerthash", -1,
         "the token's ESS signingCertificate attribute names another certificate than the TSA certificate that "
         "signed it (certHash, RFC 5035 §5.4)",
         "ess cert id not found"},
        {"wrongctype", -1, "the token's eContentType is 1.2.840.113549.1.7.1, not id-ct-TSTInfo (RFC 3161 §2.4.2)",
         "bad pkcs7 type"},
        {"othercert", -1,
         "none of the 1 certificates the token carries is the one its SignerInfo names as signer (RFC 5652 §5.3)",
         "signer certificate not found"},
        {"foreigntsa", 0, "", "unable to get local issuer certificate"},
        // Embedded with a warning line, as an unknown issuer is.
        {"expiredtsa", 0, "", "certificate has expired"},
        // RFC 3161 §2.4.2 read by tags: a field missing or of another type
        // is not skipped over.
        {"noserial", -1, "the TSTInfo has no serialNumber INTEGER (RFC 3161 §2.4.2)", "wrong tag",
         "the TSTInfo has no serialNumber INTEGER (RFC 3161 §2.4.2)"},
        {"utcgentime", -1, "the TSTInfo's genTime is not a GeneralizedTime (RFC 3161 §2.4.2)", "wrong tag",
         "the TSTInfo's genTime is not a GeneralizedTime (RFC 3161 §2.4.2)"},
        {"version2", -1, "the TSTInfo's version is not v1 (1) (RFC 3161 §2.4.2)", "unsupported version",
         "the TSTInfo's version is not v1 (1) (RFC 3161 §2.4.2)"},
        {"tsaname", -1,
         "the TSTInfo's tsa field names another authority than the certificate that signed the token (RFC 3161 "
         "§2.4.2)",
         "tsa name mismatch",
         "the TSTInfo's tsa field names another authority than the certificate that signed the token (RFC 3161 "
         "§2.4.2)"},
        {"twosigners", -1, "the token has 2 SignerInfos; a time stamp has one signer, the TSA (RFC 3161 §2.4.2)",
         "there must be one signer",
         "the token has 2 SignerInfos; a time stamp has one signer, the TSA (RFC 3161 §2.4.2)"},
        {"catsa", -1,
         "the token's certificate: the TSA certificate's key usage is not digitalSignature or nonRepudiation "
         "alone (RFC 5280 §4.2.1.3)",
         "unsuitable certificate purpose",
         "the TSA certificate's key usage is not digitalSignature or nonRepudiation alone (RFC 5280 §4.2.1.3)"},
        // The verifier only warns of an issuerSerial that names another
        // certificate (the certHash decides); a token to embed is refused.
        {"badissuerserial", -1,
         "the token's ESS signingCertificate attribute names the TSA certificate by its certHash but another "
         "certificate by its issuerSerial (RFC 5035 §5.4)",
         "ess cert id not found"},
        // openssl verifies ECDSA; the library verifies RSA alone and says so.
        {"ectsa", -1,
         "the token is signed with 1.2.840.10045.4.3.2, which the library does not support (RSA PKCS#1 v1.5 "
         "only)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        vt::writeFile(logDir.file("vantor.log"), "");
        auto tsa = pki->startTsa(c.mode);
        if (c.openssl[0] != '\0') {
            const std::string verdict = opensslVerdict(tsa->url(), kImprint);
            EXPECT_TRUE(contains(verdict, c.openssl)) << verdict;
            EXPECT_FALSE(contains(verdict, "Verification: OK")) << verdict;
        }
        if (c.verifier[0] != '\0') {
            const std::string reply = vt::readFile(dir.file("reply.tsr"));
            const CTimeStampToken replied = CTimeStampResponse(reinterpret_cast<const u8*>(reply.data()),
                                                               static_cast<u32>(reply.size()))
                                                .getTimeStampToken();
            ZelVerdict why = ZelVerdict::quiet();
            EXPECT_EQ(replied.verify(nullptr, &why) & VANTOR_STATUS_SIGNATURE_VALID, 0u);
            EXPECT_TRUE(contains(why.words(), c.verifier)) << why.words();
        }
        CTSAClient client(tsa->url().c_str());
        CTimeStampToken* token = nullptr;
        ASSERT_EQ(client.getTimeStamp(toArray(kImprint), &token), c.expected);
        std::unique_ptr<CTimeStampToken> owned(token);
        EXPECT_EQ(client.failure(), c.failure);
        EXPECT_FALSE(contains(log(), "], 1, ")) << log();
        // The CA directory holds the issuer of every TSA certificate but
        // the foreign one.
        const bool foreign = std::string(c.mode) == "foreigntsa";
        EXPECT_EQ(contains(log(), "time-stamping authority " + tsa->url() + ": the issuer of its certificate ("),
                  foreign)
            << log();
        if (foreign) {
            EXPECT_TRUE(contains(log(), "Elsewhere Test PKI")) << log();
        }
        const bool expired = std::string(c.mode) == "expiredtsa";
        EXPECT_EQ(contains(log(), "time-stamping authority " + tsa->url() +
                                      ": its certificate is not valid now (expired or not yet valid)"),
                  expired)
            << log();
        if (c.expected != 0) {
            EXPECT_EQ(token, nullptr);
            continue;
        }
        ASSERT_NE(token, nullptr);
        CTSTInfo info = token->getTSTInfo();
        EXPECT_EQ(toString(info.getMessageImprint().getHashedMessage().value), kImprint);
        EXPECT_EQ(oidText(info.getHashAlgorithm().getAlgorithm()), algoid::kSha256);
        if (foreign || expired) continue;
        EXPECT_EQ(opensslVerifies(*token, kImprint), 0);
        EXPECT_NE(opensslVerifies(*token, sha256Of("something else")), 0);
    }
}

// What goes over the wire: one POST with the timestamp-query type and the
// request for our imprint with nonce 1 and certReq; identical for two calls;
// no Authorization header without a user, even when a password is set.
TEST_F(TSAClientTest, RequestOnTheWire) {
    auto tsa = pki->startTsa("normal");
    CTSAClient client(tsa->url().c_str(), "", "password-without-user");
    for (int i = 0; i < 2; ++i) {
        CTimeStampToken* token = nullptr;
        ASSERT_EQ(client.getTimeStamp(toArray(kImprint), &token), 0);
        delete token;
    }
    auto seen = tsa->requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "application/timestamp-query");
        EXPECT_FALSE(r.hasHeader("Authorization"));
        EXPECT_EQ(hex(r.body), hex(requestDer(kImprint, 1)));
    }
    ZelByteArray body = toArray(seen[0].body);
    ZelBufferedReader reader(body);
    CTimeStampRequest parsed(reader);
    EXPECT_EQ(toString(parsed.getMessageImprint().getHashedMessage().value), kImprint);
}

// A TSA requiring basic authentication: the right credentials (as fields or
// in the URL) get a token, wrong or missing ones the 401 page, which is not
// a TimeStampResp. Neither the password nor the URL credentials reach the
// log, at any level.
TEST_F(TSAClientTest, BasicAuthentication) {
    auto tsa = pki->startTsa("normal", "alice:s3cret");
    const std::string hostPort = tsa->url().substr(std::string("http://").size());
    struct Case {
        std::string url;
        const char* user;
        const char* password;
        int expected;
        const char* authorization;
    };
    const Case cases[] = {
        {tsa->url(), "alice", "s3cret", 0, "Basic YWxpY2U6czNjcmV0"},
        {tsa->url(), "alice", "wrong", -1, "Basic YWxpY2U6d3Jvbmc="},
        {tsa->url(), "", "s3cret", -1, ""},
        {"http://alice:s3cret@" + hostPort, "", "", 0, "Basic YWxpY2U6czNjcmV0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " user=" + c.user + " password=" + c.password);
        tsa->clearRequests();
        CTSAClient client(c.url.c_str());
        client.setUser(c.user);
        client.setPassword(c.password);
        CTimeStampToken* token = nullptr;
        EXPECT_EQ(client.getTimeStamp(toArray(kImprint), &token), c.expected);
        std::unique_ptr<CTimeStampToken> owned(token);
        EXPECT_EQ(token != nullptr, c.expected == 0);
        auto seen = tsa->requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].header("Authorization"), c.authorization);
        EXPECT_EQ(seen[0].note, c.expected == 0 ? "ok" : "auth");
        EXPECT_EQ(client.failure(), c.expected == 0 ? "" : "HTTP 401");
    }
    EXPECT_FALSE(contains(log(), "s3cret"));
    EXPECT_FALSE(contains(log(), "wrong"));

    // A TSA that echoes the password in its certificate's issuer name: the
    // warning of the unknown issuer masks it, in both encodings.
    const std::string password = "P\xc3\xa4ssEcho7";
    auto echo = pki->startTsa("echoissuer", "alice:" + password);
    CTSAClient client(echo->url().c_str(), "alice", password.c_str());
    CTimeStampToken* token = nullptr;
    EXPECT_EQ(client.getTimeStamp(toArray(kImprint), &token), 0) << client.failure();
    std::unique_ptr<CTimeStampToken> owned(token);
    EXPECT_TRUE(contains(log(), "the issuer of its certificate (")) << log();
    EXPECT_TRUE(contains(log(), "****")) << log();
    EXPECT_FALSE(contains(log(), "Echo7")) << log();
}

// Replies the TSA peer cannot give: granted without a token, and a genuine
// openssl token that echoes another nonce. Both are refused; the same token
// for nonce 1 is accepted through the same server.
TEST_F(TSAClientTest, GrantedReplyMustCarryOurToken) {
    struct Case {
        const char* name;
        std::string body;
        int expected;
        const char* failure;
    };
    const Case cases[] = {
        {"granted without token", unhex("30053003020100"), -1, "granted without a token"},
        {"nonce 2", opensslReply(kImprint, 2), -1, "a token for another imprint or nonce"},
        {"nonce 1", opensslReply(kImprint, 1), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::writeFile(logDir.file("vantor.log"), "");
        FixedReplyServer server(c.body);
        CTSAClient client(server.url().c_str());
        CTimeStampToken* token = nullptr;
        EXPECT_EQ(client.getTimeStamp(toArray(kImprint), &token), c.expected);
        std::unique_ptr<CTimeStampToken> owned(token);
        EXPECT_EQ(token != nullptr, c.expected == 0);
        EXPECT_EQ(client.failure(), c.failure);
    }
}

// Failed transfers return libcurl's code, say why in words, write nothing
// to the host's stderr and leave out untouched: a closed port, a URL of a
// protocol other than HTTP(S), and a TSA slower than the process-wide
// time-out (that the setting, not the client's own 4 s, ended it is shown by
// DefaultTimeOutIsFourSeconds).
TEST_F(TSAClientTest, TransferFailures) {
    auto slow = pki->startTsa("normal slow");
    struct Case {
        const char* name;
        std::string url;
        int32_t timeoutMs;
        CURLcode expected;
        std::string failure;
    };
    const Case cases[] = {
        {"closed port", "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/", -1, CURLE_COULDNT_CONNECT,
         "connection refused"},
        {"not http", "ftp://127.0.0.1:" + std::to_string(vt::closedPort()) + "/", -1, CURLE_UNSUPPORTED_PROTOCOL,
         curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)},
        {"slow", slow->url(), 300, CURLE_OPERATION_TIMEDOUT, "no answer within 300 ms"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::writeFile(logDir.file("vantor.log"), "");
        g_settings.requestTimeoutMs = c.timeoutMs;
        CTSAClient client(c.url.c_str());
        CTimeStampToken sentinel{CASN1Sequence()};
        CTimeStampToken* token = &sentinel;
        testing::internal::CaptureStderr();
        int rc = client.getTimeStamp(toArray(kImprint), &token);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, static_cast<int>(c.expected));
        EXPECT_EQ(token, &sentinel);
        EXPECT_EQ(err, "");
        EXPECT_EQ(client.failure(), c.failure);
        char line[32];
        std::snprintf(line, sizeof(line), "error: %x", static_cast<unsigned>(c.expected));
        EXPECT_TRUE(contains(log(), line)) << log();
    }
}

// With the process-wide time-out unset, a TSA that answers after 6 s is
// abandoned after the client's own 4000 ms (not before: a time-out never
// ends early, whatever the load; and not after 6 s, or it would have
// answered); with the process-wide time-out set longer, it answers. No
// upper bound on the clock: a loaded machine may take longer to return.
TEST_F(TSAClientTest, DefaultTimeOutIsFourSeconds) {
    auto slow = pki->startTsa("normal slow");
    CTSAClient client(slow->url().c_str());
    CTimeStampToken* token = nullptr;
    testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    int rc = client.getTimeStamp(toArray(kImprint), &token);
    auto elapsed = std::chrono::steady_clock::now() - start;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, static_cast<int>(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(client.failure(), "no answer within 4 s");
    EXPECT_GE(elapsed, std::chrono::milliseconds(3900));

    g_settings.requestTimeoutMs = 60000;
    rc = client.getTimeStamp(toArray(kImprint), &token);
    g_settings.requestTimeoutMs = -1;
    EXPECT_EQ(rc, 0) << log();
    ASSERT_NE(token, nullptr);
    delete token;
}

}  // namespace
