// What a CMS or time-stamp verdict may rest on, through libvantor.so as a
// host loads it, judged beside openssl:
// - only a CA certificate of the CA directory issues (RFC 5280 §4.2.1.9,
//   §4.2.1.3), as `openssl cms -verify -partial_chain` decides;
// - a hash-protected .tsd is stamped over its DER MetaData followed by its
//   content (RFC 5544 §2);
// - the content file the host names is the content verified, as `openssl
//   cms -verify -content` verifies it;
// - a TimeStampResp holds a time stamp only when granted (RFC 3161 §2.4.2);
//   a countersignature without its certificate, and an unsigned attribute
//   nobody reads, leave the signer's own verdict alone.
// Inputs are made by openssl and tests/tools (make_tsd.py, make_countersig.py,
// make_m7m.py, derlite.py).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

constexpr uint32_t kSignedAndTrusted = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CA_FOUND |
                                       VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_CERT_VALID;
constexpr uint32_t kIssuerBits = VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK;

// The record a row judges.
enum class Record { Signer, Countersigner, TimeStamp, None };

// One verification: its input, the file of the signed content the host
// names (option 16), the code, the record's bits that must be set and those
// that must not, the words of a log line at a level (1 error, 2 warning;
// 0: none, and no error line at all), and the words the report holds.
struct Row {
    const char* name;
    std::string input;
    int type;
    std::string plain;
    uint32_t code;
    Record record;
    uint32_t has, lacks;
    int level;
    std::string line;
    std::string report;
};

class CmsTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        work = new vt::TempDir();
        const std::string tools = std::string(VANTOR_TOOLS_DIR);
        const std::string py = "/usr/bin/python3 ";
        const std::string root = vt::shq(pki->rootCert()), rootKey = vt::shq(pki->key("root"));
        const std::string q = vt::shq(pki->cert("qualified")), qk = vt::shq(pki->key("qualified"));
        const std::string reply =
            "openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) + " -section tsa_signer";
        const std::string script =
            "set -e; cd " + vt::shq(work->path()) + "\n"
            "printf 'the signed content\\n' > content.txt\n"
            "printf 'another content\\n' > other.txt\n"
            // Point 1: a CA directory holding the root, an end-entity
            // certificate (plain: CA:FALSE, digitalSignature), a CA:TRUE
            // certificate whose keyUsage lacks keyCertSign and a sound CA;
            // a signer certificate under each one's key.
            "mkdir -p cadir; cp " + vt::shq(pki->caDir()) + "/* cadir/; cp " + vt::shq(pki->cert("plain")) +
            " cadir/ee.pem\n"
            "printf '[ku]\\nbasicConstraints=critical,CA:TRUE\\nkeyUsage=critical,digitalSignature\\n"
            "[ca]\\nbasicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign,cRLSign\\n"
            "[ee]\\nbasicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature,nonRepudiation\\n'"
            " > ext.cnf\n"
            "mkca() {\n"
            "  openssl req -new -key " + vt::shq(pki->key("subca")) + " -subj \"/O=Trust Test/CN=$1 issuer\""
            " -out $1.csr\n"
            "  openssl x509 -req -in $1.csr -CA " + root + " -CAkey " + rootKey + " -set_serial $2 -days 30"
            " -sha256 -extfile ext.cnf -extensions $1 -out cadir/$1.pem 2>/dev/null\n"
            "}\n"
            "mkca ku 0x71; mkca ca 0x72\n"
            "openssl req -new -key " + qk + " -subj '/O=Trust Test/CN=Minted Signer' -out minted.csr\n"
            "mint() {\n"
            "  openssl x509 -req -in minted.csr -CA cadir/$1.pem -CAkey \"$2\" -set_serial $3 -days 30"
            " -sha256 -extfile ext.cnf -extensions ee -out by-$1.pem 2>/dev/null\n"
            "  openssl cms -sign -binary -nodetach -outform DER -md sha256 -in content.txt -signer by-$1.pem"
            " -inkey " + qk + " -out by-$1.p7m\n"
            "  cp cadir/$1.pem anchor-$1.pem\n"
            "}\n"
            "mint ee " + vt::shq(pki->key("plain")) + " 0x51; mint ku " + vt::shq(pki->key("subca")) +
            " 0x52; mint ca " + vt::shq(pki->key("subca")) + " 0x53\n"
            // Point 2: a .tsd whose MetaData is hash-protected, stamped as
            // RFC 5544 says (MetaData then content) and over the content
            // alone.
            "tsd() { " + py + vt::shq(tools + "/make_tsd.py") + " \"$@\"; }\n"
            "tsd unused --token - --content content.txt --meta-file evil.exe --hash-protected"
            " --metadata-out meta.der\n"
            "cat meta.der content.txt > protected.bin\n"
            "for f in protected.bin content.txt; do\n"
            "  openssl ts -query -data $f -sha256 -cert -out $f.tsq 2>/dev/null\n  " +
            reply + " -queryfile $f.tsq -token_out -out $f.tst 2>/dev/null\n"
            "done\n"
            "tsd rfc.tsd --token protected.bin.tst --content content.txt --meta-file evil.exe --hash-protected\n"
            "tsd contentonly.tsd --token content.txt.tst --content content.txt --meta-file evil.exe"
            " --hash-protected\n"
            "tsd plain.tsd --token content.txt.tst --content content.txt --meta-file evil.exe\n"
            // Points 3 and 4: an attached envelope, its time-stamp replies
            // (granted, grantedWithMods, rejection with and without a token)
            // and the .m7m messages carrying them.
            "openssl cms -sign -binary -nodetach -outform DER -md sha256 -in content.txt -signer " + q +
            " -inkey " + qk + " -out signed.p7m\n"
            "openssl ts -query -data signed.p7m -sha256 -cert -out env.tsq 2>/dev/null\n" + reply +
            " -queryfile env.tsq -out granted.tsr 2>/dev/null\n"
            "derlite() { " + py + vt::shq(tools + "/derlite.py") + " \"$@\"; }\n"
            "derlite tsresp 1 mods.tsr granted.tsr\n"
            "derlite tsresp 2 rejected-token.tsr granted.tsr 'refused by policy'\n"
            "derlite tsresp 2 rejected.tsr - 'unknown policy'\n"
            "m7m() { " + py + vt::shq(tools + "/make_m7m.py") + " \"$@\"; }\n"
            "m7m signed.m7m --envelope signed.p7m --reply granted.tsr\n"
            "m7m rejected.m7m --envelope signed.p7m --reply rejected-token.tsr\n"
            "cs() { " + py + vt::shq(tools + "/make_countersig.py") + " \"$@\"; }\n"
            "cs signed.p7m countersigned.p7m " + vt::shq(pki->cert("plain")) + " " + vt::shq(pki->key("plain")) +
            "\n"
            "cs signed.p7m deep.p7m --nested 200\n"
            "cs signed.p7m deep-ber.p7m --nested 200 --indefinite\n";
        std::string made;
        ASSERT_EQ(vt::run(script + " 2>&1", &made), 0) << made;
        api().cleanup();
        ASSERT_EQ(0u, api().set_string(VANTOR_OPT_CACERT_DIR, file("cadir").c_str()));
    }
    static void TearDownTestSuite() {
        api().cleanup();
        delete work;
        work = nullptr;
        delete pki;
        pki = nullptr;
    }

    static std::string file(const std::string& name) { return work->file(name); }

    // openssl's verdict on an envelope, trusting the anchors of a file
    // (-partial_chain: a certificate of it ends the chain).
    static int opensslCms(const std::string& envelope, const std::string& anchors, const std::string& extra,
                          std::string* out) {
        return vt::run("openssl cms -verify -binary -inform DER -purpose any -partial_chain -CAfile " + vt::shq(anchors) +
                           " -in " + vt::shq(envelope) + " " + extra + " -out /dev/null 2>&1",
                       out);
    }

    void expectRows(const std::vector<Row>& rows) {
        const std::string log = file("vantor.log"), reportFile = file("report.xml");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::unique_ptr<vt::SoVerification> v =
                vt::loggedVerification(log, row.input, row.type, row.plain, reportFile);
            EXPECT_EQ(v->code, row.code) << std::hex << v->code;
            const uint32_t* status = nullptr;
            switch (row.record) {
                case Record::Signer:
                    ASSERT_GE(v->count(), 1);
                    status = &v->rec(0).status;
                    break;
                case Record::Countersigner:
                    ASSERT_GE(v->count(), 1);
                    ASSERT_EQ(v->rec(0).counterSignerCount, 1);
                    status = &v->rec(0).counterSigners[0].status;
                    break;
                case Record::TimeStamp:
                    ASSERT_NE(v->result.timeStampInfo, nullptr);
                    status = &v->result.timeStampInfo->status;
                    break;
                case Record::None: break;
            }
            if (status) {
                EXPECT_EQ(*status & row.has, row.has) << std::hex << *status;
                EXPECT_EQ(*status & row.lacks, 0u) << std::hex << *status;
            }
            vt::expectWords(log, v->report, row.level, row.line, row.report);
        }
    }

    static vt::TestPki* pki;
    static vt::TempDir* work;
};

vt::TestPki* CmsTrust::pki = nullptr;
vt::TempDir* CmsTrust::work = nullptr;

// A certificate of the CA directory that may not issue is passed over: the
// signer it "issued" has no CA, as openssl finds no valid chain.
TEST_F(CmsTrust, OnlyACertificateAuthorityIssues) {
    struct Oracle {
        const char* name;
        bool valid;
    } oracles[] = {{"ee", false}, {"ku", false}, {"ca", true}};
    for (const Oracle& o : oracles) {
        std::string out;
        const int rc = opensslCms(file(std::string("by-") + o.name + ".p7m"),
                                  file(std::string("anchor-") + o.name + ".pem"), "", &out);
        EXPECT_EQ(rc == 0, o.valid) << o.name << ": " << out;
        if (!o.valid) EXPECT_NE(out.find("invalid CA certificate"), std::string::npos) << o.name << ": " << out;
    }
    const uint32_t mark = VANTOR_STATUS_SIGNATURE_VALID;
    expectRows({
        {"issued by an end-entity certificate", file("by-ee.p7m"), VANTOR_FILETYPE_P7M, "", 0, Record::Signer, mark,
         kIssuerBits, 2,
         "CA directory certificate \"2.5.4.6=XX,2.5.4.10=Vantor Test PKI,2.5.4.3=Plain Signer\" (serial 1002)",
         "CA Certificate not found"},
        {"end-entity certificate: why", file("by-ee.p7m"), VANTOR_FILETYPE_P7M, "", 0, Record::Signer, mark,
         kIssuerBits, 2, "passed over as issuer of \"2.5.4.10=Trust Test,2.5.4.3=Minted Signer\": its keyUsage does not allow keyCertSign",
         "<status>KO</status>"},
        {"issued by a CA certificate without keyCertSign", file("by-ku.p7m"), VANTOR_FILETYPE_P7M, "", 0,
         Record::Signer, mark, kIssuerBits, 2, "its keyUsage does not allow keyCertSign",
         "CA Certificate not found"},
        {"issued by a CA", file("by-ca.p7m"), VANTOR_FILETYPE_P7M, "", 0, Record::Signer, mark | kIssuerBits, 0, 0,
         "", "<status>OK</status>"},
    });
}

// RFC 5544 §2: hashProtected TRUE puts the DER MetaData ahead of the content
// under the time stamp; openssl agrees on what each token covers.
TEST_F(CmsTrust, HashProtectedTimeStampedData) {
    const std::string verify = "openssl ts -verify -token_in -CAfile " + vt::shq(pki->chainPem()) + " -untrusted " +
                               vt::shq(pki->tsaCert());
    EXPECT_EQ(vt::run(verify + " -in " + vt::shq(file("protected.bin.tst")) + " -data " +
                      vt::shq(file("protected.bin")) + " >/dev/null 2>&1"),
              0);
    EXPECT_NE(vt::run(verify + " -in " + vt::shq(file("content.txt.tst")) + " -data " +
                      vt::shq(file("protected.bin")) + " >/dev/null 2>&1"),
              0);
    const uint32_t valid = VANTOR_STATUS_SIGNATURE_VALID;
    expectRows({
        {"stamped as RFC 5544 says", file("rfc.tsd"), VANTOR_FILETYPE_TSD, "", 0, Record::TimeStamp,
         valid | kIssuerBits, 0, 0, "", "<status>OK</status>"},
        {"stamped over the content alone", file("contentonly.tsd"), VANTOR_FILETYPE_TSD, "", 0, Record::TimeStamp,
         kIssuerBits, valid, 1,
         "the time stamp's message imprint is not the digest of the hash-protected MetaData followed by the content",
         "Timestamp signature not valid: the time stamp's message imprint is not the digest of the hash-protected"},
        {"not hash-protected, over the content", file("plain.tsd"), VANTOR_FILETYPE_TSD, "", 0, Record::TimeStamp,
         valid | kIssuerBits, 0, 0, "", "<status>OK</status>"},
    });
}

// Option 16 beside an attached envelope: the named file is what is
// verified, as `openssl cms -verify -content` does.
TEST_F(CmsTrust, TheContentTheHostNamesIsVerified) {
    std::string out;
    EXPECT_NE(opensslCms(file("signed.p7m"), pki->chainPem(), "-content " + vt::shq(file("other.txt")), &out), 0)
        << out;
    EXPECT_EQ(opensslCms(file("signed.p7m"), pki->chainPem(), "-content " + vt::shq(file("content.txt")), &out), 0)
        << out;
    const std::string carries = "carries its own content as well; the signatures are verified over ";
    const std::string mismatch = "the message digest does not match the content";
    expectRows({
        {".p7m over another file", file("signed.p7m"), VANTOR_FILETYPE_P7M, file("other.txt"), 0, Record::Signer,
         kIssuerBits, VANTOR_STATUS_SIGNATURE_VALID, 1, mismatch, "Signature not valid: " + mismatch},
        {".p7m over another file: the warning", file("signed.p7m"), VANTOR_FILETYPE_P7M, file("other.txt"), 0,
         Record::Signer, 0, VANTOR_STATUS_SIGNATURE_VALID, 2, carries + file("other.txt"), ""},
        {".p7m over the same content", file("signed.p7m"), VANTOR_FILETYPE_P7M, file("content.txt"), 0,
         Record::Signer, kSignedAndTrusted, 0, 2, carries + file("content.txt"), "<status>OK</status>"},
        {".m7m over another file", file("signed.m7m"), VANTOR_FILETYPE_M7M, file("other.txt"), 0, Record::Signer,
         kIssuerBits, VANTOR_STATUS_SIGNATURE_VALID, 1, mismatch, "Signature not valid: " + mismatch},
        {".m7m over another file: its time stamp still covers the envelope", file("signed.m7m"),
         VANTOR_FILETYPE_M7M, file("other.txt"), 0, Record::TimeStamp, VANTOR_STATUS_SIGNATURE_VALID, 0, 2,
         carries + file("other.txt"), ""},
        {".m7m without option 16", file("signed.m7m"), VANTOR_FILETYPE_M7M, "", 0, Record::Signer,
         kSignedAndTrusted, 0, 0, "", "<status>OK</status>"},
    });
}

// RFC 3161 §2.4.2 statuses, a countersignature without its certificate and
// an unsigned attribute nobody reads.
TEST_F(CmsTrust, TimeStampAnswersAndUnsignedAttributes) {
    std::string out;
    for (const char* f : {"countersigned.p7m", "deep.p7m"}) {
        EXPECT_EQ(opensslCms(file(f), pki->chainPem(), "", &out), 0) << f << ": " << out;
    }
    const uint32_t valid = VANTOR_STATUS_SIGNATURE_VALID;
    const std::string refused = "the time-stamping authority refused the request (status rejection (2), ";
    expectRows({
        {"granted", file("granted.tsr"), VANTOR_FILETYPE_TSR, "", 0, Record::TimeStamp, valid | kIssuerBits, 0, 0,
         "", "<status>OK</status>"},
        {"grantedWithMods with a token", file("mods.tsr"), VANTOR_FILETYPE_TSR, "", 0, Record::TimeStamp,
         valid | kIssuerBits, 0, 0, "", "<status>OK</status>"},
        {"rejection with a token", file("rejected-token.tsr"), VANTOR_FILETYPE_TSR, "", 0, Record::TimeStamp,
         kIssuerBits, valid, 1, refused + "statusString \"refused by policy\"): its token is not a time stamp",
         "Timestamp signature not valid: " + refused},
        {"rejection without a token", file("rejected.tsr"), VANTOR_FILETYPE_TSR, "", VANTOR_ERROR_GENERIC,
         Record::None, 0, 0, 1,
         file("rejected.tsr") + ": " + refused + "statusString \"unknown policy\")",
         "error n: 0x84000001: " + file("rejected.tsr") + ": " + refused},
        {".m7m whose reply is a rejection with a token", file("rejected.m7m"), VANTOR_FILETYPE_M7M, "", 0,
         Record::TimeStamp, kIssuerBits, valid, 1, refused + "statusString \"refused by policy\")",
         "Timestamp signature not valid: " + refused},
        {"countersignature without its certificate", file("countersigned.p7m"), VANTOR_FILETYPE_P7M, "", 0,
         Record::Countersigner, 0, valid, 1, "countersignature 1: certificate not found in the envelope",
         "Signature not valid: countersignature 1: certificate not found in the envelope"},
        {"countersignature without its certificate: the signer stands", file("countersigned.p7m"),
         VANTOR_FILETYPE_P7M, "", 0, Record::Signer, kSignedAndTrusted, 0, 1, "certificate not found", ""},
        {"an unread attribute 200 levels deep", file("deep.p7m"), VANTOR_FILETYPE_P7M, "", 0, Record::Signer,
         kSignedAndTrusted, 0, 0, "", "<status>OK</status>"},
        {"200 levels deep in indefinite lengths: the bound is named", file("deep-ber.p7m"), VANTOR_FILETYPE_P7M, "",
         VANTOR_ERROR_INVALID_FILE, Record::None, 0, 0, 1, "nested deeper than ", "levels"},
    });
}

}  // namespace
