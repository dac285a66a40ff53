// Checks a signature verifier owes, through libvantor.so loaded as a host
// loads it: a time-stamp token counts only with eContentType id-ct-TSTInfo
// and a TSA certificate reserved for time stamping (RFC 3161 §2.3); the
// signing-certificate bit only when the ESS certHash names the certificate
// used (RFC 5035); the content-type bit only when the contentType attribute
// equals the eContentType (RFC 5652 §11.1). Fixtures: openssl, re-signed by
// tests/tools/resign_signer.py.
#include <gtest/gtest.h>

#include <string>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::shq;

const char* const kIdData = "1.2.840.113549.1.7.1";
const char* const kIdSignedData = "1.2.840.113549.1.7.2";
const char* const kIdTSTInfo = "1.2.840.113549.1.9.16.1.4";

struct SoVerification {
    VerifyResult result{};
    uint32_t code = 0;

    SoVerification(const std::string& input, int type) {
        vt::Api& a = vt::api();
        VerifyContext* ctx = a.verify_init();
        a.verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        a.verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        code = a.verify_verify(ctx, &result);
        a.verify_cleanup(ctx);
    }
    ~SoVerification() { vt::api().verify_cleanup_result(&result); }
    SoVerification(const SoVerification&) = delete;
    SoVerification& operator=(const SoVerification&) = delete;

    uint32_t tokenStatus() const { return result.timeStampInfo ? result.timeStampInfo->status : 0xDEADBEEF; }
    uint32_t signerStatus() const {
        return result.signerList && result.signerList->count > 0 ? result.signerList->records[0].status : 0xDEADBEEF;
    }
};

class VerifierChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        vt::writeFile(file("content.txt"), "content the checks are about\n");
        const std::string resign = "python3 " + shq(std::string(VANTOR_TOOLS_DIR) + "/resign_signer.py");
        const std::string tsaKey = shq(pki->key("tsa")), plainKey = shq(pki->key("plain"));
        auto cert = [](const std::string& name) { return shq(pki->cert(name)); };
        std::string script = "set -e; cd " + shq(dir->path()) + "\n" +
            // tokens: one by openssl ts, then re-signed variants of it
            "openssl ts -query -data content.txt -sha256 -cert -out c.tsq\n"
            "openssl ts -reply -config " + shq(pki->path("tsa/tsa.cnf")) +
            " -section tsa_signer -queryfile c.tsq -token_out -out good.tst 2>/dev/null\n" +
            resign + " good.tst control.tst " + tsaKey + "\n" +
            resign + " good.tst noeku.tst " + tsaKey + " --signer-cert " + cert("tsa-noeku") + "\n" +
            resign + " good.tst ekunc.tst " + tsaKey + " --signer-cert " + cert("tsa-ekunc") + "\n" +
            resign + " good.tst ekumulti.tst " + tsaKey + " --signer-cert " + cert("tsa-ekumulti") + "\n" +
            resign + " good.tst data.tst " + tsaKey + " --econtent-type " + kIdData + "\n" +
            resign + " good.tst ctattr.tst " + tsaKey + " --content-type " + kIdData + "\n" +
            resign + " good.tst ess.tst " + tsaKey + " --ess-cert " + cert("qualified") + "\n" +
            // envelopes: openssl cms -sign -cades, then re-signed variants
            "openssl cms -sign -binary -cades -md sha256 -nodetach -outform DER -in content.txt -signer " +
            cert("plain") + " -inkey " + plainKey + " -out cades.p7m\n" +
            resign + " cades.p7m control.p7m " + plainKey + "\n" +
            resign + " cades.p7m ess.p7m " + plainKey + " --ess-cert " + cert("qualified") + "\n" +
            resign + " cades.p7m essissuer.p7m " + plainKey + " --ess-issuer-cert " + cert("qualified") + "\n" +
            resign + " cades.p7m ctattr.p7m " + plainKey + " --content-type " + kIdSignedData + "\n" +
            resign + " cades.p7m econtent.p7m " + plainKey + " --econtent-type " + kIdTSTInfo +
            " --content-type " + kIdData + "\n";
        vt::writeFile(file("make.sh"), script);
        std::string out;
        ASSERT_EQ(vt::run("bash " + shq(file("make.sh")) + " 2>&1", &out), 0) << out;
    }
    static void TearDownTestSuite() {
        vt::api().cleanup();
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
    }
    void SetUp() override {
        vt::api().cleanup();
        vt::api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
    }

    static std::string file(const std::string& name) { return dir->file(name); }

    static bool opensslTsAccepts(const std::string& name) {
        return vt::run("openssl ts -verify -token_in -in " + shq(file(name)) + " -data " + shq(file("content.txt")) +
                       " -CAfile " + shq(pki->chainPem()) + " >/dev/null 2>&1") == 0;
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};
vt::TestPki* VerifierChecks::pki = nullptr;
vt::TempDir* VerifierChecks::dir = nullptr;

// Each token loses exactly the bits of what is wrong with it; where openssl
// judges the same thing, its verdict matches the signature bit.
TEST_F(VerifierChecks, TimeStampTokens) {
    SoVerification control(file("control.tst"), VANTOR_FILETYPE_TST);
    ASSERT_EQ(control.code, 0u);
    const uint32_t valid = control.tokenStatus();
    const uint32_t expectedValid = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_SIGNATURE_OK |
                                   VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CA_VALID | VANTOR_STATUS_SIGNATURE_VALID |
                                   VANTOR_STATUS_SHA256 | VANTOR_STATUS_ATTR_CONTENT_TYPE |
                                   VANTOR_STATUS_ATTR_MESSAGE_DIGEST | VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
    ASSERT_EQ(valid & expectedValid, expectedValid) << std::hex << valid;

    enum Oracle { AGREES, NOT_JUDGED };
    struct Case {
        const char* what;
        const char* file;
        uint32_t clear;
        Oracle oracle;
    } cases[] = {
        {"made by openssl ts", "good.tst", 0, AGREES},
        {"re-signed unchanged", "control.tst", 0, AGREES},
        {"TSA certificate without extendedKeyUsage", "noeku.tst", VANTOR_STATUS_SIGNATURE_VALID, AGREES},
        {"timeStamping not critical", "ekunc.tst", VANTOR_STATUS_SIGNATURE_VALID, AGREES},
        {"timeStamping beside another purpose", "ekumulti.tst", VANTOR_STATUS_SIGNATURE_VALID, AGREES},
        {"eContentType id-data", "data.tst", VANTOR_STATUS_SIGNATURE_VALID, AGREES},
        // The contentType attribute is not the eContentType: the token's
        // signature and content are right, the attribute is not.
        {"contentType attribute id-data", "ctattr.tst", VANTOR_STATUS_ATTR_CONTENT_TYPE, NOT_JUDGED},
        // openssl ts refuses the whole token for a foreign ESS hash; the
        // status word loses the signing-certificate bit.
        {"ESS hash of another certificate", "ess.tst", VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE, NOT_JUDGED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoVerification v(file(c.file), VANTOR_FILETYPE_TST);
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.tokenStatus(), valid & ~c.clear) << std::hex << v.tokenStatus();
        if (c.oracle == AGREES) {
            EXPECT_EQ(opensslTsAccepts(c.file), (v.tokenStatus() & VANTOR_STATUS_SIGNATURE_VALID) != 0);
        }
    }
    EXPECT_FALSE(opensslTsAccepts("ess.tst"));
}

// CMS signers: the signing-certificate and content-type bits say what the
// attributes really bind; the signature itself stays valid.
TEST_F(VerifierChecks, SignerAttributes) {
    SoVerification cades(file("cades.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(cades.code, 0u);
    const uint32_t valid = cades.signerStatus();
    const uint32_t attributes =
        VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST | VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
    ASSERT_EQ(valid & (attributes | VANTOR_STATUS_SIGNATURE_VALID), attributes | VANTOR_STATUS_SIGNATURE_VALID)
        << std::hex << valid;

    struct Case {
        const char* what;
        const char* file;
        uint32_t clear;
    } cases[] = {
        {"re-signed unchanged", "control.p7m", 0},
        {"ESS hash and issuerSerial of another certificate", "ess.p7m", VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE},
        {"ESS issuerSerial of another certificate", "essissuer.p7m", VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE},
        {"contentType attribute id-signedData over id-data", "ctattr.p7m", VANTOR_STATUS_ATTR_CONTENT_TYPE},
        {"eContentType id-ct-TSTInfo, contentType attribute id-data", "econtent.p7m",
         VANTOR_STATUS_ATTR_CONTENT_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoVerification v(file(c.file), VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.signerStatus(), valid & ~c.clear) << std::hex << v.signerStatus();
    }
}

}  // namespace
