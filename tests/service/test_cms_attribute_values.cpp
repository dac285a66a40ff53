// Every value of an unsigned attribute is read, and one that is not what its
// attribute says sinks only its own record, through libvantor.so as a host
// loads it, beside openssl's verdict on the envelope:
// - RFC 5652 §11.4: a countersignature attribute is a SET OF SignerInfo;
//   each value is verified and gets its record, and a value that is no
//   SignerInfo is named for what it is;
// - RFC 3161 Appendix A: every time-stamp token of a signer is verified; the
//   record shows the first, and a later one that does not verify takes its
//   signature bit with words naming it; a value that is no token (an OCTET
//   STRING around one, an INTEGER, an empty SET, no value at all) is the time
//   stamp's failure, and the file is read;
// - a signer of a nested envelope without its certificate says so;
// - a PKIStatus INTEGER is read only in DER (X.690 §8.3.2).
// Inputs are made by openssl and tests/tools (make_countersig.py,
// derlite.py).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

constexpr uint32_t kValid = VANTOR_STATUS_SIGNATURE_VALID;
constexpr uint32_t kSignedAndTrusted = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CA_FOUND |
                                       VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_CERT_VALID;

// The record a row judges: record `index` of the list, countersigner `index`
// of record 0, or the time stamp of record 0 (of the file for a .tsr).
enum class Record { Signer, Countersigner, SignerTimeStamp, FileTimeStamp, None };

// One verification: input and type, the code, the record judged and how
// many of its kind there are (records of the list, countersigners of record
// 0; -1: not checked), the bits it must have and lack, the words of an error
// line (empty: no error line at all) and the words the report holds.
struct Row {
    const char* name;
    std::string input;
    int type;
    uint32_t code;
    Record record;
    int index;
    int count;
    uint32_t has, lacks;
    std::string line;
    std::string report;
};

class CmsAttributeValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        work = new vt::TempDir();
        const std::string tools = std::string(VANTOR_TOOLS_DIR);
        const std::string py = "/usr/bin/python3 ";
        const std::string q = vt::shq(pki->cert("qualified")), qk = vt::shq(pki->key("qualified"));
        const std::string plain = vt::shq(pki->cert("plain")), plainKey = vt::shq(pki->key("plain"));
        const std::string reply =
            "openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) + " -section tsa_signer";
        const std::string script =
            "set -e; cd " + vt::shq(work->path()) + "\n"
            "printf 'the signed content\\n' > content.txt\n"
            "printf 'other bytes\\n' > other.txt\n"
            "openssl cms -sign -binary -nodetach -outform DER -md sha256 -in content.txt -signer " + q +
            " -inkey " + qk + " -out signed.p7m\n"
            "cs() { " + py + vt::shq(tools + "/make_countersig.py") + " \"$@\"; }\n"
            "derlite() { " + py + vt::shq(tools + "/derlite.py") + " \"$@\"; }\n"
            // Countersignatures: a genuine first value (its certificate
            // added), then a second value forged (over other bytes) or
            // genuine (by the signer's own certificate), and the same forged
            // one as an attribute of its own.
            "cs signed.p7m one.p7m " + plain + " " + plainKey + " --add-cert\n"
            "cs one.p7m forged-value.p7m " + q + " " + qk + " --cover other.txt --same-attribute\n"
            "cs one.p7m genuine-value.p7m " + q + " " + qk + " --same-attribute\n"
            "cs one.p7m forged-attribute.p7m " + q + " " + qk + " --cover other.txt\n"
            // A second value that is no SignerInfo: an INTEGER, a SEQUENCE
            // of one INTEGER.
            "printf '\\002\\001\\005' > integer.der\n"
            "printf '\\061\\000' > emptyset.der\n"
            "printf '' > none.der\n"
            "printf '\\060\\003\\002\\001\\001' > sequence.der\n"
            "cs one.p7m cs-integer.p7m --raw-countersignature integer.der --same-attribute\n"
            "cs one.p7m cs-sequence.p7m --raw-countersignature sequence.der --same-attribute\n"
            // Time stamps: a token over the signature value, one over other
            // bytes, and shapes that are no token.
            "cs signed.p7m sig.bin --signature-value\n"
            "for f in sig.bin other.txt; do\n"
            "  openssl ts -query -data $f -sha256 -cert -out $f.tsq 2>/dev/null\n  " +
            reply + " -queryfile $f.tsq -token_out -out $f.tst 2>/dev/null\n"
            "done\n"
            "cs signed.p7m stamped.p7m --stamp sig.bin.tst\n"
            "cs stamped.p7m two-good.p7m --stamp sig.bin.tst --same-attribute\n"
            "cs stamped.p7m second-other.p7m --stamp other.txt.tst --same-attribute\n"
            "cs stamped.p7m attribute-other.p7m --stamp other.txt.tst\n"
            "derlite wrap 04 sig.bin.tst wrapped.der\n"
            "cs signed.p7m wrapped.p7m --stamp wrapped.der\n"
            "cs signed.p7m integer-token.p7m --stamp integer.der\n"
            "cs signed.p7m emptyset-token.p7m --stamp emptyset.der\n"
            "cs signed.p7m novalue-token.p7m --stamp none.der\n"
            "cs stamped.p7m second-integer.p7m --stamp integer.der --same-attribute\n"
            // A second token by a self-signed TSA outside the CA directory,
            // whose signature and imprint hold, and the same token thrice.
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout rogue.key -subj '/CN=Rogue TSA' -days 30"
            " -addext basicConstraints=critical,CA:FALSE -addext keyUsage=critical,digitalSignature"
            " -addext extendedKeyUsage=critical,timeStamping -out rogue.pem 2>/dev/null\n"
            "echo 01 > rogue.serial\n"
            "sed -e \"s#^serial .*#serial = $PWD/rogue.serial#; s#^signer_cert .*#signer_cert = $PWD/rogue.pem#;"
            " s#^signer_key .*#signer_key = $PWD/rogue.key#\" " + vt::shq(pki->path("tsa/tsa.cnf")) + " > rogue.cnf\n"
            "openssl ts -reply -config rogue.cnf -section tsa_signer -queryfile sig.bin.tsq -token_out"
            " -out rogue.tst 2>/dev/null\n"
            "cs stamped.p7m second-rogue.p7m --stamp rogue.tst --same-attribute\n"
            "cs second-rogue.p7m rogue-twice.p7m --stamp rogue.tst --same-attribute\n"
            "cs rogue-twice.p7m rogue-thrice.p7m --stamp rogue.tst\n"
            // Twenty values that are no token, each other than the others.
            "cp stamped.p7m many-integers.p7m\n"
            "for i in $(seq 10 29); do printf \"\\002\\001\\\\$(printf %03o $i)\" > i.der;"
            " cs many-integers.p7m m.p7m --stamp i.der --same-attribute; mv m.p7m many-integers.p7m; done\n"
            // A countersignature attribute whose SET is empty.
            "cs signed.p7m cs-emptyset.p7m --raw-countersignature none.der\n"
            // A nested envelope whose signer's certificate is left out.
            "openssl cms -sign -binary -nodetach -nocerts -outform DER -md sha256 -in content.txt -signer " + q +
            " -inkey " + qk + " -out inner.p7m\n"
            "openssl cms -sign -binary -nodetach -outform DER -md sha256 -in inner.p7m -signer " + q + " -inkey " +
            qk + " -out nested.p7m\n"
            // The same envelope as the content of a .tsd.
            "openssl ts -query -data inner.p7m -sha256 -cert -out inner.tsq 2>/dev/null\n" + reply +
            " -queryfile inner.tsq -token_out -out inner.tst 2>/dev/null\n" + py +
            vt::shq(tools + "/make_tsd.py") + " nocert.tsd --token inner.tst --content inner.p7m\n"
            // PKIStatus granted in two octets.
            "openssl ts -query -data content.txt -sha256 -cert -out c.tsq 2>/dev/null\n" + reply +
            " -queryfile c.tsq -out granted.tsr 2>/dev/null\n"
            "derlite tsresp raw:0000 padded.tsr granted.tsr\n"
            "derlite tsresp raw:00 minimal.tsr granted.tsr\n";
        std::string made;
        ASSERT_EQ(vt::run(script + " 2>&1", &made), 0) << made;
        api().cleanup();
        ASSERT_EQ(0u, api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str()));
    }
    static void TearDownTestSuite() {
        api().cleanup();
        delete work;
        work = nullptr;
        delete pki;
        pki = nullptr;
    }

    static std::string file(const std::string& name) { return work->file(name); }

    static bool opensslVerifies(const std::string& envelope) {
        std::string out;
        return vt::run("openssl cms -verify -binary -inform DER -purpose any -CAfile " + vt::shq(pki->chainPem()) +
                           " -in " + vt::shq(envelope) + " -out /dev/null 2>&1",
                       &out) == 0;
    }

    void expectRows(const std::vector<Row>& rows) {
        const std::string log = file("vantor.log"), reportFile = file("report.xml");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            std::unique_ptr<vt::SoVerification> v =
                vt::loggedVerification(log, row.input, row.type, "", reportFile);
            EXPECT_EQ(v->code, row.code) << std::hex << v->code;
            const uint32_t* status = nullptr;
            switch (row.record) {
                case Record::Signer:
                    ASSERT_GT(v->count(), row.index);
                    if (row.count >= 0) {
                        EXPECT_EQ(v->count(), row.count);
                    }
                    status = &v->rec(row.index).status;
                    break;
                case Record::Countersigner:
                    ASSERT_GE(v->count(), 1);
                    if (row.count >= 0) {
                        ASSERT_EQ(v->rec(0).counterSignerCount, row.count);
                    }
                    ASSERT_GT(v->rec(0).counterSignerCount, row.index);
                    status = &v->rec(0).counterSigners[row.index].status;
                    break;
                case Record::SignerTimeStamp:
                    ASSERT_GE(v->count(), 1);
                    ASSERT_NE(v->rec(0).timeStamp, nullptr);
                    status = &v->rec(0).timeStamp->status;
                    break;
                case Record::FileTimeStamp:
                    ASSERT_NE(v->result.timeStampInfo, nullptr);
                    status = &v->result.timeStampInfo->status;
                    break;
                case Record::None: break;
            }
            if (status) {
                EXPECT_EQ(*status & row.has, row.has) << std::hex << *status;
                EXPECT_EQ(*status & row.lacks, 0u) << std::hex << *status;
            }
            vt::expectWords(log, v->report, row.line.empty() ? 0 : 1, row.line, row.report);
        }
    }

    static vt::TestPki* pki;
    static vt::TempDir* work;
};

vt::TestPki* CmsAttributeValues::pki = nullptr;
vt::TempDir* CmsAttributeValues::work = nullptr;

// RFC 5652 §11.4: every value of every countersignature attribute is a
// countersigner with its record; a forged one reads not valid wherever it
// sits, and the signer's own verdict stands.
TEST_F(CmsAttributeValues, EveryCountersignatureValueIsVerified) {
    for (const char* f : {"forged-value.p7m", "genuine-value.p7m", "cs-integer.p7m"})
        EXPECT_TRUE(opensslVerifies(file(f))) << f;
    const std::string forged = "the message digest does not match";
    expectRows({
        {"forged second value", file("forged-value.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Countersigner, 1, 2, 0,
         kValid, forged, "Signature not valid: " + forged},
        {"forged second value: the first countersigner stands", file("forged-value.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::Countersigner, 0, 2, kValid, 0, forged, "<status>OK</status>"},
        {"forged second value: the signer stands", file("forged-value.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Signer, 0,
         1, kSignedAndTrusted, 0, forged, "<status>OK</status>"},
        {"forged, as an attribute of its own", file("forged-attribute.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::Countersigner, 1, 2, 0, kValid, forged, "Signature not valid: " + forged},
        {"genuine second value", file("genuine-value.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Countersigner, 1, 2,
         kSignedAndTrusted, 0, "", "<status>OK</status>"},
        {"genuine second value: the first", file("genuine-value.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Countersigner,
         0, 2, kValid, 0, "", "<status>OK</status>"},
        {"an INTEGER as second value", file("cs-integer.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Countersigner, 1, 2, 0,
         ~0u, "countersignature 2 is an INTEGER, not a SignerInfo",
         "Signature not valid: countersignature 2 is an INTEGER, not a SignerInfo"},
        {"an INTEGER as second value: the signer stands", file("cs-integer.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::Signer, 0, 1, kSignedAndTrusted, 0, "is an INTEGER", "<status>OK</status>"},
        {"a SEQUENCE of another shape as second value", file("cs-sequence.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::Countersigner, 1, 2, 0, ~0u, "countersignature 2 is a SEQUENCE of another shape, not a SignerInfo",
         "Signature not valid: countersignature 2 is a SEQUENCE of another shape"},
        {"an attribute whose SET is empty", file("cs-emptyset.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Countersigner, 0,
         1, 0, ~0u, "countersignature attribute 1 has no value",
         "Signature not valid: countersignature attribute 1 has no value"},
        {"an attribute whose SET is empty: the signer stands", file("cs-emptyset.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::Signer, 0, 1, kSignedAndTrusted, 0, "has no value", "<status>OK</status>"},
    });
    // Each countersigner's record describes its own certificate; one that is
    // no SignerInfo describes none.
    vt::SoVerification genuine(file("genuine-value.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(genuine.count(), 1);
    ASSERT_EQ(genuine.rec(0).counterSignerCount, 2);
    EXPECT_NE(std::string(genuine.rec(0).counterSigners[0].subject).find("Plain Signer"), std::string::npos);
    EXPECT_EQ(std::string(genuine.rec(0).counterSigners[1].subject), genuine.rec(0).subject);
    vt::SoVerification integer(file("cs-integer.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(integer.count(), 1);
    ASSERT_EQ(integer.rec(0).counterSignerCount, 2);
    EXPECT_EQ(integer.rec(0).counterSigners[1].certificateLength, 0);
    EXPECT_STREQ(integer.rec(0).counterSigners[1].subject, "");
}

// RFC 3161 Appendix A: every time-stamp token of the signer is verified
// over its signature value; the record shows the first and reads not valid,
// with words naming the token, when another does not verify. A value that
// is no token is the time stamp's failure; the file is read and the signer
// stands, as openssl verifies it.
TEST_F(CmsAttributeValues, EveryTimeStampTokenIsVerified) {
    for (const char* f : {"wrapped.p7m", "integer-token.p7m", "second-other.p7m"})
        EXPECT_TRUE(opensslVerifies(file(f))) << f;
    const std::string imprint = "the time stamp's message imprint is not the digest of the signature value";
    const std::string wrapped = "the time-stamp attribute's value 1 is an OCTET STRING, not a ContentInfo";
    const std::string secondOther = "the time-stamp attribute's value 2 does not verify: " + imprint;
    const std::string notValid = "Timestamp signature not valid: ";
    expectRows({
        {"one token over the signature", file("stamped.p7m"), VANTOR_FILETYPE_P7M, 0, Record::SignerTimeStamp, 0, -1,
         kValid, 0, "", "<status>OK</status>"},
        {"a second token over the signature", file("two-good.p7m"), VANTOR_FILETYPE_P7M, 0, Record::SignerTimeStamp,
         0, -1, kValid, 0, "", "<status>OK</status>"},
        {"a second token over other bytes", file("second-other.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::SignerTimeStamp, 0, -1, 0, kValid, secondOther, notValid + secondOther},
        {"a second token over other bytes: the signer stands", file("second-other.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::Signer, 0, 1, kSignedAndTrusted, 0, secondOther, "<status>OK</status>"},
        {"a token over other bytes in a second attribute", file("attribute-other.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::SignerTimeStamp, 0, -1, 0, kValid, "time-stamp attribute 2's value 1 does not verify: " + imprint,
         notValid + "time-stamp attribute 2's value 1 does not verify"},
        {"a token in an OCTET STRING", file("wrapped.p7m"), VANTOR_FILETYPE_P7M, 0, Record::SignerTimeStamp, 0, -1, 0,
         kValid, wrapped, notValid + wrapped},
        {"a token in an OCTET STRING: the signer stands", file("wrapped.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Signer,
         0, 1, kSignedAndTrusted, 0, wrapped, "<status>OK</status>"},
        {"an INTEGER in place of the token", file("integer-token.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::SignerTimeStamp, 0, -1, 0, ~0u, "the time-stamp attribute's value 1 is an INTEGER, not a ContentInfo",
         notValid + "the time-stamp attribute's value 1 is an INTEGER, not a ContentInfo"},
        {"an empty SET in place of the token", file("emptyset-token.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::SignerTimeStamp, 0, -1, 0, ~0u, "the time-stamp attribute's value 1 is an empty SET, not a ContentInfo",
         notValid + "the time-stamp attribute's value 1 is an empty SET, not a ContentInfo"},
        {"an attribute without a value", file("novalue-token.p7m"), VANTOR_FILETYPE_P7M, 0, Record::SignerTimeStamp,
         0, -1, 0, ~0u, "the time-stamp attribute has no value", notValid + "the time-stamp attribute has no value"},
        {"an INTEGER as second value", file("second-integer.p7m"), VANTOR_FILETYPE_P7M, 0, Record::SignerTimeStamp, 0,
         -1, VANTOR_STATUS_CA_FOUND, kValid, "the time-stamp attribute's value 2 is an INTEGER, not a ContentInfo",
         notValid + "the time-stamp attribute's value 2 is an INTEGER, not a ContentInfo"},
    });
}

// A token after the first is judged as the record is: one whose signature
// and imprint hold but whose TSA is outside the CA directory takes the
// record's validity, with the condition it fails named. Copies of one token
// are verified once and named once; past eight failing values one line
// counts the others.
TEST_F(CmsAttributeValues, EveryTimeStampTokenIsJudgedAsTheRecordIs) {
    const std::string rogue = "the time-stamp attribute's value 2 does not verify: CA Certificate not found";
    const std::string notValid = "Timestamp signature not valid: ";
    expectRows({
        {"a second token by a TSA outside the CA directory", file("second-rogue.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::SignerTimeStamp, 0, -1, VANTOR_STATUS_CA_FOUND, kValid, rogue, notValid + rogue},
        {"a second token by a TSA outside the CA directory: the signer stands", file("second-rogue.p7m"),
         VANTOR_FILETYPE_P7M, 0, Record::Signer, 0, 1, kSignedAndTrusted, 0, rogue, "<status>OK</status>"},
        {"the same token thrice", file("rogue-thrice.p7m"), VANTOR_FILETYPE_P7M, 0, Record::SignerTimeStamp, 0, -1,
         0, kValid, "time-stamp attribute 1's value 2 does not verify: CA Certificate not found",
         notValid + "time-stamp attribute 1's value 2 does not verify: CA Certificate not found"},
        {"twenty values that are no token", file("many-integers.p7m"), VANTOR_FILETYPE_P7M, 0,
         Record::SignerTimeStamp, 0, -1, 0, kValid, "12 more time-stamp tokens do not verify",
         "the time-stamp attribute's value 9 is an INTEGER, not a ContentInfo; 12 more time-stamp tokens do not "
         "verify</errorMessage>"},
    });
    // The copies add no line; each of the first eight failing values has its
    // own, the others none.
    const std::string log = file("vantor.log");
    vt::loggedVerification(log, file("rogue-thrice.p7m"), VANTOR_FILETYPE_P7M, "", file("report.xml"));
    std::string lines = vt::readFile(log);
    EXPECT_EQ(lines.find("value 3"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("attribute 2's value"), std::string::npos) << lines;
    vt::loggedVerification(log, file("many-integers.p7m"), VANTOR_FILETYPE_P7M, "", file("report.xml"));
    int named = 0;
    for (const vt::LogLine& l : vt::logLines(log))
        if (l.level == 1 && l.message.find("is an INTEGER, not a ContentInfo") != std::string::npos) ++named;
    EXPECT_EQ(named, 8) << vt::readFile(log);
}

// A signer of a nested envelope whose certificate the envelope lacks: its
// record says why, the outer signer stands; outermost, the file is refused
// with the same words.
TEST_F(CmsAttributeValues, NestedSignerWithoutCertificate) {
    EXPECT_TRUE(opensslVerifies(file("nested.p7m")));
    const std::string missing = "signer 0 of the envelope at nesting level 1: certificate not found in the envelope";
    expectRows({
        {"the nested signer", file("nested.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Signer, 1, 2, 0, ~0u, missing,
         "Signature not valid: " + missing},
        {"the outer signer", file("nested.p7m"), VANTOR_FILETYPE_P7M, 0, Record::Signer, 0, 2, kSignedAndTrusted, 0,
         missing, "<status>OK</status>"},
        {"the same envelope alone: the file is not read", file("inner.p7m"), VANTOR_FILETYPE_P7M,
         VANTOR_ERROR_INVALID_FILE, Record::None, 0, -1, 0, 0,
         "the CMS SignedData cannot be read (signer 0: certificate not found in the envelope)",
         "0x84000005: " + file("inner.p7m") + ": the CMS SignedData cannot be read (signer 0: certificate not found"},
        {"the same envelope as a .tsd's content", file("nocert.tsd"), VANTOR_FILETYPE_TSD, 0, Record::Signer, 0, 1,
         0, kValid, "the signed content cannot be verified (signer 0: certificate not found in the envelope)",
         "signer 0: certificate not found in the envelope"},
    });
}

// X.690 §8.3.2: granted in two octets is no DER INTEGER, and no grant.
TEST_F(CmsAttributeValues, PkiStatusInDer) {
    const std::string padded = "the PKIStatus INTEGER is not in DER";
    expectRows({
        {"02 02 00 00", file("padded.tsr"), VANTOR_FILETYPE_TSR, VANTOR_ERROR_GENERIC, Record::None, 0, -1, 0, 0,
         padded, "0x84000001: " + file("padded.tsr") + ": not an RFC 3161 TimeStampResp (" + padded},
        {"02 01 00", file("minimal.tsr"), VANTOR_FILETYPE_TSR, 0, Record::FileTimeStamp, 0, -1, kValid, 0, "",
         "<status>OK</status>"},
    });
}

}  // namespace
