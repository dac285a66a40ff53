// vantor_sign_sign against the loopback peers, through libvantor.so as a
// host loads it: a time-stamping authority that wants HTTP basic
// credentials (tests/tools/tsa_server.py), and the check of the signer
// certificate before signing (option 61) against the CA store and the
// OCSP/CRL peers of the test PKI (tests/tools/make_pki.sh). Each test runs
// in its own process (ctest).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelBase64.h"
#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;

const char* const kTsaUser = "stamp-user";
const char* const kTsaPassword = "Tsa-Pa55-w0rd";
const char* const kToken = "vantor-presign";
const char* const kPin = "pin-6178-Ps";

std::string base64Of(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    base64Encode(&out[0], reinterpret_cast<const u8*>(text.data()), static_cast<u32>(text.size()));
    out.resize(out.size() - 1);
    return out;
}

int opensslVerify(const vt::TestPki& pki, const std::string& p7m, std::string* out) {
    return vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(p7m) + " -CAfile " +
                       vt::shq(pki.chainPem()) + " -purpose any -out /dev/null 2>&1",
                   out);
}

class SignPeersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(true); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    void TearDown() override {
        api().set_string(VANTOR_OPT_CACERT_DIR, "");
        api().cleanup();
    }

    // The text options of one call (unset when empty) and the integer
    // options CAdES 1 and VERIFY_USER_CERTIFICATE verify.
    static uint32_t sign(const std::vector<std::pair<int, std::string>>& texts, bool verify = false) {
        SignContext* ctx = api().sign_init();
        EXPECT_NE(nullptr, ctx);
        for (const auto& t : texts)
            if (!t.second.empty()) {
                EXPECT_EQ(0u, api().sign_set_string(ctx, t.first, t.second.c_str()));
            }
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_CADES, 1));
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_VERIFY_USER_CERTIFICATE, verify));
        uint32_t rv = api().sign_sign(ctx);
        EXPECT_EQ(0u, api().sign_cleanup(ctx));
        return rv;
    }

    static vt::TestPki* pki;
    vt::TempDir dir;
    vt::DebugLog log{dir.file("vantor.log")};
};
vt::TestPki* SignPeersTest::pki = nullptr;

// The TSA user name and password reach the authority as basic credentials
// (the right ones get a token that openssl accepts); wrong credentials, none,
// or a password without a user name get no token: 0x8400001E and no output.
// A password without a user name is never sent. Neither the password nor
// the credentials' Base64 reach the log.
TEST_F(SignPeersTest, TsaCredentialsThroughSign) {
    auto tsa = pki->startTsa("", std::string(kTsaUser) + ":" + kTsaPassword);
    const std::string input = dir.file("in.txt");
    vt::writeFile(input, "stamped with credentials\n");
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        uint32_t code;
        const char* note;           // the authority's word for each request
        std::string authorization;  // the header sent, "" none
    };
    const std::string right = "Basic " + base64Of(std::string(kTsaUser) + ":" + kTsaPassword);
    const Case cases[] = {
        {"right credentials", kTsaUser, kTsaPassword, 0, "ok", right},
        {"wrong password", kTsaUser, "Tsa-Pa55-w0rX", VANTOR_ERROR_TSA, "auth",
         "Basic " + base64Of(std::string(kTsaUser) + ":Tsa-Pa55-w0rX")},
        {"no credentials", "", "", VANTOR_ERROR_TSA, "auth", ""},
        {"password without user name", "", kTsaPassword, VANTOR_ERROR_TSA, "auth", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsa->clearRequests();
        const std::string output = dir.file("out" + std::to_string(n++) + ".p7m");
        EXPECT_EQ(c.code, sign({{ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true)},
                                {ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password},
                                {VANTOR_OPT_INPUTFILE, input},
                                {VANTOR_OPT_OUTPUTFILE, output},
                                {VANTOR_OPT_TSA_URL, tsa->url()},
                                {VANTOR_OPT_TSA_USERNAME, c.user},
                                {VANTOR_OPT_TSA_PASSWORD, c.password}}));
        auto requests = tsa->requests();
        ASSERT_FALSE(requests.empty());
        for (const vt::PeerRequest& r : requests) {
            EXPECT_EQ(c.note, r.note);
            EXPECT_EQ(c.authorization, r.header("Authorization"));
        }
        EXPECT_EQ(c.code == 0, vt::fileExists(output));
        if (c.code == 0) {
            std::string out;
            EXPECT_EQ(0, opensslVerify(*pki, output, &out)) << out;
        }
    }
    std::string text = vt::readFile(log.path());
    EXPECT_NE(std::string::npos, text.find("TSA error")) << text;
    for (const std::string& secret : {std::string(kTsaPassword), right.substr(6), std::string("Tsa-Pa55")})
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret << " in the log";
}

// The check before signing, on a token holding one key under the
// certificates of several end entities of the test PKI and a certificate
// forged under the sub-CA's name (issued by the rogue CA, whose subject is
// the sub-CA's): a good certificate signs (its status asked of the OCSP
// peer); a revoked one 0x84000004, an expired one 0x8400000A, one of a CA
// not in the store 0x8400000B, the forged one 0x84000009; no output for
// any refusal. Without the check the revoked certificate signs.
TEST_F(SignPeersTest, SignerCertificateCheckedBeforeSigning) {
    const std::string forged = dir.file("forged.der");
    const std::string extensions = dir.file("forged.ext");
    vt::writeFile(extensions, "keyUsage = critical, nonRepudiation, digitalSignature\n");
    std::string out;
    ASSERT_EQ(0, vt::run("openssl req -new -key " + vt::shq(pki->key("plain")) + " -subj '/CN=Forged Signer' | " +
                             "openssl x509 -req -CA " + vt::shq(pki->cert("rogue")) + " -CAkey " +
                             vt::shq(pki->key("rogue")) + " -extfile " + vt::shq(extensions) +
                             " -set_serial 0x7777 -days 30 -outform DER -out " + vt::shq(forged) + " 2>&1",
                         &out))
        << out;
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    hsm.key(kToken, kPin, pki->key("qualified"), "qualified", "01");
    hsm.cert(kToken, kPin, pki->certDer("qualified"), "qualified", "01");
    hsm.key(kToken, kPin, pki->key("plain"), "ee", "02");
    for (const char* name : {"revoked", "expired", "foreign"}) hsm.cert(kToken, kPin, pki->certDer(name), name, "02");
    hsm.cert(kToken, kPin, forged, "forged", "02");

    ASSERT_EQ(0u, api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str()));
    const std::string input = dir.file("in.txt");
    vt::writeFile(input, "checked before signing\n");
    struct Case {
        const char* alias;
        bool verify;
        uint32_t code;
    };
    const Case cases[] = {
        {"qualified", true, 0},
        {"revoked", true, VANTOR_ERROR_CERT_REVOKED},
        {"expired", true, VANTOR_ERROR_CERT_EXPIRED},
        {"foreign", true, VANTOR_ERROR_ISSUER_NOT_FOUND},
        {"forged", true, VANTOR_ERROR_CERT_SIGNATURE},
        {"revoked", false, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.alias) + (c.verify ? " checked" : " unchecked"));
        pki->ocsp().clearRequests();
        const std::string output = dir.file("out" + std::to_string(n++) + ".p7m");
        EXPECT_EQ(c.code, sign({{VANTOR_OPT_PKCS11, vt::softHsmModule()},
                                {VANTOR_OPT_PIN, kPin},
                                {VANTOR_OPT_ALIAS, c.alias},
                                {VANTOR_OPT_INPUTFILE, input},
                                {VANTOR_OPT_OUTPUTFILE, output}},
                               c.verify));
        EXPECT_EQ(c.code == 0, vt::fileExists(output));
        if (c.code == 0) {
            EXPECT_EQ(0, opensslVerify(*pki, output, &out)) << out;
            EXPECT_EQ(c.verify, !pki->ocsp().requests().empty());
        }
    }
}

}  // namespace
