// vantor_sign_sign through the two remote hash-signing services, through
// libvantor.so as a host loads it, against loopback stand-ins of both
// services (tests/tools/remote_sign_first.py, remote_sign_second.py). The
// stand-ins check every request as the services do (envelope, names,
// escaped values, credentials) and sign the received digest with the test
// signer's key; every envelope written must pass `openssl cms -verify`, every
// XML signature `xmlsec1 --verify`. Every failure has its exact code and
// writes nothing; the password and the OTP never reach the log.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pki/CSignedDocument.h"
#include "service/signers/RemoteNamespaces.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;

const char* const kUser = "rs-user";
// XML's special characters, which must arrive as themselves.
const char* const kPassword = "pa&ss<wo\"rd'>";
const char* const kPasswordEscaped = "pa&amp;ss&lt;wo&quot;rd&apos;&gt;";
const char* const kOtp = "OtpSecret-7391";
const char* const kHsm = "HSM-A";
const char* const kOtpAuth = "sms";
const char* const kCode = "holder-9";

constexpr uint32_t kNotXml = 0xFFFFFFFFu;    // -1
constexpr uint32_t kUnusable = 0xFFFFFFFCu;  // -4

struct Job {
    int service = 1;
    std::string url;
    std::string input;
    std::string output;
    int fileType = -1;  // unset
    bool cades = true;
    bool detached = false;
    std::string tsa;
    std::string password = kPassword;
    std::string otp = kOtp;
    std::string user = kUser;
};

class SignRemoteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        log = dir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override {
        std::string text = vt::readFile(log);
        for (const char* secret : {kPassword, kPasswordEscaped, kOtp, "pa&ss", "pa&amp;ss"})
            EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in the log";
        api().set_int(VANTOR_OPT_TIMEOUT, -1);
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    }

    // The stand-in of service 2, or of the first service for any other type,
    // holding signer's key and accepting the test credentials.
    static std::unique_ptr<vt::Peer> standIn(int service, const std::string& mode,
                                             const std::string& signer = "qualified") {
        std::vector<std::string> args = {"--cert", pki->cert(signer), "--key", pki->key(signer), "--user", kUser,
                                         "--password", kPassword, "--otp", kOtp, "--slow-seconds", "3", "--ns"};
        if (service == 2) {
            args.insert(args.end(), {kRemoteSecondServiceNs, "--code", kCode});
            return std::make_unique<vt::Peer>("remote_sign_second.py", args, mode);
        }
        args.insert(args.end(), {kRemoteFirstServiceNs, "--hsm", kHsm, "--otpauth", kOtpAuth});
        return std::make_unique<vt::Peer>("remote_sign_first.py", args, mode);
    }

    static uint32_t sign(const Job& job) {
        SignContext* ctx = api().sign_init();
        EXPECT_NE(nullptr, ctx);
        auto set = [&](int option, const std::string& value) {
            EXPECT_EQ(0u, api().sign_set_string(ctx, option, value.c_str()));
        };
        set(VANTOR_OPT_INPUTFILE, job.input);
        set(VANTOR_OPT_OUTPUTFILE, job.output);
        set(VANTOR_OPT_RS_SERVICE_URL, job.url);
        set(VANTOR_OPT_RS_OTP_PIN, job.otp);
        set(VANTOR_OPT_RS_USERNAME, job.user);
        set(VANTOR_OPT_RS_PASSWORD, job.password);
        set(VANTOR_OPT_RS_HSMTYPE, kHsm);
        set(VANTOR_OPT_RS_TYPE_OTP_AUTH, kOtpAuth);
        set(VANTOR_OPT_RS_USER_CODE, kCode);
        if (!job.tsa.empty()) set(VANTOR_OPT_TSA_URL, job.tsa);
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_RS_SERVICE_TYPE, job.service));
        if (job.fileType >= 0) {
            EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, job.fileType));
        }
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_CADES, job.cades));
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_DETACHED, job.detached));
        uint32_t rv = api().sign_sign(ctx);
        EXPECT_EQ(0u, api().sign_cleanup(ctx));
        return rv;
    }

    Job job(int service, const std::string& url) {
        Job j;
        j.service = service;
        j.url = url;
        j.input = dir.file("in.txt");
        vt::writeFile(j.input, "remotely signed text\n\x01\x02\xff");
        j.output = dir.file("out" + std::to_string(n++) + ".p7m");
        return j;
    }

    // Every request the stand-in received passed its checks.
    static void expectAccepted(const vt::Peer& peer, size_t count) {
        auto requests = peer.requests();
        ASSERT_EQ(count, requests.size());
        for (const vt::PeerRequest& r : requests) {
            EXPECT_EQ("ok", r.note);
            EXPECT_EQ("POST", r.method);
        }
    }

    static vt::TestPki* pki;
    vt::TempDir dir;
    std::string log;
    int n = 0;
};
vt::TestPki* SignRemoteTest::pki = nullptr;

// Both services, attached and detached, with and without CAdES and the
// loopback TSA, with 2048- and 4096-bit keys, status 0 and 1, with and
// without a certificate id, the second service's signature in lines or
// not: openssl accepts every envelope against the test CA, and the signature
// value is as long as the key's modulus. Service type 0 speaks the first
// protocol. The certificate reaches the log only as its length.
TEST_F(SignRemoteTest, BothServicesSignEnvelopesOpensslAccepts) {
    auto tsa = pki->startTsa("");
    struct Case {
        const char* name;
        int service;
        const char* mode;
        const char* signer;
        bool cades;
        bool detached;
        bool stamped;
    };
    const Case cases[] = {
        {"first attached", 1, "", "qualified", true, false, false},
        {"first detached stamped, status 1", 1, "status1", "qualified", true, true, true},
        {"first without certificate id", 1, "noid", "qualified", false, false, false},
        {"type 0 is the first service", 0, "", "qualified", false, true, false},
        {"first 4096-bit key", 1, "", "signer4096", true, true, false},
        {"second attached stamped", 2, "", "qualified", true, false, true},
        {"second detached, signature on one line", 2, "oneline", "qualified", false, true, false},
        {"second 4096-bit key, status 1", 2, "status1", "signer4096", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = standIn(c.service, c.mode, c.signer);
        Job j = job(c.service, peer->url("/ws"));
        j.cades = c.cades;
        j.detached = c.detached;
        if (c.stamped) j.tsa = tsa->url();
        ASSERT_EQ(0u, sign(j));
        expectAccepted(*peer, 2);

        const bool big = std::string(c.signer) == "signer4096";
        std::string cmd = "openssl cms -verify -binary -inform DER -in " + vt::shq(j.output) + " -CAfile " +
                          vt::shq(big ? pki->chain4096Pem() : pki->chainPem()) + " -purpose any -out /dev/null";
        if (c.detached) cmd += " -content " + vt::shq(j.input);
        std::string out;
        EXPECT_EQ(0, vt::run(cmd + " 2>&1", &out)) << out;

        std::string data = vt::readFile(j.output);
        CSignedDocument doc(reinterpret_cast<const u8*>(data.data()), static_cast<int>(data.size()));
        CSignerInfo si = doc.getSignerInfo(0);
        EXPECT_EQ(big ? 512u : 256u, si.getEncryptedDigest().value.getLength());
        EXPECT_EQ(c.stamped, si.hasTimeStampToken());
    }
    std::string text = vt::readFile(log);
    EXPECT_NE(std::string::npos, text.find("GetSOAPResponse, try to parse: ")) << text;
    EXPECT_NE(std::string::npos, text.find(" characters]</value>")) << text;
    EXPECT_NE(std::string::npos, text.find(" characters]</certPEM>")) << text;
    EXPECT_EQ(std::string::npos, text.find("BEGIN CERTIFICATE"));
    EXPECT_NE(std::string::npos, text.find("--> CRemoteSignature::Sign, algo: 1"));
    EXPECT_NE(std::string::npos, text.find("--> CFirmaCollaudoRemoteSignature::Sign, algo: 1"));
    // Loopback addresses are not a credentials risk.
    EXPECT_EQ(std::string::npos, text.find("without TLS"));
}

// The password holds &, <, > and both quotation marks: it travels escaped
// and the stand-in's XML parser reads it back as the same characters (it
// refuses anything else). A password the service does not know ends in -4
// for want of a certificate.
TEST_F(SignRemoteTest, CredentialsArriveEscapedAndIntact) {
    for (int service : {1, 2}) {
        SCOPED_TRACE(service);
        auto peer = standIn(service, "");
        Job j = job(service, peer->url("/ws"));
        ASSERT_EQ(0u, sign(j));
        auto requests = peer->requests();
        ASSERT_EQ(2u, requests.size());
        for (const vt::PeerRequest& r : requests) {
            EXPECT_EQ("ok", r.note);
            EXPECT_NE(std::string::npos, r.body.find(kPasswordEscaped)) << r.body;
            EXPECT_EQ(std::string::npos, r.body.find("<?xml"));
            EXPECT_EQ("text/xml", r.header("Content-Type"));
            EXPECT_FALSE(r.hasHeader("SOAPAction"));
        }
        // The OTP goes with the signing request of the second service only,
        // with both requests of the first.
        EXPECT_EQ(service == 1, requests[0].body.find(kOtp) != std::string::npos);
        EXPECT_NE(std::string::npos, requests[1].body.find(kOtp));

        peer->clearRequests();
        j = job(service, peer->url("/ws"));
        j.password = "pa&ss<wo";
        EXPECT_EQ(kUnusable, sign(j));
        EXPECT_FALSE(vt::fileExists(j.output));
        requests = peer->requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("credentials", requests[0].note);
    }
}

// Every way a service or the way to it can fail, for both services: the
// exact code, no output file.
TEST_F(SignRemoteTest, FailuresGiveTheirCodeAndWriteNothing) {
    struct Case {
        const char* mode;
        uint32_t code;
        int service;  // 0: both
    };
    const Case cases[] = {
        {"notxml", kNotXml, 0},
        {"dtd", kNotXml, 0},
        {"signnotxml", kNotXml, 0},
        {"nocert", kUnusable, 0},
        {"badcert", kUnusable, 0},
        {"refuse", VANTOR_ERROR_RS_STATUS + 5, 0},
        {"nosig", kUnusable, 0},
        {"status1 emptysig", kUnusable, 0},
        {"emptysig", kUnusable, 0},
        {"badb64", kUnusable, 0},
        {"truncsig", kUnusable, 0},
        {"lines", kUnusable, 1},
    };
    for (int service : {1, 2}) {
        for (const Case& c : cases) {
            if (c.service != 0 && c.service != service) continue;
            SCOPED_TRACE(std::to_string(service) + " " + c.mode);
            auto peer = standIn(service, c.mode);
            Job j = job(service, peer->url("/ws"));
            EXPECT_EQ(c.code, sign(j));
            EXPECT_FALSE(vt::fileExists(j.output));
            EXPECT_EQ(std::string::npos, vt::readFile(log).find("Outputfile"));
            for (const vt::PeerRequest& r : peer->requests()) EXPECT_EQ("ok", r.note);
        }
    }
    // The first service's refusal names its reason in the log.
    EXPECT_NE(std::string::npos, vt::readFile(log).find("SOAP Error, OTP not valid"));
}

// A service answering with random bytes as long as the modulus (which
// openssl refuses as "invalid padding"), or with a true signature of the
// signer's key over another hash (well padded, the right key, the wrong
// data): on every road, the envelope, the PDF and the XML signature,
// 0x84000020 with an error line, before the time stamp is asked for and
// before anything is written (no temporary file either).
TEST_F(SignRemoteTest, WrongSignatureValuesAreRefused) {
    auto tsa = pki->startTsa("");
    const std::string pdf = dir.file("doc.pdf");
    vt::writeBlankPdf(pdf);
    const std::string xml = dir.file("doc.xml");
    vt::writeFile(xml, "<?xml version=\"1.0\"?>\n<doc><item id=\"a\">remote</item></doc>\n");
    struct Case {
        const char* mode;
        int fileType;
        bool cades;
    };
    const Case cases[] = {
        {"randsig", VANTOR_FILETYPE_UNKNOWN, true}, {"otherhash", VANTOR_FILETYPE_UNKNOWN, false},
        {"randsig", VANTOR_FILETYPE_PDF, true},     {"otherhash", VANTOR_FILETYPE_PDF, true},
        {"randsig", VANTOR_FILETYPE_XML, true},     {"otherhash", VANTOR_FILETYPE_XML, false},
    };
    for (int service : {1, 2}) {
        auto peer = standIn(service, "");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(service) + " " + c.mode + " type " + std::to_string(c.fileType));
            peer->setMode(c.mode);
            peer->clearRequests();
            Job j = job(service, peer->url("/ws"));
            if (c.fileType == VANTOR_FILETYPE_PDF) j.input = pdf;
            if (c.fileType == VANTOR_FILETYPE_XML) j.input = xml;
            j.fileType = c.fileType;
            j.cades = c.cades;
            j.tsa = tsa->url();
            EXPECT_EQ(VANTOR_ERROR_SIGNATURE_CHECK, sign(j));
            expectAccepted(*peer, 2);
            EXPECT_TRUE(tsa->requests().empty());
            EXPECT_EQ((std::vector<std::string>{"doc.pdf", "doc.xml", "in.txt", "vantor.log"}),
                      vt::listDir(dir.path()));
        }
    }
    // "[time], level, code, tag, message": an error line.
    EXPECT_NE(std::string::npos, vt::lastLineWith(log, "does not verify with the signer certificate").find("], 1, "))
        << vt::readFile(log);
}

// The transfer itself fails: nothing listens, the service answers after
// the time-out, or an HTTPS peer that cannot be verified. libcurl's code.
TEST_F(SignRemoteTest, TransferFailuresGiveTheLibcurlCode) {
    for (int service : {1, 2}) {
        SCOPED_TRACE(service);
        // Room for a TLS handshake on a loaded machine: the verification,
        // not the clock, must end it.
        api().set_int(VANTOR_OPT_TIMEOUT, 30000);
        Job j = job(service, "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/ws");
        EXPECT_EQ(7u, sign(j));  // CURLE_COULDNT_CONNECT

        vt::HttpsServer https("IP:127.0.0.1");
        j = job(service, https.url("/ws"));
        EXPECT_EQ(60u, sign(j));  // CURLE_PEER_FAILED_VERIFICATION

        auto slow = standIn(service, "slow");
        api().set_int(VANTOR_OPT_TIMEOUT, 1000);
        j = job(service, slow->url("/ws"));
        EXPECT_EQ(28u, sign(j));  // CURLE_OPERATION_TIMEDOUT
        api().set_int(VANTOR_OPT_TIMEOUT, -1);
        EXPECT_FALSE(vt::fileExists(j.output));
    }
}

// Without the URL, the OTP, the user name or the password there is no
// remote signer and no request: 0x84000008.
TEST_F(SignRemoteTest, EachMissingSettingMeansNoSigner) {
    auto peer = standIn(1, "");
    for (int missing = 0; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        Job j = job(1, peer->url("/ws"));
        if (missing == 0) j.url = "";
        if (missing == 1) j.otp = "";
        if (missing == 2) j.user = "";
        if (missing == 3) j.password = "";
        EXPECT_EQ(VANTOR_ERROR_INVALID_SIGOPT, sign(j));
        EXPECT_FALSE(vt::fileExists(j.output));
    }
    EXPECT_TRUE(peer->requests().empty());
}

// The XML flow with a remote signer, enveloped, XML-DSig and XAdES:
// xmlsec1 accepts both.
TEST_F(SignRemoteTest, XmlSignaturesXmlsecAccepts) {
    const std::string input = dir.file("doc.xml");
    vt::writeFile(input, "<?xml version=\"1.0\"?>\n<doc><item id=\"a\">remote &amp; signed</item></doc>\n");
    for (int service : {1, 2}) {
        for (bool cades : {false, true}) {
            SCOPED_TRACE(std::to_string(service) + (cades ? " XAdES" : " XML-DSig"));
            auto peer = standIn(service, "");
            Job j = job(service, peer->url("/ws"));
            j.input = input;
            j.output = dir.file("signed" + std::to_string(n++) + ".xml");
            j.fileType = VANTOR_FILETYPE_XML;
            j.cades = cades;
            ASSERT_EQ(0u, sign(j));
            expectAccepted(*peer, 2);
            std::string cmd = "xmlsec1 --verify --trusted-pem " + vt::shq(pki->rootCert()) + " --trusted-pem " +
                              vt::shq(pki->issuerCert()) +
                              " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " +
                              vt::shq(j.output) + " 2>&1";
            std::string out;
            EXPECT_EQ(0, vt::run(cmd, &out)) << out;
        }
    }
}

}  // namespace
