// Object identifiers from outside, read through libvantor.so as a host loads
// it. An arc of any length costs time linear in its size: one of up to 1024
// bits is written in decimal, a longer one as "…" (fixtures with megabyte
// arcs, far beyond what digit-by-digit division finishes, made by
// tests/tools/make_long_arc.py). A SignerInfo whose digestAlgorithm is not
// the digest its signature value names (one the library does not compute
// among them) is not valid, as openssl judges it.
#include <gtest/gtest.h>

#include <string>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;
using vt::shq;

const std::string kEllipsis = "\xE2\x80\xA6";
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";

class LongOids : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        const std::string tool = "python3 " + shq(std::string(VANTOR_TOOLS_DIR) + "/make_long_arc.py");
        const std::string q = shq(pki->cert("qualified")), qk = shq(pki->key("qualified"));
        const std::string caKey = shq(pki->path("keys/subca.key"));
        std::string script = "set -e; cd " + shq(dir->path()) + "\nprintf 'long arcs\\n' > content.txt\n";
        // NAME.pem (qualified with one more extension or subject RDN whose
        // type has a long arc, re-signed by subca) and NAME.p7m signed with it.
        const struct {
            const char* name;
            const char* place;
            const char* octets;
        } certs[] = {{"ext146", "--extension", "146"},
                     {"ext1m", "--extension", "1048576"},
                     {"subject512k", "--subject", "524288"}};
        for (const auto& c : certs)
            script += tool + " cert " + q + " " + caKey + " " + c.name + ".pem " + c.place + " " + c.octets + "\n" +
                      "openssl cms -sign -binary -md sha256 -nodetach -in content.txt -outform DER -signer " + c.name +
                      ".pem -inkey " + qk + " -out " + c.name + ".p7m\n";
        script += "openssl cms -sign -binary -md sha256 -nodetach -in content.txt -outform DER -signer " + q +
                  " -inkey " + qk + " -out signed.p7m\n" + "python3 " +
                  shq(std::string(VANTOR_TOOLS_DIR) + "/make_countersig.py") + " signed.p7m countersigned.p7m " + q +
                  " " + qk + "\n" + "openssl ts -query -data content.txt -sha256 -cert -out content.tsq\n" +
                  "openssl ts -reply -config " + shq(pki->path("tsa/tsa.cnf")) +
                  " -section tsa_signer -queryfile content.tsq -token_out -out content.tst 2>/dev/null\n";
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
    }

    static std::string file(const std::string& name) { return dir->file(name); }

    // openssl's verdict on the signature of a .p7m (the chain to the test
    // root included).
    static bool opensslAccepts(const std::string& p7m) {
        return vt::run("openssl cms -verify -binary -inform DER -in " + shq(p7m) + " -CAfile " +
                       shq(pki->chainPem()) + " -out /dev/null >/dev/null 2>&1") == 0;
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};
vt::TestPki* LongOids::pki = nullptr;
vt::TempDir* LongOids::dir = nullptr;

// An extension OID and a name attribute type with long arcs: the record
// texts carry the arc in decimal up to 1024 bits and "…" beyond; the
// signature itself stays valid, as openssl says, and the report is written.
TEST_F(LongOids, CertificateArcsReadInBoundedTime) {
    std::string arc1022;  // 146 octets of base-128 digits, all bits set
    ASSERT_EQ(vt::run("python3 -c 'print(2**1022 - 1)'", &arc1022), 0);
    arc1022.erase(arc1022.find_last_not_of('\n') + 1);
    const struct {
        const char* file;
        std::string lastExtension;  // "" when unchanged
        std::string subjectEnd;     // "" when unchanged
    } cases[] = {
        {"ext146.p7m", "1.2." + arc1022 + ":0500", ""},
        {"ext1m.p7m", "1.2." + kEllipsis + ":0500", ""},
        {"subject512k.p7m", "", ",1.2." + kEllipsis + "=long arc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(opensslAccepts(file(c.file)));
        vt::SoVerification v(file(c.file), VANTOR_FILETYPE_P7M, "", file("report.xml"));
        ASSERT_EQ(v.code, 0u);
        ASSERT_EQ(v.count(), 1);
        const SignerRecord& r = v.rec(0);
        EXPECT_EQ(r.status & VANTOR_STATUS_SIGNATURE_VALID, VANTOR_STATUS_SIGNATURE_VALID) << std::hex << r.status;
        ASSERT_GT(r.extensionCount, 0);
        const std::string last = r.extensions[r.extensionCount - 1];
        const std::string subject = r.subject;
        if (!c.lastExtension.empty()) {
            EXPECT_EQ(last, c.lastExtension);
        }
        if (!c.subjectEnd.empty()) {
            ASSERT_GE(subject.size(), c.subjectEnd.size());
            EXPECT_EQ(subject.substr(subject.size() - c.subjectEnd.size()), c.subjectEnd);
        }
        // The report is well-formed XML and names the signer.
        EXPECT_EQ(vt::run("python3 -c 'import sys, xml.etree.ElementTree as t; t.parse(sys.argv[1])' " +
                          shq(file("report.xml"))),
                  0);
        if (!c.subjectEnd.empty()) {
            EXPECT_NE(v.report.find("long arc"), std::string::npos);
        }
    }
}

// The digestAlgorithm of a signer, a countersigner and a time-stamp token's
// signer, replaced after signing (it is not signed): only the digest the
// signature value names leaves the signature valid. openssl judges the
// envelope and the token; it does not check countersignatures.
TEST_F(LongOids, DigestAlgorithmMustBeTheSignaturesDigest) {
    const std::string megabyteArc = "1.2." + kEllipsis;
    const struct {
        const char* input;
        const char* replacement;  // make_long_arc.py digest option; "" keeps the file
        const char* at;           // the SignerInfo changed
        bool valid;
        std::string dotted;  // the record's digestAlgorithm; "" not looked at
    } cases[] = {
        {"signed.p7m", "", "signer", true, kSha256},
        {"signed.p7m", "--oid 1.3.14.3.2.26", "signer", false, "1.3.14.3.2.26"},
        {"signed.p7m", "--oid 2.16.840.1.101.3.4.2.3", "signer", false, "2.16.840.1.101.3.4.2.3"},
        {"signed.p7m", "--oid 1.2.3.4", "signer", false, "1.2.3.4"},
        // sha256WithRSAEncryption reads as SHA-256, sha1WithRSAEncryption
        // as SHA-1 (openssl reads them alike).
        {"signed.p7m", "--oid 1.2.840.113549.1.1.11", "signer", true, "1.2.840.113549.1.1.11"},
        {"signed.p7m", "--oid 1.2.840.113549.1.1.5", "signer", false, "1.2.840.113549.1.1.5"},
        {"signed.p7m", "--octets 1048576", "signer", false, megabyteArc},
        {"countersigned.p7m", "", "countersigner", true, kSha256},
        {"countersigned.p7m", "--oid 1.2.3.4", "countersigner", false, "1.2.3.4"},
        {"countersigned.p7m", "--octets 1048576", "countersigner", false, megabyteArc},
        {"content.tst", "", "token", true, ""},
        {"content.tst", "--oid 1.2.3.4", "token", false, ""},
        {"content.tst", "--oid 1.3.14.3.2.26", "token", false, ""},
        {"content.tst", "--octets 1048576", "token", false, ""},
    };
    for (const auto& c : cases) {
        const std::string at = c.at;
        SCOPED_TRACE(std::string(c.input) + " " + c.replacement + " at " + at);
        std::string input = file(c.input);
        if (c.replacement[0] != '\0') {
            input = file("changed-" + std::string(c.input));
            ASSERT_EQ(vt::run("python3 " + shq(std::string(VANTOR_TOOLS_DIR) + "/make_long_arc.py") + " digest " +
                              shq(file(c.input)) + " " + shq(input) + " " + c.replacement + " --at " +
                              (at == "token" ? "signer" : at)),
                      0);
        }
        const bool token = at == "token";
        vt::SoVerification v(input, token ? VANTOR_FILETYPE_TST : VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u);
        uint32_t status = 0;
        std::string dotted;
        if (token) {
            ASSERT_NE(v.result.timeStampInfo, nullptr);
            status = v.result.timeStampInfo->status;
        } else {
            ASSERT_EQ(v.count(), 1);
            const SignerRecord* r = &v.rec(0);
            // The envelope's own signer stays valid under a changed countersigner.
            if (at == "countersigner") {
                EXPECT_EQ(r->status & VANTOR_STATUS_SIGNATURE_VALID, VANTOR_STATUS_SIGNATURE_VALID);
                ASSERT_EQ(r->counterSignerCount, 1);
                r = &r->counterSigners[0];
            }
            status = r->status;
            dotted = r->digestAlgorithm;
        }
        EXPECT_EQ((status & VANTOR_STATUS_SIGNATURE_VALID) != 0, c.valid) << std::hex << status;
        if (!c.dotted.empty()) {
            EXPECT_EQ(dotted, c.dotted);
        }
        if (at == "signer") {
            EXPECT_EQ(opensslAccepts(input), c.valid);
        }
        if (token) {
            EXPECT_EQ(vt::run("openssl ts -verify -token_in -in " + shq(input) + " -data " + shq(file("content.txt")) +
                              " -CAfile " + shq(pki->chainPem()) + " -untrusted " + shq(pki->tsaCert()) +
                              " >/dev/null 2>&1") == 0,
                      c.valid);
        }
    }
}

}  // namespace
