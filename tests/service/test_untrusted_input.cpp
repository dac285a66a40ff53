// What text and addresses from outside may make the library do, through
// libvantor.so loaded as a host loads it. The addresses asked about
// revocation come from the certificate checked, so a certificate that merely
// carries a trusted CA's name (issued under that name with another key) must
// not make the library connect anywhere, and an OCSP responder that cannot
// be reached ends the OCSP step, so that a list of silent responders costs
// one time-out, not one each (the loopback OCSP and CRL peers count the
// requests). Every log message stays one line whatever outside text it
// carries (a certificate name, a file name), and nothing goes to the host's
// standard error, libcurl's failures included.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;
using vt::shq;

// A line that imitates the logger's own layout.
const char* const kForged = "[Mon Jan  1 00:00:00 2026], 1, 0, forged, line";

// Whole-transfer time-out for every request: room for a loaded machine to
// fetch a CRL, short against the silent responder (which waits 6 s).
const int kTimeoutMs = 3000;

class UntrustedInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        dir = new vt::TempDir();
        vt::writeFile(file("content.txt"), "content\n");
        const std::string responder = pki->ocsp().url();
        const std::string closed = "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/";
        std::string fiveSilent;
        for (int i = 0; i < 5; ++i) fiveSilent += std::string(i ? "," : "") + "OCSP;URI:" + responder;
        const std::string common = "keyUsage = critical, nonRepudiation, digitalSignature\n"
                                   "subjectKeyIdentifier = hash\n"
                                   "authorityKeyIdentifier = keyid\n"
                                   "crlDistributionPoints = URI:" + pki->crl().url("/ca.crl") + "\n";
        vt::writeFile(file("ext.cnf"), "[five]\n" + common + "authorityInfoAccess = " + fiveSilent + "\n" +
                                           "[closedfirst]\n" + common + "authorityInfoAccess = OCSP;URI:" + closed +
                                           ",OCSP;URI:" + responder + "\n" + "[plain]\n" + common);
        // A certificate and an envelope signed under it: NAME.pem, NAME.p7m.
        // forged: issued by "rogue", whose subject is the trusted issuing
        // CA's name, with another key; the others by that CA.
        const std::string key = shq(pki->key("plain"));
        auto make = [&](const std::string& name, const std::string& subject, const std::string& ca,
                        const std::string& section, const std::string& serial) {
            return "openssl req -new -key " + key + " -subj \"" + subject + "\" -out " + name + ".csr\n"
                   "openssl x509 -req -in " + name + ".csr -CA " + shq(pki->cert(ca)) + " -CAkey " +
                   shq(pki->path("keys/" + ca + ".key")) + " -set_serial 0x" + serial +
                   " -days 30 -sha256 -extfile ext.cnf -extensions " + section + " -out " + name +
                   ".pem 2>/dev/null\n"
                   "openssl cms -sign -binary -cades -md sha256 -nodetach -outform DER -in content.txt -signer " +
                   name + ".pem -inkey " + key + " -out " + name + ".p7m\n";
        };
        const std::string script =
            "set -e; cd " + shq(dir->path()) + "\n" +
            // openssl takes a line break in a subject as it is (printf makes it)
            "newline=$(printf '/C=XX/O=Vantor Test PKI/CN=Line\\n%s' " + shq(kForged) + ")\n" +
            make("forged", "/CN=forged", "rogue", "five", "5001") +
            make("genuine", "/CN=genuine", "subca", "five", "5002") +
            make("closedfirst", "/CN=closedfirst", "subca", "closedfirst", "5003") +
            make("newline", "$newline", "subca", "plain", "5004");
        vt::writeFile(file("make.sh"), script);
        std::string out;
        ASSERT_EQ(vt::run("bash " + shq(file("make.sh")) + " 2>&1", &out), 0) << out;
    }
    static void TearDownTestSuite() {
        api().cleanup();
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
    }
    void SetUp() override {
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
        api().set_int(VANTOR_OPT_TIMEOUT, kTimeoutMs);
        log = logDir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override {
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
        api().set_int(VANTOR_OPT_TIMEOUT, -1);
        pki->ocsp().setMode("");
    }

    static std::string file(const std::string& name) { return dir->file(name); }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
    vt::TempDir logDir;
    std::string log;
};
vt::TestPki* UntrustedInput::pki = nullptr;
vt::TempDir* UntrustedInput::dir = nullptr;

// Revocation requests, as the peers count them, with checking switched on.
TEST_F(UntrustedInput, OnlyCertificatesTheCaSignedAndOneUnreachableResponder) {
    struct Case {
        const char* what;
        const char* file;
        const char* ocspMode;
        size_t ocspRequests;
        size_t crlRequests;
        bool signatureOk;  // VANTOR_STATUS_CERT_SIGNATURE_OK
    } cases[] = {
        // The CA's name, not its signature: nothing is asked, not even the
        // CRL distribution point.
        {"forged, five silent responders", "forged.p7m", "slow", 0, 0, false},
        // Signed by the CA: the first silent responder ends the OCSP step,
        // the CRL answers.
        {"genuine, five silent responders", "genuine.p7m", "slow", 1, 1, true},
        // Nothing listens at the first address: the second is not asked.
        {"genuine, first responder refuses the connection", "closedfirst.p7m", "", 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pki->ocsp().setMode(c.ocspMode);
        pki->ocsp().clearRequests();
        pki->crl().clearRequests();

        VerifyResult result{};
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file(c.file).c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M);
        api().verify_set_int(ctx, VANTOR_OPT_REVOCATION, 1);
        ASSERT_EQ(api().verify_verify(ctx, &result), 0u);
        ASSERT_NE(result.signerList, nullptr);
        ASSERT_EQ(result.signerList->count, 1);
        const SignerRecord& r = result.signerList->records[0];
        const uint32_t s = r.status;

        EXPECT_EQ(pki->ocsp().requests().size(), c.ocspRequests);
        EXPECT_EQ(pki->crl().requests().size(), c.crlRequests);
        EXPECT_NE(s & VANTOR_STATUS_CA_FOUND, 0u) << std::hex << s;
        EXPECT_EQ((s & VANTOR_STATUS_CERT_SIGNATURE_OK) != 0, c.signatureOk) << std::hex << s;
        EXPECT_NE(s & VANTOR_STATUS_SIGNATURE_VALID, 0u) << std::hex << s;
        ASSERT_NE(r.revocationInfo, nullptr);
        if (c.crlRequests == 0) {
            // No answer at all.
            EXPECT_EQ(s & VANTOR_STATUS_REVOCATION_CHECKED, 0u) << std::hex << s;
            EXPECT_EQ(r.revocationInfo->status, CERT_STATUS_UNKNOWN);
        } else {
            // Not on the CA's list.
            const uint32_t good = VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_GOOD;
            EXPECT_EQ(s & good, good) << std::hex << s;
            EXPECT_EQ(r.revocationInfo->source, REVOCATION_SOURCE_CRL);
            EXPECT_EQ(r.revocationInfo->status, CERT_STATUS_GOOD);
        }
        api().verify_cleanup_result(&result);
        api().verify_cleanup(ctx);
    }
}

// A signer name and a file name holding a line break and a line in the
// logger's layout: each message is still one line, the break written as
// the two characters \n, and no line of the log is the forged one.
TEST_F(UntrustedInput, OneMessageOneLine) {
    struct Case {
        const char* what;
        std::string input;
        uint32_t code;
        std::string escaped;  // how the log shows the text; empty: not at all
    } cases[] = {
        // A signer's name is traced by its length only.
        {"signer name", file("newline.p7m"), 0, ""},
        {"file name", file(std::string("missing\n") + kForged + ".p7m"), VANTOR_ERROR_FILE_NOT_FOUND,
         std::string("missing\\n") + kForged + ".p7m"},
    };
    const std::regex layout(R"(^\[(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [0-9]{4}\], [1-4], [0-9A-F]+, )");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt::writeFile(log, "");
        VerifyResult result{};
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, c.input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M);
        EXPECT_EQ(api().verify_verify(ctx, &result), c.code);
        api().verify_cleanup_result(&result);
        api().verify_cleanup(ctx);

        const std::string text = vt::readFile(log);
        if (c.escaped.empty()) EXPECT_EQ(text.find(kForged), std::string::npos) << text;
        else EXPECT_NE(text.find(c.escaped), std::string::npos) << text;
        const std::vector<std::string> lines = vt::readLines(log);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_TRUE(std::regex_search(line, layout)) << line;
            EXPECT_NE(line.rfind("[Mon Jan  1 00:00:00 2026]", 0), 0u) << line;
        }
    }
}

// Failed transfers of the time-stamp client and of both remote signing
// services fail the signing and say why in the log; the host's standard
// error stays empty.
TEST_F(UntrustedInput, TransferFailuresStayOffTheHostStderr) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/";
    struct Case {
        const char* what;
        int remoteService;  // 0: PKCS#12 signer with a time-stamping authority
        uint32_t code;
        std::string logged;
    } cases[] = {
        {"time-stamping authority", 0, VANTOR_ERROR_TSA, "time-stamping authority " + closed + ": connection refused"},
        {"first remote service", 1, 7, "curl_easy_perform() failed: Couldn't connect to server"},  // CURLE_COULDNT_CONNECT
        {"second remote service", 2, 7, "curl_easy_perform() failed: Couldn't connect to server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vt::writeFile(log, "");
        const std::string output = logDir.file("out.p7m");
        SignContext* ctx = api().sign_init();
        ASSERT_NE(ctx, nullptr);
        auto set = [&](int option, const std::string& value) {
            EXPECT_EQ(0u, api().sign_set_string(ctx, option, value.c_str()));
        };
        set(VANTOR_OPT_INPUTFILE, file("content.txt"));
        set(VANTOR_OPT_OUTPUTFILE, output);
        if (c.remoteService == 0) {
            set(ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true));
            set(ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password);
            set(VANTOR_OPT_TSA_URL, closed);
        } else {
            set(VANTOR_OPT_RS_SERVICE_URL, closed);
            set(VANTOR_OPT_RS_OTP_PIN, "123456");
            set(VANTOR_OPT_RS_USERNAME, "user");
            set(VANTOR_OPT_RS_PASSWORD, "password");
            EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_RS_SERVICE_TYPE, c.remoteService));
        }
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_CADES, 1));
        testing::internal::CaptureStderr();
        const uint32_t rc = api().sign_sign(ctx);
        const std::string err = testing::internal::GetCapturedStderr();
        api().sign_cleanup(ctx);

        EXPECT_EQ(rc, c.code);
        EXPECT_EQ(err, "");
        EXPECT_NE(vt::readFile(log).find(c.logged), std::string::npos) << vt::readFile(log);
        EXPECT_FALSE(vt::fileExists(output));
    }
}

}  // namespace
