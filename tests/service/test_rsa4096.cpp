// 4096-bit RSA keys at every layer (issuing CA, signer, TSA, OCSP responder,
// CRL issuer), verified through libvantor.so loaded as a host loads it and
// judged against `openssl cms -verify` / `openssl ts -verify`. A 4096-bit
// modulus INTEGER is 513 octets with its sign octet: every layer must load it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "test_verify_p7m_fixtures.h"

namespace {

using vt::shq;

const std::string kContent = "content signed with a 4096-bit key\n";

// One verification through the exported functions of the loaded .so.
struct SoVerification {
    VerifyResult result{};
    uint32_t code = 0;

    SoVerification(const std::string& input, int type, bool revocation = false) {
        vt::Api& a = vt::api();
        VerifyContext* ctx = a.verify_init();
        a.verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        a.verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        if (revocation) a.verify_set_int(ctx, VANTOR_OPT_REVOCATION, 1);
        code = a.verify_verify(ctx, &result);
        a.verify_cleanup(ctx);
    }
    ~SoVerification() { vt::api().verify_cleanup_result(&result); }
    SoVerification(const SoVerification&) = delete;
    SoVerification& operator=(const SoVerification&) = delete;

    int count() const { return result.signerList ? result.signerList->count : -1; }
    const SignerRecord& rec(int i) const { return result.signerList->records[i]; }
};

// Every check that a valid signer passes without revocation checking: its
// certificate valid and verified by a CA of the store, the CA valid, the
// signature and digests right, SHA-256.
const uint32_t kValid = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_CA_FOUND |
                        VANTOR_STATUS_CA_VALID | VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_SHA256;

class Rsa4096 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        dir = new vt::TempDir();
        vt::writeFile(file("dertool.py"), vtv::kDerTool);
        vt::writeFile(file("content.txt"), kContent);
        auto signer = [](const std::string& name) {
            return " -signer " + shq(pki->cert(name)) + " -inkey " + shq(pki->key(name));
        };
        const std::string sign = "openssl cms -sign -binary -cades -md sha256 -nodetach -outform DER";
        const std::string cnf = shq(pki->path("tsa/tsa4096.cnf"));
        std::string script = "set -e; cd " + shq(dir->path()) + "\n" +
            // both CA directories in one, and both chains for openssl
            "mkdir -p cadir && cp " + shq(pki->caDir()) + "/* " + shq(pki->caDir4096()) + "/* cadir/\n" +
            "cat " + shq(pki->chainPem()) + " " + shq(pki->chain4096Pem()) + " > all.pem\n" +
            sign + signer("signer4096") + " -in content.txt -out one.p7m\n" +
            sign + signer("signer4096") + signer("qualified") + " -in content.txt -out two.p7m\n" +
            sign + signer("qualified") + " -in one.p7m -out nested.p7m\n" +
            sign + signer("qualified") + " -in content.txt -out small.p7m\n" +
            sign + signer("signer4096") + " -in small.p7m -out nested2.p7m\n" +
            sign + signer("revoked4096") + " -in content.txt -out revoked.p7m\n" +
            "python3 -c \"import sys; d=open('one.p7m','rb').read(); "
            "open('tampered.p7m','wb').write(d.replace(b'4096-bit key', b'4096-bit kez'))\"\n" +
            // time stamps by the 4096-bit TSA: over the content, and over
            // the signature value of one.p7m as its signature time stamp
            "openssl ts -query -data content.txt -sha256 -cert -out c.tsq\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile c.tsq -out content.tsr 2>/dev/null\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile c.tsq -token_out -out content.tst 2>/dev/null\n"
            "openssl ts -query -digest $(python3 dertool.py sigdigest one.p7m) -sha256 -cert -out s.tsq\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile s.tsq -token_out -out sig.tst 2>/dev/null\n"
            "python3 dertool.py attach_ts one.p7m stamped.p7m sig.tst\n";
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
        pki->ocsp().setMode("");
        pki->crl().setMode("");
        setCaDir(file("cadir"));
    }

    static void setCaDir(const std::string& path) {
        vt::api().cleanup();
        vt::api().set_string(VANTOR_OPT_CACERT_DIR, path.c_str());
    }
    static std::string file(const std::string& name) { return dir->file(name); }

    // openssl's verdict on one CMS layer, the content written to `out`.
    static bool opensslAccepts(const std::string& name, const std::string& out = "/dev/null") {
        return vt::run("openssl cms -verify -binary -inform DER -in " + shq(file(name)) + " -CAfile " +
                       shq(file("all.pem")) + " -out " + shq(out) + " >/dev/null 2>&1") == 0;
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};
vt::TestPki* Rsa4096::pki = nullptr;
vt::TempDir* Rsa4096::dir = nullptr;

// Envelopes made by `openssl cms -sign` with a 4096-bit signer, alone, beside
// a 2048-bit one, and nested either way: each signer record has 0x1000
// exactly when openssl accepts its layer.
TEST_F(Rsa4096, EnvelopesAgreeWithOpenssl) {
    struct Case {
        const char* file;
        std::vector<bool> valid;          // per signer record, outermost first
        std::vector<const char*> layers;  // the envelopes openssl judges
    } cases[] = {
        {"one.p7m", {true}, {"one.p7m"}},
        {"two.p7m", {true, true}, {"two.p7m"}},
        {"nested.p7m", {true, true}, {"nested.p7m", "one.p7m"}},
        {"nested2.p7m", {true, true}, {"nested2.p7m", "small.p7m"}},
        {"tampered.p7m", {false}, {"tampered.p7m"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SoVerification v(file(c.file), VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u);
        ASSERT_EQ(v.count(), static_cast<int>(c.valid.size()));
        bool allValid = true;
        for (size_t i = 0; i < c.valid.size(); ++i) {
            const uint32_t status = v.rec(static_cast<int>(i)).status;
            EXPECT_EQ((status & VANTOR_STATUS_SIGNATURE_VALID) != 0, c.valid[i]) << i << std::hex << " " << status;
            // The certificate side holds at 4096 bits too: the issuing CA's
            // key verifies the signer certificate.
            EXPECT_EQ(status & (kValid & ~VANTOR_STATUS_SIGNATURE_VALID), kValid & ~VANTOR_STATUS_SIGNATURE_VALID)
                << i << std::hex << " " << status;
            allValid = allValid && c.valid[i];
        }
        bool opensslAll = true;
        for (const char* layer : c.layers) opensslAll = opensslAll && opensslAccepts(layer);
        EXPECT_EQ(allValid, opensslAll);
    }
    // The signer records of one.p7m name the 4096-bit certificate.
    SoVerification one(file("one.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(one.count(), 1);
    EXPECT_NE(std::string(one.rec(0).subject).find("Signer With 4096-bit Key"), std::string::npos);
    EXPECT_EQ(one.rec(0).status & kValid, kValid);
}

// Tokens of the 4096-bit TSA: over the content (.tsr, .tst) and as the
// signature time stamp of a 4096-bit signer.
TEST_F(Rsa4096, TimeStampsAgreeWithOpenssl) {
    struct Case {
        const char* file;
        int type;
        const char* opensslInput;
    } cases[] = {
        {"content.tsr", VANTOR_FILETYPE_TSR, "-in"},
        {"content.tst", VANTOR_FILETYPE_TST, "-token_in -in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SoVerification v(file(c.file), c.type);
        ASSERT_EQ(v.code, 0u);
        ASSERT_NE(v.result.timeStampInfo, nullptr);
        EXPECT_EQ(v.result.timeStampInfo->status & kValid, kValid) << std::hex << v.result.timeStampInfo->status;
        EXPECT_NE(std::string(v.result.timeStampInfo->subject).find("Vantor Test TSA 4096"), std::string::npos);
        EXPECT_EQ(vt::run("openssl ts -verify " + std::string(c.opensslInput) + " " + shq(file(c.file)) +
                          " -data " + shq(file("content.txt")) + " -CAfile " + shq(file("all.pem")) +
                          " >/dev/null 2>&1"),
                  0);
    }
    SoVerification stamped(file("stamped.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(stamped.code, 0u);
    ASSERT_EQ(stamped.count(), 1);
    EXPECT_EQ(stamped.rec(0).status & kValid, kValid);
    ASSERT_NE(stamped.rec(0).timeStamp, nullptr);
    EXPECT_EQ(stamped.rec(0).timeStamp->status & kValid, kValid) << std::hex << stamped.rec(0).timeStamp->status;
}

// Revocation answers signed with 4096-bit keys: OCSP by the issuing CA and
// by its delegated responder, and the issuing CA's CRL when OCSP fails.
TEST_F(Rsa4096, RevocationAnswersSignedWith4096BitKeys) {
    setCaDir(pki->caDir4096());
    struct Case {
        const char* what;
        const char* file;
        const char* ocspMode;
        uint32_t status;
        uint32_t source;
        uint32_t bits;
    } cases[] = {
        {"OCSP by the CA", "one.p7m", "", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, VANTOR_STATUS_CERT_GOOD},
        {"OCSP by the delegated responder", "one.p7m", "delegated", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP,
         VANTOR_STATUS_CERT_GOOD},
        {"CRL of the CA", "one.p7m", "error", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, VANTOR_STATUS_CERT_GOOD},
        {"revoked by OCSP", "revoked.p7m", "", CERT_STATUS_REVOKED, REVOCATION_SOURCE_OCSP,
         VANTOR_STATUS_CERT_REVOKED},
        {"revoked by the CRL", "revoked.p7m", "error", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL,
         VANTOR_STATUS_CERT_REVOKED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pki->ocsp().setMode(c.ocspMode);
        pki->ocsp().clearRequests();
        SoVerification v(file(c.file), VANTOR_FILETYPE_P7M, true);
        ASSERT_EQ(v.code, 0u);
        ASSERT_EQ(v.count(), 1);
        const SignerRecord& r = v.rec(0);
        ASSERT_NE(r.revocationInfo, nullptr);
        EXPECT_EQ(r.revocationInfo->status, c.status);
        EXPECT_EQ(r.revocationInfo->source, c.source);
        EXPECT_EQ(r.status & (VANTOR_STATUS_REVOCATION_CHECKED | c.bits), VANTOR_STATUS_REVOCATION_CHECKED | c.bits)
            << std::hex << r.status;
        EXPECT_EQ(r.status & kValid, kValid) << std::hex << r.status;
        // The request went to the 4096-bit hierarchy's responder path.
        auto requests = pki->ocsp().requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0].target, "/rsa4096");
    }
    // The TSA's own status, also answered at 4096 bits.
    pki->ocsp().setMode("");
    SoVerification tst(file("content.tst"), VANTOR_FILETYPE_TST, true);
    ASSERT_NE(tst.result.timeStampInfo, nullptr);
    ASSERT_NE(tst.result.timeStampInfo->revocationInfo, nullptr);
    EXPECT_EQ(tst.result.timeStampInfo->revocationInfo->status, CERT_STATUS_GOOD);
    EXPECT_EQ(tst.result.timeStampInfo->status & kValid, kValid);
}

}  // namespace
