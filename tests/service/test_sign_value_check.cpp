// A signer never reports success for a signature value that does not verify,
// through libvantor.so as a host loads it: every value a signer returns is
// checked with the signer certificate's key over exactly what it was asked to
// sign, before a time stamp is asked for and before anything is written.
// Here the wrong value comes from a SoftHSM2 token whose certificate belongs
// to another key (tests/tools/make_token.sh); the remote services' wrong
// values are in test_sign_remote.cpp. Each test runs in its own process
// (ctest), with its own token configuration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;

const char* const kToken = "vantor-check";
const char* const kPin = "pin-2291-Ck";
const char* const kNotVerified = "does not verify with the signer certificate";

// One signing call with the token: the certificate label and the file to
// sign, its type taken from its extension.
struct Job {
    std::string input;
    std::string output;
    bool cades = true;
    std::string tsa;
    std::string alias;
};

class SignatureCheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        inputs = new vt::TempDir();
        vt::writeFile(inputs->file("in.txt"), "signed text\n\x01\x02\xff");
        vt::writeFile(inputs->file("in.xml"), "<?xml version=\"1.0\"?>\n<doc><item id=\"a\">signed</item></doc>\n");
        vt::writeBlankPdf(inputs->file("in.pdf"));
    }
    static void TearDownTestSuite() {
        delete inputs;
        inputs = nullptr;
        delete pki;
        pki = nullptr;
    }

    static uint32_t sign(const Job& job) {
        SignContext* ctx = api().sign_init();
        EXPECT_NE(nullptr, ctx);
        auto set = [&](int option, const std::string& value) {
            if (!value.empty()) {
                EXPECT_EQ(0u, api().sign_set_string(ctx, option, value.c_str()));
            }
        };
        set(VANTOR_OPT_INPUTFILE, job.input);
        set(VANTOR_OPT_OUTPUTFILE, job.output);
        set(VANTOR_OPT_TSA_URL, job.tsa);
        set(VANTOR_OPT_PKCS11, vt::softHsmModule());
        set(VANTOR_OPT_PIN, kPin);
        set(VANTOR_OPT_ALIAS, job.alias);
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_AUTO));
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_CADES, job.cades));
        uint32_t rv = api().sign_sign(ctx);
        EXPECT_EQ(0u, api().sign_cleanup(ctx));
        return rv;
    }

    // The refusal: the code, an error line, no output and no temporary
    // file, and the time-stamping authority never asked.
    void expectRefused(const Job& job, const vt::Peer& tsa) {
        EXPECT_EQ(VANTOR_ERROR_SIGNATURE_CHECK, sign(job));
        EXPECT_FALSE(vt::fileExists(job.output));
        EXPECT_EQ(std::vector<std::string>{"vantor.log"}, vt::listDir(dir.path()));
        EXPECT_TRUE(tsa.requests().empty());
        // "[time], level, code, tag, message": an error line.
        EXPECT_NE(std::string::npos, vt::lastLineWith(log.path(), kNotVerified).find("], 1, "))
            << vt::readFile(log.path());
    }

    static vt::TestPki* pki;
    static vt::TempDir* inputs;
    vt::TempDir dir;
    vt::DebugLog log{dir.file("vantor.log")};
};
vt::TestPki* SignatureCheckTest::pki = nullptr;
vt::TempDir* SignatureCheckTest::inputs = nullptr;

// The token holds the qualified certificate beside the key of another
// certificate under the same CKA_ID: the token signs, with a key that is
// not the certificate's. Every road refuses it: the envelope in both digest
// modes, the PDF (whose signature the CAdES generator makes) and the XML
// signature with and without XAdES. The key's own certificate, under the
// same CKA_ID, signs with it, and openssl accepts the envelope.
TEST_F(SignatureCheckTest, TokenKeyOfAnotherCertificateIsRefused) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    hsm.key(kToken, kPin, pki->key("plain"), "key", "01");
    hsm.cert(kToken, kPin, pki->certDer("qualified"), "qualified", "01");
    hsm.cert(kToken, kPin, pki->certDer("plain"), "plain", "01");
    auto tsa = pki->startTsa("");
    struct Case {
        const char* name;
        const char* input;
        bool cades;
    };
    const Case cases[] = {
        {"envelope, CAdES", "in.txt", true},   {"envelope, SHA-1 mode", "in.txt", false},
        {"PDF", "in.pdf", true},               {"XAdES", "in.xml", true},
        {"XML signature", "in.xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        job.input = inputs->file(c.input);
        job.output = dir.file("out");
        job.cades = c.cades;
        job.tsa = tsa->url();
        job.alias = "qualified";
        expectRefused(job, *tsa);
    }

    Job job;
    job.input = inputs->file("in.txt");
    job.output = dir.file("good.p7m");
    job.alias = "plain";
    ASSERT_EQ(0u, sign(job));
    std::string out;
    EXPECT_EQ(0, vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(job.output) + " -CAfile " +
                             vt::shq(pki->chainPem()) + " -purpose any -out /dev/null 2>&1",
                         &out))
        << out;
}

}  // namespace
