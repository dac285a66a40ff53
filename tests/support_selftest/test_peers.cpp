// Self-test of the test PKI and the loopback peers, checked with the openssl
// command line tool as an independent client.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"

namespace {

struct Cmd {
    int rc;
    std::string out;
};

// Appends " 2>&1" so openssl's stderr lands in out with its stdout; most expected texts checked
// below are openssl error and verify messages, which would otherwise be missed.
Cmd sh(const std::string& command) {
    Cmd c;
    c.rc = vt::run(command + " 2>&1", &c.out);
    return c;
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Each suite built on this fixture creates one TestPki in SetUpTestSuite and deletes it in
// TearDownTestSuite, so all tests of a suite share the same files, peers and request logs through
// the static pki.
class PeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    // Because pki is shared across tests, modes and request logs are reset here. Otherwise a mode
    // such as "notfound" or earlier requests would leak into later tests, and their exact request
    // counts (for example 5 for the CRL peer) would be off.
    void SetUp() override {
        ASSERT_NE(pki, nullptr);
        pki->ocsp().setMode("");
        pki->crl().setMode("");
        pki->ocsp().clearRequests();
        pki->crl().clearRequests();
    }
    // Every path spliced into a shell command goes through vt::shq.
    std::string q(const std::string& s) { return vt::shq(s); }
    // Returns only stdout and stderr of openssl's text dump; the exit code is dropped, so a failed
    // call shows up as missing text in the assertions.
    std::string x509Text(const std::string& name) {
        return sh("openssl x509 -noout -text -in " + q(pki->cert(name))).out;
    }

    static vt::TestPki* pki;
};
vt::TestPki* PeerTest::pki = nullptr;

// Each named certificate is checked with openssl verify against the chain file. Revoked and
// on-hold certificates still pass here because no CRL or OCSP check is requested.
TEST_F(PeerTest, CertificatesChainToTheTrustedCAsOrFailForTheirReason) {
    struct Case {
        const char* name;
        const char* expect;  // "OK" or a piece of openssl's error text
    } cases[] = {
        {"qualified", "OK"},
        {"plain", "OK"},
        {"gentime", "OK"},
        {"revoked", "OK"},
        {"hold", "OK"},
        {"revokednr", "OK"},
        {"tsa", "OK"},
        {"ocsp", "OK"},
        {"expired", "certificate has expired"},
        {"notyet", "certificate is not yet valid"},
        {"foreign", "unable to get local issuer certificate"},
        {"rogue", "self-signed certificate"},
    };
    // Expected "OK" means exit code 0. Any other expect value needs a nonzero exit and that text
    // in the output, for example "certificate has expired" for "expired".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cmd v = sh("openssl verify -CAfile " + q(pki->chainPem()) + " " + q(pki->cert(c.name)));
        if (std::string(c.expect) == "OK") {
            EXPECT_EQ(v.rc, 0) << v.out;
        } else {
            EXPECT_NE(v.rc, 0) << v.out;
            EXPECT_TRUE(contains(v.out, c.expect)) << v.out;
        }
    }
    // The foreign signer does chain to its own CA, which is not in cadir.
    EXPECT_EQ(sh("openssl verify -CAfile " + q(pki->cert("foreignca")) + " " + q(pki->cert("foreign"))).rc, 0);
}

TEST_F(PeerTest, CertificateProfilesCarryTheExtensionsTheChecksNeed) {
    // These prefixes are how openssl prints the Authority Information Access and CRL Distribution
    // Points entries, so both peers' URLs must appear verbatim.
    const std::string ocspUrl = "OCSP - URI:" + pki->ocsp().url("/");
    const std::string crlUrl = "URI:" + pki->crl().url("/ca.crl");
    // ocsp, foreign and rogue are left out of this loop: their profiles are checked separately or
    // not at all.
    for (const char* name : {"qualified", "plain", "expired", "notyet", "gentime", "revoked", "hold", "tsa"}) {
        SCOPED_TRACE(name);
        std::string t = x509Text(name);
        EXPECT_TRUE(contains(t, ocspUrl)) << t;
        EXPECT_TRUE(contains(t, crlUrl)) << t;
        EXPECT_TRUE(contains(t, "X509v3 Subject Key Identifier")) << t;
        EXPECT_TRUE(contains(t, "X509v3 Authority Key Identifier")) << t;
        EXPECT_TRUE(contains(t, "X509v3 Key Usage: critical")) << t;
    }
    std::string qual = x509Text("qualified");
    EXPECT_TRUE(contains(qual, "Digital Signature, Non Repudiation")) << qual;
    EXPECT_TRUE(contains(qual, "X509v3 Certificate Policies")) << qual;
    // The DER bytes are searched directly because openssl's text output does not reliably name
    // these statements.
    std::string qualDer = vt::readFile(pki->certDer("qualified"));
    // qcStatements with QcCompliance (0.4.0.1862.1.1) and QcSSCD (0.4.0.1862.1.4)
    EXPECT_TRUE(contains(qualDer, std::string("\x06\x08\x2b\x06\x01\x05\x05\x07\x01\x03", 10)));
    EXPECT_TRUE(contains(qualDer, std::string("\x06\x06\x04\x00\x8e\x46\x01\x01", 8)));
    EXPECT_TRUE(contains(qualDer, std::string("\x06\x06\x04\x00\x8e\x46\x01\x04", 8)));

    std::string plain = x509Text("plain");
    // The newline right after "Digital Signature" proves no further key usage bits are set, unlike
    // the qualified profile.
    EXPECT_TRUE(contains(plain, "X509v3 Key Usage: critical\n                Digital Signature\n")) << plain;
    // The plain certificate must lack even the tail of the QcCompliance encoding tested above.
    EXPECT_FALSE(contains(vt::readFile(pki->certDer("plain")), std::string("\x8e\x46\x01\x01", 4)));

    std::string tsa = x509Text("tsa");
    EXPECT_TRUE(contains(tsa, "X509v3 Extended Key Usage: critical\n                Time Stamping")) << tsa;
    EXPECT_TRUE(contains(x509Text("ocsp"), "OCSP Signing"));

    // notAfter 2055 must be a GeneralizedTime (tag 0x18), the others UTCTime.
    EXPECT_TRUE(contains(vt::readFile(pki->certDer("gentime")), std::string("\x18\x0f" "20551231235959Z", 17)));
    // The length 15 is the 2 bytes of tag and length (0x17, 13) plus the 13 characters of the
    // UTCTime.
    EXPECT_TRUE(contains(vt::readFile(pki->certDer("expired")), std::string("\x17\x0d" "210101000000Z", 15)));

    // The rogue certificate imitates the issuing CA's name with another key.
    EXPECT_EQ(sh("openssl x509 -noout -subject -in " + q(pki->cert("rogue"))).out,
              sh("openssl x509 -noout -subject -in " + q(pki->issuerCert())).out);
    // The subjects are equal but the moduli differ, so the rogue certificate has a different RSA
    // key under the same name.
    EXPECT_NE(sh("openssl x509 -noout -modulus -in " + q(pki->cert("rogue"))).out,
              sh("openssl x509 -noout -modulus -in " + q(pki->issuerCert())).out);
    // The serial 1006 is the one the CRL checks below expect to carry the keyCompromise reason.
    EXPECT_EQ(pki->serial("revoked"), "1006");

    // Key identifiers are SHA-1 of the public key bits, so a CertID whose
    // issuerKeyHash is copied from a certificate's AKI matches the responder's.
    std::string ski = sh("openssl x509 -noout -ext subjectKeyIdentifier -in " + q(pki->issuerCert()) +
                         " | tail -1 | tr -d ' :\\n' | tr A-F a-f").out;
    // Drops the first 24 bytes of the DER public key before hashing, and keeps the first 40
    // characters of sha1 -r output, which are the hex digest. cut leaves a trailing newline.
    std::string keyHash = sh("openssl x509 -noout -pubkey -in " + q(pki->issuerCert()) +
                             " | openssl pkey -pubin -outform DER | tail -c +25 | openssl sha1 -r | cut -c1-40").out;
    // ski has its newline stripped by tr, while keyHash keeps cut's newline, hence the "\n" added
    // in the comparison below.
    EXPECT_EQ(ski.size(), 40u) << ski;
    EXPECT_EQ(ski + "\n", keyHash);
}

TEST_F(PeerTest, CaDirectoryHoldsRootAsDerAndIssuerAsPem) {
    Cmd ls = sh("ls " + q(pki->caDir()));
    // ls lists names sorted, one per line. The exact string also proves no other file is in the
    // directory.
    EXPECT_EQ(ls.out, "root.cer\nsubca.pem\n");
    EXPECT_EQ(vt::readFile(pki->caDir() + "/root.cer"), vt::readFile(pki->certDer("root")));
    EXPECT_EQ(vt::readFile(pki->caDir() + "/subca.pem"), vt::readFile(pki->issuerCert()));
}

TEST_F(PeerTest, KeysAndPkcs12FilesMatchTheirCertificates) {
    for (const char* name : {"qualified", "plain", "tsa"}) {
        SCOPED_TRACE(name);
        std::string certMod = sh("openssl x509 -noout -modulus -in " + q(pki->cert(name))).out;
        ASSERT_TRUE(contains(certMod, "Modulus="));
        EXPECT_EQ(sh("openssl rsa -noout -modulus -in " + q(pki->key(name))).out, certMod);
        EXPECT_EQ(sh("openssl rsa -noout -modulus -inform DER -in " + q(pki->keyDer(name))).out, certMod);
        // Each key is also read back from both PKCS#12 variants. The legacy file is opened with
        // -legacy, and its -info output must name 3DES rather than AES-256-CBC.
        for (bool legacy : {false, true}) {
            std::string base = "openssl pkcs12 " + std::string(legacy ? "-legacy " : "") + "-in " +
                               q(pki->p12(name, legacy));
            Cmd info = sh(base + " -info -noout -passin pass:" + vt::TestPki::kP12Password);
            EXPECT_EQ(info.rc, 0) << info.out;
            EXPECT_TRUE(contains(info.out, legacy ? "pbeWithSHA1And3-KeyTripleDES-CBC" : "AES-256-CBC")) << info.out;
            // The private key extracted with -nodes must have the same modulus as the certificate.
            Cmd key = sh(base + " -nocerts -nodes -passin pass:" + vt::TestPki::kP12Password +
                         " | openssl rsa -noout -modulus");
            EXPECT_EQ(key.out, certMod);
            // A wrong passphrase must make openssl fail, which shows the file is really encrypted.
            EXPECT_NE(sh(base + " -info -noout -passin pass:wrong").rc, 0);
        }
    }
}

TEST_F(PeerTest, CrlsListRevocationsWithAndWithoutReasons) {
    Cmd v2 = sh("openssl crl -inform DER -noout -text -in " + q(pki->crlFile()) + " -CAfile " + q(pki->chainPem()));
    EXPECT_EQ(v2.rc, 0) << v2.out;
    EXPECT_TRUE(contains(v2.out, "verify OK")) << v2.out;
    EXPECT_TRUE(contains(v2.out, "Version 2")) << v2.out;
    // Serial 1006 must be followed directly by its entry extension with reason Key Compromise.
    EXPECT_TRUE(contains(v2.out, "Serial Number: 1006\n        Revocation Date: Jan 15 10:30:00 2024 GMT\n"
                                 "        CRL entry extensions:\n            X509v3 CRL Reason Code: \n"
                                 "                Key Compromise")) << v2.out;
    EXPECT_TRUE(contains(v2.out, "Certificate Hold")) << v2.out;
    // "Signature" right after 1008's revocation date means this entry has no extensions, i.e. no
    // reason code.
    EXPECT_TRUE(contains(v2.out, "Serial Number: 1008\n        Revocation Date: Jan 15 10:30:00 2024 GMT\n    Signature"))
        << v2.out;
    // 1002 must not be listed in the CRL.
    EXPECT_FALSE(contains(v2.out, "Serial Number: 1002")) << v2.out;

    // The version 1 CRL lists the same three serials but may carry no extensions at all, neither
    // per entry nor for the whole list.
    Cmd v1 = sh("openssl crl -inform DER -noout -text -in " + q(pki->crlFile("ca-v1.crl")) + " -CAfile " +
                q(pki->chainPem()));
    EXPECT_TRUE(contains(v1.out, "verify OK")) << v1.out;
    EXPECT_TRUE(contains(v1.out, "Version 1 (0x0)")) << v1.out;
    EXPECT_FALSE(contains(v1.out, "extensions")) << v1.out;
    for (const char* serial : {"1006", "1007", "1008"})
        EXPECT_TRUE(contains(v1.out, std::string("Serial Number: ") + serial)) << v1.out;

    Cmd rogue = sh("openssl crl -inform DER -noout -in " + q(pki->crlFile("rogue.crl")) + " -CAfile " +
                   q(pki->chainPem()));
    // rogue.crl must fail verification against the trusted chain.
    EXPECT_TRUE(contains(rogue.out, "verify failure")) << rogue.out;
}

TEST_F(PeerTest, CrlPeerServesFilesAndModes) {
    const std::string url = pki->crl().url("/ca.crl");
    vt::HttpReply r = vt::httpExchange(url);
    ASSERT_EQ(r.curlCode, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, vt::readFile(pki->crlFile()));

    pki->crl().setMode("serve=rogue.crl");
    EXPECT_EQ(vt::httpExchange(url).body, vt::readFile(pki->crlFile("rogue.crl")));
    pki->crl().setMode("empty");
    r = vt::httpExchange(url);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.body.empty());
    pki->crl().setMode("notfound");
    EXPECT_EQ(vt::httpExchange(url).status, 404);
    pki->crl().setMode("");
    // A target climbing out with ".." is refused with 404 even in the default mode.
    EXPECT_EQ(vt::httpExchange(pki->crl().url("/../ca/index.txt")).status, 404);

    auto seen = pki->crl().requests();
    // Five requests: the plain GET, serve=rogue.crl, empty, notfound and the ".." attempt. So
    // refused requests are logged too.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/ca.crl");
    EXPECT_EQ(seen[0].header("host"), "127.0.0.1:" + std::to_string(pki->crlPort()));
}

// Each case sets the responder mode, then runs openssl ocsp as the client and checks both the
// printed status and whether the response signature verifies against the chain.
TEST_F(PeerTest, OcspPeerAnswersAsOpensslReports) {
    struct Case {
        const char* mode;
        const char* cert;
        bool verifies;
        const char* status;  // text openssl ocsp prints for the certificate
    } cases[] = {
        {"ca", "plain", true, ": good"},
        {"ca", "revoked", true, "Reason: keyCompromise"},
        {"ca", "hold", true, "Reason: certificateHold"},
        {"ca", "revokednr", true, ": revoked"},
        {"ca", "foreign", true, ": unknown"},  // serial not in the index
        {"delegated", "plain", true, ": good"},
        {"delegated", "hold", true, "Reason: certificateHold"},
        {"ca sha1 keyid", "revoked", true, "Reason: keyCompromise"},
        {"unknown", "plain", true, ": unknown"},
        {"rogue", "plain", false, ": good"},
        {"rogue", "revoked", false, ": revoked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.cert);
        pki->ocsp().setMode(c.mode);
        // -no_nonce keeps openssl from adding a nonce to the request.
        Cmd o = sh("openssl ocsp -no_nonce -url " + pki->ocsp().url("/") + " -issuer " + q(pki->issuerCert()) +
                   " -cert " + q(pki->cert(c.cert)) + " -CAfile " + q(pki->chainPem()));
        EXPECT_TRUE(contains(o.out, c.status)) << o.out;
        if (c.verifies) {
            EXPECT_TRUE(contains(o.out, "Response verify OK")) << o.out;
            EXPECT_FALSE(contains(o.out, "Verify Failure")) << o.out;
        } else {
            // In rogue mode the status is still printed, but the response signature must not
            // verify against the chain.
            EXPECT_TRUE(contains(o.out, "Response Verify Failure")) << o.out;
        }
    }
    auto seen = pki->ocsp().requests();
    // One POST per case, which works only because SetUp cleared the log.
    ASSERT_EQ(seen.size(), sizeof(cases) / sizeof(cases[0]));
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/ocsp-request");
    // 0x30 is the DER SEQUENCE tag, so the recorded body starts like a DER-encoded request.
    EXPECT_EQ(static_cast<unsigned char>(seen[0].body.at(0)), 0x30);

    // The first recorded request is replayed to the error modes. For "garbage" only the status and
    // content type are checked, not the body.
    for (const char* mode : {"trylater", "empty", "garbage"}) {
        SCOPED_TRACE(mode);
        pki->ocsp().setMode(mode);
        vt::HttpReply r = vt::httpExchange(pki->ocsp().url("/"), seen[0].body, "application/ocsp-request");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "application/ocsp-response");
        if (std::string(mode) == "trylater") {
            // Compared byte for byte against the fixed five-byte reply for this mode.
            EXPECT_EQ(r.body, std::string("\x30\x03\x0a\x01\x03", 5));
        } else if (std::string(mode) == "empty") {
            EXPECT_TRUE(r.body.empty());
        }
    }
}

// Each test gets a fresh TempDir holding data.txt and the query q.der. stamp writes the reply to
// r.der, which verify and tokenCertCount read afterwards, so stamp must run before either.
class PeerTsaTest : public PeerTest {
protected:
    void SetUp() override {
        PeerTest::SetUp();
        dir = std::make_unique<vt::TempDir>();
        vt::writeFile(dir->file("data.txt"), "data to be stamped\n");
        // -cert asks the TSA to include its signing certificate in the token.
        ASSERT_EQ(sh("openssl ts -query -sha256 -cert -data " + q(dir->file("data.txt")) + " -out " +
                     q(dir->file("q.der"))).rc, 0);
    }
    // Posts the request, stores the reply and returns it.
    vt::HttpReply stamp(const vt::Peer& tsa, const std::string& userPassword = "") {
        vt::HttpReply r = vt::httpExchange(tsa.url("/"), vt::readFile(dir->file("q.der")),
                                           "application/timestamp-query", "", userPassword);
        vt::writeFile(dir->file("r.der"), r.body);
        return r;
    }
    // The TSA certificate is passed as -untrusted so tokens without certificates ("nocerts") can
    // still be verified.
    Cmd verify() {
        return sh("openssl ts -verify -in " + q(dir->file("r.der")) + " -queryfile " + q(dir->file("q.der")) +
                  " -CAfile " + q(pki->chainPem()) + " -untrusted " + q(pki->tsaCert()));
    }
    // Extracts the token, prints its certificates and counts "subject=" lines. If the command
    // prints nothing, atoi yields 0.
    int tokenCertCount() {
        Cmd c = sh("openssl ts -reply -in " + q(dir->file("r.der")) +
                   " -token_out | openssl pkcs7 -inform DER -print_certs | grep -c '^subject='");
        return std::atoi(c.out.c_str());
    }
    std::unique_ptr<vt::TempDir> dir;
};

TEST_F(PeerTsaTest, RepliesPerModeAsOpensslVerifies) {
    struct Case {
        const char* mode;
        const char* verdict;  // piece of `openssl ts -verify` output
        // A count of -1 marks a reply without a token, where no count is checked.
        int certs;            // certificates in the token, -1: no token
    } cases[] = {
        {"normal", "Verification: OK", 1},
        {"chain", "Verification: OK", 3},
        {"nocerts", "Verification: OK", 0},
        {"grantedmods", "Verification: OK", 1},
        {"wrongimprint", "message imprint mismatch", 1},
        {"reject", "status code: rejection", -1},
        {"waiting", "status code: waiting", -1},
    };
    auto tsa = pki->startTsa();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        tsa->setMode(c.mode);
        vt::HttpReply r = stamp(*tsa);
        ASSERT_EQ(r.curlCode, 0);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.contentType, "application/timestamp-reply");
        Cmd v = verify();
        EXPECT_TRUE(contains(v.out, c.verdict)) << v.out;
        if (c.certs >= 0) {
            EXPECT_EQ(tokenCertCount(), c.certs);
        }
    }
    // r.der still holds the reply of the last case, "waiting".
    Cmd text = sh("openssl ts -reply -text -in " + q(dir->file("r.der")));
    EXPECT_TRUE(contains(text.out, "Status: Waiting")) << text.out;

    tsa->setMode("grantedmods");
    stamp(*tsa);
    EXPECT_TRUE(contains(sh("openssl ts -reply -text -in " + q(dir->file("r.der"))).out, "Granted with modifications"));

    tsa->setMode("empty");
    EXPECT_TRUE(stamp(*tsa).body.empty());
    auto seen = tsa->requests();
    // Two more requests than cases: the extra "grantedmods" stamp and the "empty" one.
    ASSERT_EQ(seen.size(), sizeof(cases) / sizeof(cases[0]) + 2);
    EXPECT_EQ(seen[0].body, vt::readFile(dir->file("q.der")));
    EXPECT_EQ(seen[0].header("content-type"), "application/timestamp-query");
}

// The first request carries no credentials and the second wrong ones; both get 401. Only the third
// is accepted, with a token that verifies.
TEST_F(PeerTsaTest, BasicAuthenticationIsEnforced) {
    auto tsa = pki->startTsa("", "alice:secret");
    EXPECT_EQ(stamp(*tsa).status, 401);
    EXPECT_EQ(stamp(*tsa, "alice:wrong").status, 401);
    EXPECT_EQ(stamp(*tsa, "alice:secret").status, 200);
    EXPECT_TRUE(contains(verify().out, "Verification: OK"));
    auto seen = tsa->requests();
    ASSERT_EQ(seen.size(), 3u);
    // Each logged request carries a note: "auth" for the refused one and "ok" for the accepted
    // one.
    EXPECT_EQ(seen[0].note, "auth");
    EXPECT_FALSE(seen[0].hasHeader("Authorization"));
    EXPECT_EQ(seen[2].note, "ok");
    // The header is the HTTP Basic encoding of the credentials passed to stamp.
    EXPECT_EQ(seen[2].header("Authorization"), "Basic YWxpY2U6c2VjcmV0");
}

TEST_F(PeerTest, ProxyForwardsOnlyToLoopbackAndRecordsRequests) {
    auto proxy = vt::Peer::proxy("", "u:p");
    // The credentials are embedded in the proxy URL given to httpExchange.
    const std::string via = "http://u:p@127.0.0.1:" + std::to_string(proxy->port());
    const std::string crlUrl = pki->crl().url("/ca.crl");

    vt::HttpReply r = vt::httpExchange(crlUrl, "", "", via);
    ASSERT_EQ(r.curlCode, 0);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, vt::readFile(pki->crlFile()));

    // Using the proxy without credentials must be refused with 407.
    EXPECT_EQ(vt::httpExchange(crlUrl, "", "", proxy->url("")).status, 407);
    // Not a loopback host: refused, and never contacted.
    EXPECT_EQ(vt::httpExchange("http://example.invalid/x", "", "", via).status, 403);

    // A POST goes through with its body (OCSP through the proxy).
    vt::HttpReply ocsp = vt::httpExchange(pki->ocsp().url("/"), std::string("\x30\x00", 2),
                                           "application/ocsp-request", via);
    EXPECT_EQ(ocsp.status, 200);
    EXPECT_EQ(ocsp.contentType, "application/ocsp-response");

    auto seen = proxy->requests();
    // Four requests reached the proxy, but the CRL peer saw only one. So the unauthenticated and
    // the denied requests were not forwarded.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].target, crlUrl);
    EXPECT_EQ(seen[0].note, "ok");
    EXPECT_EQ(seen[1].note, "auth");
    EXPECT_EQ(seen[2].note, "denied");
    EXPECT_EQ(seen[2].target, "http://example.invalid/x");
    EXPECT_EQ(seen[3].method, "POST");
    EXPECT_EQ(seen[3].body, std::string("\x30\x00", 2));
    EXPECT_EQ(pki->crl().requests().size(), 1u);
}

// The proxy is created inside a block so its destructor runs at the closing brace.
TEST(PeerLifecycle, StopEndsTheServerAndABrokenScriptThrows) {
    pid_t pid;
    std::string url;
    {
        auto proxy = vt::Peer::proxy();
        pid = proxy->pid();
        url = proxy->url("/");
        ASSERT_GT(pid, 0);
        // Signal 0 only checks that the process exists; nothing is delivered.
        EXPECT_EQ(::kill(pid, 0), 0);
    }
    // After the block the process must no longer exist.
    EXPECT_NE(::kill(pid, 0), 0);  // stopped and reaped
    vt::HttpReply r = vt::httpExchange("http://127.0.0.1:1/", "", "", "", "", 3000);
    EXPECT_NE(r.curlCode, 0);
    // Constructing a Peer from a missing server script must throw std::runtime_error.
    EXPECT_THROW(vt::Peer("no_such_server.py", {}), std::runtime_error);
}

}  // namespace
