// Checks a signature verifier owes, through libvantor.so loaded as a host
// loads it: a time-stamp token counts only with eContentType id-ct-TSTInfo
// and a TSA certificate reserved for time stamping (RFC 3161 §2.3); a
// signingCertificate(V2) attribute that names another certificate than the
// one used refuses the signature (RFC 5035 §5.4), for signers,
// countersigners and tokens alike; the content-type bit only when the
// contentType attribute equals the eContentType (RFC 5652 §11.1); the
// signature only when its signatureAlgorithm labels RSA PKCS#1 v1.5.
// Fixtures: openssl, re-signed by tests/tools/resign_signer.py and
// countersigned by tests/tools/make_countersig.py.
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
const char* const kSha256WithRsa = "1.2.840.113549.1.1.11";

// signatureAlgorithm labels of a SignerInfo whose signature is RSA PKCS#1
// v1.5 over SHA-256.
struct SignatureLabel {
    std::string oid;
    const char* what;
    bool accepted;
};
const SignatureLabel kSignatureLabels[] = {
    {"1.2.840.113549.1.1.1", "rsaEncryption", true},
    {"1.2.840.113549.1.1.11", "sha256WithRSAEncryption", true},
    {"1.2.840.113549.1.1.5", "sha1WithRSAEncryption (the digest is the DigestInfo's)", true},
    {"1.2.840.113549.1.1.13", "sha512WithRSAEncryption", true},
    {"1.2.840.113549.1.1.10", "RSASSA-PSS", false},
    {"1.2.840.10045.4.3.2", "ecdsa-with-SHA256", false},
    {"1.2.840.10045.2.1", "id-ecPublicKey", false},
    {"1.2.840.10045.3.1.7", "the curve prime256v1", false},
    {"2.16.840.1.101.3.4.3.2", "dsa-with-sha256", false},
    {"1.2.840.10040.4.3", "dsa-with-sha1", false},
};

struct SoVerification {
    VerifyResult result{};
    uint32_t code = 0;

    SoVerification(const std::string& input, int type, const std::string& report = "") {
        vt::Api& a = vt::api();
        VerifyContext* ctx = a.verify_init();
        a.verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        a.verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        if (!report.empty()) a.verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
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
    uint32_t countersignerStatus() const {
        if (!result.signerList || result.signerList->count < 1) return 0xDEADBEEF;
        const SignerRecord& r = result.signerList->records[0];
        return r.counterSignerCount == 1 ? r.counterSigners[0].status : 0xDEADBEEF;
    }
};

class VerifierChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        vt::writeFile(file("content.txt"), "content the checks are about\n");
        const std::string tools = std::string(VANTOR_TOOLS_DIR);
        const std::string countersign = "python3 " + shq(tools + "/make_countersig.py");
        const std::string tsaKey = shq(pki->key("tsa")), plainKey = shq(pki->key("plain"));
        auto cert = [](const std::string& name) { return shq(pki->cert(name)); };
        // Re-signed variants, one line each, made by one resign_signer.py run.
        std::string batch =
            // tokens: re-signed variants of one by openssl ts
            "good.tst control.tst " + tsaKey + "\n" +
            "good.tst noeku.tst " + tsaKey + " --signer-cert " + cert("tsa-noeku") + "\n" +
            "good.tst ekunc.tst " + tsaKey + " --signer-cert " + cert("tsa-ekunc") + "\n" +
            "good.tst ekumulti.tst " + tsaKey + " --signer-cert " + cert("tsa-ekumulti") + "\n" +
            "good.tst data.tst " + tsaKey + " --econtent-type " + kIdData + "\n" +
            "good.tst ctattr.tst " + tsaKey + " --content-type " + kIdData + "\n" +
            "good.tst ess.tst " + tsaKey + " --ess-cert " + cert("qualified") + "\n" +
            // envelopes: re-signed variants of one by openssl cms -sign -cades
            "cades.p7m control.p7m " + plainKey + "\n" +
            "cades.p7m ess.p7m " + plainKey + " --ess-cert " + cert("qualified") + "\n" +
            "cades.p7m essissuer.p7m " + plainKey + " --ess-issuer-cert " + cert("qualified") + "\n" +
            "cades.p7m ctattr.p7m " + plainKey + " --content-type " + kIdSignedData + "\n" +
            "cades.p7m econtent.p7m " + plainKey + " --econtent-type " + kIdTSTInfo +
            " --content-type " + kIdData + "\n" +
            // plain and gentime: one key certified twice by one CA. An
            // envelope signed under plain whose certificate and sid are
            // swapped for gentime; and the honest one under gentime.
            "cades.p7m recert.p7m " + plainKey + " --signer-cert " + cert("gentime") + "\n" +
            "cades.p7m swapped.p7m " + plainKey + " --signer-cert " + cert("gentime") + " --ess-cert " +
            cert("plain") + "\n" +
            // SHA-1: openssl -cades writes a v1 signingCertificate
            "cades1.p7m swapped1.p7m " + plainKey + " --signer-cert " + cert("gentime") + " --ess-cert " +
            cert("plain") + "\n" +
            // the digestAlgorithm written as a signature OID
            "cades.p7m digestlabel.p7m " + plainKey + " --digest-algorithm " + kSha256WithRsa + "\n" +
            // SHA-384 and SHA-512 certHashes, issuerSerial kept or left out
            "cades.p7m ess512.p7m " + plainKey + " --ess-hash sha512\n" +
            "cades.p7m ess384.p7m " + plainKey + " --ess-hash sha384 --ess-no-issuer-serial\n" +
            "cades.p7m ess512other.p7m " + plainKey + " --ess-hash sha512 --ess-cert " +
            cert("qualified") + "\n" +
            "cades.p7m swapped384.p7m " + plainKey + " --signer-cert " + cert("gentime") + " --ess-cert " +
            cert("plain") + " --ess-hash sha384 --ess-no-issuer-serial\n" +
            "cades.p7m swapped512.p7m " + plainKey + " --signer-cert " + cert("gentime") + " --ess-cert " +
            cert("plain") + " --ess-hash sha512 --ess-no-issuer-serial\n" +
            // sid by subjectKeyIdentifier: gentime (same key, same SKI) put
            // before the signer's certificate
            "keyid.p7m keyid-reordered.p7m " + plainKey + " --prepend-cert " + cert("gentime") + "\n";
        for (const auto& label : kSignatureLabels)
            batch += "cades.p7m label-" + label.oid + ".p7m " + plainKey + " --signature-algorithm " +
                     label.oid + "\n";
        vt::writeFile(file("resign.batch"), batch);
        std::string script = "set -e; cd " + shq(dir->path()) + "\n" +
            "openssl ts -query -data content.txt -sha256 -cert -out c.tsq\n"
            "openssl ts -reply -config " + shq(pki->path("tsa/tsa.cnf")) +
            " -section tsa_signer -queryfile c.tsq -token_out -out good.tst 2>/dev/null\n" +
            "openssl cms -sign -binary -cades -md sha256 -nodetach -outform DER -in content.txt -signer " +
            cert("plain") + " -inkey " + plainKey + " -out cades.p7m\n" +
            "openssl cms -sign -binary -cades -md sha1 -nodetach -outform DER -in content.txt -signer " +
            cert("plain") + " -inkey " + plainKey + " -out cades1.p7m\n" +
            "openssl cms -sign -binary -cades -keyid -md sha256 -nodetach -outform DER -in content.txt -signer " +
            cert("plain") + " -inkey " + plainKey + " -out keyid.p7m\n" +
            "python3 " + shq(tools + "/resign_signer.py") + " --batch resign.batch\n" +
            // countersigned under gentime, the attribute naming gentime or plain
            countersign + " cades.p7m cs-own.p7m " + cert("gentime") + " " + plainKey + " --add-cert --ess-cert " +
            cert("gentime") + "\n" +
            countersign + " cades.p7m cs-other.p7m " + cert("gentime") + " " + plainKey +
            " --add-cert --ess-cert " + cert("plain") + "\n";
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

    // cades: openssl also checks the ESS signingCertificate(V2), issuerSerial
    // included.
    static bool opensslCadesAccepts(const std::string& name, bool cades = true) {
        return vt::run(std::string("openssl cms -verify ") + (cades ? "-cades " : "") +
                       "-binary -inform DER -purpose any -in " + shq(file(name)) + " -CAfile " +
                       shq(pki->chainPem()) + " -out /dev/null >/dev/null 2>&1") == 0;
    }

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
    const uint32_t otherCertificate = VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE | VANTOR_STATUS_SIGNATURE_VALID;
    struct Case {
        const char* what;
        const char* file;
        uint32_t clear;
        uint32_t set;
        Oracle oracle;
    } cases[] = {
        {"made by openssl ts", "good.tst", 0, 0, AGREES},
        {"re-signed unchanged", "control.tst", 0, 0, AGREES},
        {"TSA certificate without extendedKeyUsage", "noeku.tst", VANTOR_STATUS_SIGNATURE_VALID, 0, AGREES},
        {"timeStamping not critical", "ekunc.tst", VANTOR_STATUS_SIGNATURE_VALID, 0, AGREES},
        {"timeStamping beside another purpose", "ekumulti.tst", VANTOR_STATUS_SIGNATURE_VALID, 0, AGREES},
        {"eContentType id-data", "data.tst", VANTOR_STATUS_SIGNATURE_VALID, 0, AGREES},
        // The contentType attribute is not the eContentType: the token's
        // signature and content are right, the attribute is not.
        {"contentType attribute id-data", "ctattr.tst", VANTOR_STATUS_ATTR_CONTENT_TYPE, 0, NOT_JUDGED},
        // The ESS attribute binds the token to another certificate: refused.
        {"ESS hash of another certificate", "ess.tst", otherCertificate, VANTOR_STATUS_SIGNING_CERT_MISMATCH, AGREES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoVerification v(file(c.file), VANTOR_FILETYPE_TST);
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.tokenStatus(), (valid & ~c.clear) | c.set) << std::hex << v.tokenStatus();
        if (c.oracle == AGREES) {
            EXPECT_EQ(opensslTsAccepts(c.file), (v.tokenStatus() & VANTOR_STATUS_SIGNATURE_VALID) != 0);
        }
    }
}

// CMS signers and countersigners: the signing-certificate and content-type
// bits say what the attributes really bind; an attribute whose certHash
// (SHA-1 to SHA-512) names another certificate refuses the signature, and
// `openssl cms -verify -cades` agrees wherever it judges (it does not verify
// countersignatures). An issuerSerial naming another certificate beside a
// matching certHash is a warning only (EU validation policy: the digest
// decides); openssl -cades refuses that one, plain openssl cms -verify
// accepts it.
TEST_F(VerifierChecks, SignerAttributes) {
    const uint32_t attributes =
        VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST | VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
    const uint32_t otherCertificate = VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE | VANTOR_STATUS_SIGNATURE_VALID;
    enum Whose { SIGNER, COUNTERSIGNER };
    struct Case {
        const char* what;
        const char* file;
        const char* control;  // the same signer, honestly made
        Whose whose;
        uint32_t clear;
        uint32_t set;
        bool opensslCadesJudges = true;
    } cases[] = {
        {"re-signed unchanged", "control.p7m", "cades.p7m", SIGNER, 0, 0},
        {"re-certified: key and attribute under the second certificate", "recert.p7m", "cades.p7m", SIGNER, 0, 0},
        {"certificate and sid swapped for the key's second certificate", "swapped.p7m", "recert.p7m", SIGNER,
         otherCertificate, VANTOR_STATUS_SIGNING_CERT_MISMATCH},
        // v1 signingCertificate with its SHA-1 certHash: 0x800 is the v2
        // attribute's, so only the signature bit tells.
        {"SHA-1, v1 attribute, swapped", "swapped1.p7m", "cades1.p7m", SIGNER, VANTOR_STATUS_SIGNATURE_VALID,
         VANTOR_STATUS_SIGNING_CERT_MISMATCH},
        {"ESS hash and issuerSerial of another certificate", "ess.p7m", "cades.p7m", SIGNER, otherCertificate,
         VANTOR_STATUS_SIGNING_CERT_MISMATCH},
        {"ESS issuerSerial of another certificate", "essissuer.p7m", "cades.p7m", SIGNER, 0,
         VANTOR_STATUS_ISSUER_SERIAL_MISMATCH, false},
        {"SHA-512 certHash of the certificate used", "ess512.p7m", "cades.p7m", SIGNER, 0, 0},
        {"SHA-384 certHash of the certificate used, no issuerSerial", "ess384.p7m", "cades.p7m", SIGNER, 0, 0},
        {"SHA-512 certHash and issuerSerial of another certificate", "ess512other.p7m", "cades.p7m", SIGNER,
         otherCertificate, VANTOR_STATUS_SIGNING_CERT_MISMATCH},
        {"SHA-384 certHash alone, swapped", "swapped384.p7m", "recert.p7m", SIGNER, otherCertificate,
         VANTOR_STATUS_SIGNING_CERT_MISMATCH},
        {"SHA-512 certHash alone, swapped", "swapped512.p7m", "recert.p7m", SIGNER, otherCertificate,
         VANTOR_STATUS_SIGNING_CERT_MISMATCH},
        // openssl -cades takes the first certificate of that keyIdentifier
        // and then finds no ESS match; plain openssl cms -verify accepts.
        {"sid by keyIdentifier, the key's other certificate first in the set", "keyid-reordered.p7m", "keyid.p7m",
         SIGNER, 0, 0, false},
        {"contentType attribute id-signedData over id-data", "ctattr.p7m", "cades.p7m", SIGNER,
         VANTOR_STATUS_ATTR_CONTENT_TYPE, 0},
        {"eContentType id-ct-TSTInfo, contentType attribute id-data", "econtent.p7m", "cades.p7m", SIGNER,
         VANTOR_STATUS_ATTR_CONTENT_TYPE, 0},
        {"countersigner's attribute names another certificate", "cs-other.p7m", "cs-own.p7m", COUNTERSIGNER,
         otherCertificate, VANTOR_STATUS_SIGNING_CERT_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SoVerification control(file(c.control), VANTOR_FILETYPE_P7M);
        SoVerification v(file(c.file), VANTOR_FILETYPE_P7M);
        ASSERT_EQ(control.code, 0u);
        ASSERT_EQ(v.code, 0u);
        const uint32_t valid = c.whose == SIGNER ? control.signerStatus() : control.countersignerStatus();
        const uint32_t status = c.whose == SIGNER ? v.signerStatus() : v.countersignerStatus();
        const uint32_t expectedValid = VANTOR_STATUS_ATTR_MESSAGE_DIGEST | VANTOR_STATUS_SIGNATURE_VALID;
        ASSERT_EQ(valid & expectedValid, expectedValid) << std::hex << valid;
        EXPECT_EQ(valid & VANTOR_STATUS_SIGNING_CERT_MISMATCH, 0u);
        EXPECT_EQ(status, (valid & ~c.clear) | c.set) << std::hex << status;
        if (c.whose == SIGNER) {
            EXPECT_EQ(opensslCadesAccepts(c.file, c.opensslCadesJudges),
                      (status & VANTOR_STATUS_SIGNATURE_VALID) != 0);
        }
    }
    SoVerification cades(file("cades.p7m"), VANTOR_FILETYPE_P7M);
    EXPECT_EQ(cades.signerStatus() & attributes, attributes) << std::hex << cades.signerStatus();
}

// The report names the substitution as the reason and does not call the
// signature CAdES-compliant; the honest envelope under the same
// certificate is. An issuerSerial naming another certificate beside the
// right certHash leaves it so, with a report warning and a warning line in
// the log.
TEST_F(VerifierChecks, ReportNamesTheSubstitution) {
    const std::string reason = "<errorMessage>Signing certificate attribute names another certificate</errorMessage>";
    const std::string warning =
        "<warningMessage>The signing certificate reference names another issuer and serial number</warningMessage>";
    const std::string warningLine = ", 2, 0, essCertIdReference, signing-certificate reference: the certificate "
                                    "digest matches, but the issuer and serial number name another certificate";
    struct Case {
        const char* file;
        bool substituted;
        bool warned;
    } cases[] = {{"recert.p7m", false, false}, {"swapped.p7m", true, false}, {"essissuer.p7m", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string report = file(std::string(c.file) + ".report.xml");
        const std::string log = file(std::string(c.file) + ".log");
        vt::api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        vt::api().set_int(VANTOR_OPT_LOGLEVEL, 2);
        SoVerification v(file(c.file), VANTOR_FILETYPE_P7M, report);
        vt::api().set_string(VANTOR_OPT_LOGFILE, "");
        vt::api().set_int(VANTOR_OPT_LOGLEVEL, 1);
        ASSERT_EQ(v.code, 0u);
        const std::string xml = vt::readFile(report);
        EXPECT_EQ(xml.find(reason) != std::string::npos, c.substituted) << xml;
        EXPECT_EQ(xml.find(warning) != std::string::npos, c.warned) << xml;
        EXPECT_NE(xml.find(c.substituted ? "cadesCompliant=\"false\"" : "cadesCompliant=\"true\""), std::string::npos)
            << xml;
        const std::string lines = vt::fileExists(log) ? vt::readFile(log) : std::string();
        EXPECT_EQ(lines.find(warningLine) != std::string::npos, c.warned) << lines;
    }
}

// The signatureAlgorithm of a SignerInfo must label RSA PKCS#1 v1.5, the
// scheme the signature is checked by; any other label loses the signature
// bit, and nothing else, and openssl judges each alike. A digestAlgorithm
// written as sha256WithRSAEncryption (as some PDF signers do) is read as
// SHA-256.
TEST_F(VerifierChecks, SignatureAlgorithmLabels) {
    SoVerification control(file("cades.p7m"), VANTOR_FILETYPE_P7M);
    const uint32_t valid = control.signerStatus();
    ASSERT_NE(valid & VANTOR_STATUS_SIGNATURE_VALID, 0u) << std::hex << valid;
    for (const SignatureLabel& label : kSignatureLabels) {
        SCOPED_TRACE(label.what);
        const std::string name = "label-" + label.oid + ".p7m";
        vt::writeFile(file("label.log"), "");
        vt::api().set_string(VANTOR_OPT_LOGFILE, file("label.log").c_str());
        SoVerification v(file(name), VANTOR_FILETYPE_P7M);
        vt::api().set_string(VANTOR_OPT_LOGFILE, "");
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.signerStatus(), label.accepted ? valid : valid & ~VANTOR_STATUS_SIGNATURE_VALID)
            << std::hex << v.signerStatus();
        EXPECT_EQ(opensslCadesAccepts(name), label.accepted);
        // The refusal is logged at the default (error) level, naming the
        // label.
        EXPECT_EQ(vt::readFile(file("label.log"))
                          .find("signature algorithm " + label.oid + " is not supported (RSA PKCS#1 v1.5 only)") !=
                      std::string::npos,
                  !label.accepted);
    }
    SoVerification digestLabel(file("digestlabel.p7m"), VANTOR_FILETYPE_P7M);
    EXPECT_EQ(digestLabel.signerStatus(), valid) << std::hex << digestLabel.signerStatus();
    EXPECT_TRUE(opensslCadesAccepts("digestlabel.p7m"));
}

}  // namespace
