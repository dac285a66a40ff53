// What the CA directory makes trusted, through libvantor.so as a host loads
// it, with openssl as the judge of which file should verify:
// - a certificate the directory holds is its own anchor (signer or
//   time-stamping authority), whatever its basicConstraints and keyUsage;
// - an issuer is judged as OpenSSL judges a trust anchor (a keyCertSign
//   root without basicConstraints, a self-signed version 1 root);
// - version 1 certificates are read, as signers and as roots;
// - a file of the directory that is not one certificate is refused in words;
// - extensions are read whatever the version; a certificate with one that
//   cannot be acted on (RFC 5280 §4.2) neither signs nor issues.
// Each row is a CA directory and a file signed by openssl or by the library
// (PKCS#12), made by tests/tools/make_trust_anchors.sh.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

// vantor.h "Deciding validity", revocation not asked.
constexpr uint32_t kValidBits = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CERT_VALID |
                                VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK;

bool validByRule(uint32_t status) { return status != VANTOR_STATUS_NO_CONTENT && (status & kValidBits) == kValidBits; }

enum class Record { Signer, TimeStamp };

// A certificate set: the CA directory (dir/NAME of the generator), the file
// of anchors openssl is given (with -partial_chain when the anchor is not a
// root), the signer's name (NAME.p7m by openssl, NAME.p12 for the library)
// or a time-stamp reply, whether openssl accepts it and whether the library
// finds it valid, the bits it must have and lack, and a log line at a level
// (1 error, 2 warning; 0: no error line) that must be written.
struct Set {
    const char* name;
    const char* dir;
    const char* anchors;
    bool partialChain;
    const char* signer;
    Record record;
    bool openssl;
    bool valid;
    uint32_t has, lacks;
    int level;
    std::string line;
};

class TrustAnchors : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        work = new vt::TempDir();
        std::string out;
        ASSERT_EQ(0, vt::run("bash " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_trust_anchors.sh") + " " +
                                 vt::shq(work->path()) + " " + vt::shq(pki->path("tsa/tsa.cnf")) + " 2>&1",
                             &out))
            << out;
    }
    static void TearDownTestSuite() {
        api().cleanup();
        delete work;
        work = nullptr;
        delete pki;
        pki = nullptr;
    }
    void TearDown() override { api().cleanup(); }

    static std::string file(const std::string& name) { return work->file(name); }

    // The library signs content.txt attached into output with the signer's
    // PKCS#12 file, checking the signer certificate first when asked.
    static uint32_t sign(const std::string& signer, const std::string& output, bool checkCertificate) {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, ORBEL_OPT_P12_FILEPATH, file(signer + ".p12").c_str());
        api().sign_set_string(ctx, ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password);
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, file("content.txt").c_str());
        api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        api().sign_set_int(ctx, VANTOR_OPT_CADES, 1);
        api().sign_set_int(ctx, VANTOR_OPT_VERIFY_USER_CERTIFICATE, checkCertificate ? 1 : 0);
        const uint32_t rc = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return rc;
    }

    static std::string signWithLibrary(const std::string& signer) {
        const std::string output = file(signer + ".lib.p7m");
        EXPECT_EQ(0u, sign(signer, output, false)) << signer;
        return output;
    }

    static bool opensslAccepts(const Set& s, const std::string& input, std::string* out) {
        const std::string anchors = vt::shq(file(s.anchors)) + (s.partialChain ? " -partial_chain" : "");
        if (s.record == Record::TimeStamp)
            return vt::run("openssl ts -verify -in " + vt::shq(input) + " -data " + vt::shq(file("content.txt")) +
                               " -CAfile " + anchors + " 2>&1",
                           out) == 0;
        return vt::run("openssl cms -verify -binary -inform DER -purpose any -CAfile " + anchors + " -in " +
                           vt::shq(input) + " -out /dev/null 2>&1",
                       out) == 0;
    }

    // One verification with the set's CA directory, judged by the row.
    static void expectSet(const Set& s, const std::string& input) {
        SCOPED_TRACE(input);
        std::string out;
        EXPECT_EQ(opensslAccepts(s, input, &out), s.openssl) << out;

        api().cleanup();
        ASSERT_EQ(0u, api().set_string(VANTOR_OPT_CACERT_DIR, file(std::string("dir/") + s.dir).c_str()));
        const std::string log = file("vantor.log");
        vt::writeFile(log, "");
        uint32_t status = 0;
        {
            vt::DebugLog debug(log);
            vt::SoVerification v(input, s.record == Record::TimeStamp ? VANTOR_FILETYPE_TSR : VANTOR_FILETYPE_P7M);
            EXPECT_EQ(v.code, 0u) << std::hex << v.code;
            if (s.record == Record::TimeStamp) {
                ASSERT_NE(v.result.timeStampInfo, nullptr);
                status = v.result.timeStampInfo->status;
            } else {
                ASSERT_EQ(v.count(), 1);
                status = v.rec(0).status;
            }
        }
        EXPECT_EQ(validByRule(status), s.valid) << std::hex << status;
        EXPECT_EQ(status & s.has, s.has) << std::hex << status;
        EXPECT_EQ(status & s.lacks, 0u) << std::hex << status;

        // "[time], level, code, tag, message"
        bool found = s.line.empty();
        int errors = 0;
        for (const std::string& line : vt::readLines(log)) {
            const std::string rest = line.substr(line.find("], ") + 3);
            const int level = std::stoi(rest.substr(0, rest.find(", ")));
            if (level == 1) ++errors;
            if (level == s.level && rest.find(s.line) != std::string::npos) found = true;
            // Nothing is passed over where no certificate issues another.
            if (s.valid) {
                EXPECT_EQ(rest.find("passed over"), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(found) << "no line of level " << s.level << " with \"" << s.line << "\":\n" << vt::readFile(log);
        if (s.level == 0) {
            EXPECT_EQ(errors, 0) << vt::readFile(log);
        }
    }

    static vt::TestPki* pki;
    static vt::TempDir* work;
};

vt::TestPki* TrustAnchors::pki = nullptr;
vt::TempDir* TrustAnchors::work = nullptr;

TEST_F(TrustAnchors, CertificateSetsJudgedAsOpensslJudgesThem) {
    const uint32_t anchored = kValidBits | VANTOR_STATUS_CA_VALID;
    const uint32_t issuer = VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK;
    const std::vector<Set> sets = {
        // 1. A certificate of the directory is its own anchor.
        {"self-signed end-entity (CA:FALSE)", "self-ee", "self-ee.pem", false, "self-ee", Record::Signer, true,
         true, anchored, 0, 0, ""},
        {"self-signed without basicConstraints", "self-nobc", "self-nobc.pem", false, "self-nobc", Record::Signer,
         true, true, anchored, 0, 0, ""},
        {"self-signed CA:TRUE without keyCertSign", "self-ca", "self-ca.pem", false, "self-ca", Record::Signer, true,
         true, anchored, 0, 0, ""},
        {"self-signed time-stamping certificate", "self-tsa", "self-tsa.pem", false, "self-tsa", Record::TimeStamp,
         true, true, anchored, 0, 0, ""},
        {"time-stamping certificate alone in the directory", "tsa-alone", "issued-tsa.pem", true, "tsa-alone",
         Record::TimeStamp, true, true, anchored, 0, 0, ""},
        // 2. Issuers as OpenSSL's CA test for a trust anchor.
        {"keyCertSign root without basicConstraints", "kcs-root", "kcs-root.pem", false, "kcs-ee", Record::Signer,
         true, true, anchored, 0, 0, ""},
        // 3. Version 1 certificates.
        {"version 1 root", "v1root", "v1root.pem", false, "v1root-ee", Record::Signer, true, true, anchored, 0, 0,
         ""},
        {"version 1 signer", "v1ee", "ca.pem", false, "v1ee", Record::Signer, true, true, anchored, 0, 0, ""},
        // 4. Refusals in words. One certificate per file: openssl reads the
        // whole bundle, the library only its first (the root), so the
        // intermediate is missing and the signer under it is not valid.
        {"a text file beside the CA", "text", "ca.pem", false, "text-ee", Record::Signer, true, true, anchored, 0, 1,
         "CertStore::AddCertificate Exception, " + file("dir/text/README") +
             ": not a certificate in DER, base64 or PEM form"},
        {"a PEM bundle", "bundle", "dir/bundle/bundle.pem", false, "bundle-ee", Record::Signer, true, false,
         VANTOR_STATUS_SIGNATURE_VALID, issuer, 2,
         file("dir/bundle/bundle.pem") + ": 1 more certificate(s) in the file not read (one certificate per file)"},
        {"a TRUSTED CERTIFICATE bundle", "trustedbundle", "dir/bundle/bundle.pem", false, "bundle-ee", Record::Signer,
         true, false, VANTOR_STATUS_SIGNATURE_VALID, issuer, 2,
         file("dir/trustedbundle/bundle.pem") +
             ": 1 more certificate(s) in the file not read (one certificate per file)"},
        {"a DER bundle", "derbundle", "dir/bundle/bundle.pem", false, "bundle-ee", Record::Signer, true, false,
         VANTOR_STATUS_SIGNATURE_VALID, issuer, 2,
         file("dir/derbundle/bundle.der") + ": " + std::to_string(vt::readFile(file("ca2.der")).size()) +
             " byte(s) after the certificate not read (one certificate per file)"},
        {"a CRL beside the CA", "crl", "ca.pem", false, "text-ee", Record::Signer, true, true, anchored, 0, 1,
         "CertStore::AddCertificate Exception, " + file("dir/crl/ca.crl") +
             ": a PEM \"X509 CRL\" block, not a certificate"},
        // 5. The optional fields are read by their tags whatever the
        // version: extensions without the version field still constrain.
        {"version 1 layout with extensions (CA:FALSE)", "v1ext", "v1ext.pem", false, "v1ext-ee", Record::Signer,
         false, false, VANTOR_STATUS_SIGNATURE_VALID, VANTOR_STATUS_CA_FOUND, 2,
         "passed over as issuer of \"2.5.4.10=Anchor Test,2.5.4.3=V1 Layout EE\": its keyUsage does not allow "
         "keyCertSign"},
        {"version written out as [0] INTEGER 0", "v0root", "v0root.pem", false, "v0root-ee", Record::Signer, true,
         true, anchored, 0, 0, ""},
        // A self-signature the library cannot check is said so (openssl
        // does not check an anchor's self-signature).
        {"version 1 root self-signed with SHA-512", "v1sha512", "v1sha512.pem", false, "v1sha512-ee",
         Record::Signer, true, false, VANTOR_STATUS_SIGNATURE_VALID, VANTOR_STATUS_CA_FOUND, 2,
         "cannot be checked (SHA-1 or SHA-256 with RSA only)"},
        // 6. RFC 5280 §4.2: extensions that cannot be acted on.
        {"unhandled critical extension in the signer", "v1ee", "ca.pem", false, "crit-ee", Record::Signer, false,
         false, VANTOR_STATUS_SIGNATURE_VALID | issuer, VANTOR_STATUS_CERT_VALID, 2,
         "\"2.5.4.10=Anchor Test,2.5.4.3=Critical Extension EE\" is not valid for signing: unhandled critical "
         "extension 1.2.3.4.5"},
        {"critical keyUsage that is not a BIT STRING", "v1ee", "ca.pem", false, "badku-ee", Record::Signer, false,
         false, VANTOR_STATUS_SIGNATURE_VALID | issuer, VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_NON_REPUDIATION, 2,
         "is not valid for signing: its extension 2.5.29.15 does not decode as its type"},
        {"unhandled critical extension in the issuer", "critca", "critca.pem", false, "critca-ee", Record::Signer,
         false, false, VANTOR_STATUS_SIGNATURE_VALID, VANTOR_STATUS_CA_FOUND, 2,
         "passed over as issuer of \"2.5.4.10=Anchor Test,2.5.4.3=Critical Root EE\": unhandled critical "
         "extension 1.2.3.4.5"},
        // nameConstraints is read past, not enforced (README).
        {"critical nameConstraints in the issuer", "ncroot", "ncroot.pem", false, "ncroot-ee", Record::Signer, true,
         true, anchored, 0, 0, ""},
    };
    for (const Set& s : sets) {
        SCOPED_TRACE(s.name);
        if (s.record == Record::TimeStamp) {
            expectSet(s, file(std::string(s.signer) + ".tsr"));
            continue;
        }
        expectSet(s, file(std::string(s.signer) + ".p7m"));
        expectSet(s, signWithLibrary(s.signer));
    }
}

// The anchor is the certificate itself, byte for byte: another certificate
// of the same subject and key (self-ee-again.pem, with self-ee.pem in the
// directory) is no anchor, and self-ee.pem may not issue it.
TEST_F(TrustAnchors, AnAnchorIsTheCertificateItselfNotItsNameAndKey) {
    const Set s = {"the same name and key, another certificate", "self-ee", "self-ee.pem", false, "self-ee-again",
                   Record::Signer, false, false, VANTOR_STATUS_SIGNATURE_VALID, VANTOR_STATUS_CA_FOUND, 2,
                   "passed over as issuer of \"2.5.4.10=Anchor Test,2.5.4.3=Self EE\": its keyUsage does not allow "
                   "keyCertSign"};
    expectSet(s, file("self-ee-again.p7m"));
    expectSet(s, signWithLibrary("self-ee-again"));
}

// The signing-time certificate check takes the same anchor rule: a signer
// the CA directory holds passes it as a signer under a sound issuer does,
// and another certificate of that name and key is refused.
TEST_F(TrustAnchors, SigningCheckTakesTheAnchorRule) {
    auto signChecked = [](const std::string& dir, const std::string& signer) {
        api().cleanup();
        EXPECT_EQ(0u, api().set_string(VANTOR_OPT_CACERT_DIR, file("dir/" + dir).c_str()));
        return sign(signer, file(signer + ".checked.p7m"), true);
    };
    const uint32_t issued = signChecked("kcs-root", "kcs-ee");
    EXPECT_NE(issued, VANTOR_ERROR_ISSUER_NOT_FOUND);
    EXPECT_NE(issued, VANTOR_ERROR_CERT_SIGNATURE);
    EXPECT_EQ(signChecked("self-ee", "self-ee"), issued);
    EXPECT_EQ(signChecked("self-ee", "self-ee-again"), VANTOR_ERROR_ISSUER_NOT_FOUND);
}

}  // namespace
