// Every verdict that is not valid says why, through libvantor.so as a host
// loads it: one error line per signature that does not verify, whose words
// the report repeats after the verdict ("Signature not valid: reference 1
// (#invoice): digest does not match"). Same-document references select no
// comments (XML Signature §4.3.3.3), checked against xmlsec1 --verify; the
// URI forms the library does not resolve are named. Inputs are made by
// xmlsec1 (tests/tools/make_verdict_fixtures.sh), openssl and
// tests/tools (resign_signer.py, make_nul_name_cert.py, make_m7m.py).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "support/xml_doc.h"
#include "vantor.h"

namespace {

using vt::api;
using vt::shq;

// One line of the log without its time stamp: "level, code, tag, message".
struct LogLine {
    int level = 0;
    std::string code, tag, message;
};

LogLine parseLine(const std::string& line) {
    LogLine l;
    std::string rest = line.substr(line.find("], ") + 3);
    std::vector<std::string> fields;
    for (int i = 0; i < 3; ++i) {
        size_t comma = rest.find(", ");
        fields.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
    }
    l.level = std::stoi(fields[0]);
    l.code = fields[1];
    l.tag = fields[2];
    l.message = rest;
    return l;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("no \"" + from + "\" to replace");
    return text.replace(at, from.size(), to);
}

class VerdictReasons : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        const std::string tools = std::string(VANTOR_TOOLS_DIR);
        const std::string q = shq(pki->cert("qualified")), qk = shq(pki->key("qualified"));
        const std::string reply = "openssl ts -reply -config " + shq(pki->path("tsa/tsa.cnf")) + " -section tsa_signer";
        const std::string script =
            "set -e; cd " + shq(dir->path()) + "\n"
            "bash " + shq(tools + "/make_verdict_fixtures.sh") + " " + qk + " " + q + " xml\n"
            "printf 'content text' > content.txt\n"
            "openssl cms -sign -binary -nodetach -md sha256 -outform DER -in content.txt -signer " + q +
            " -inkey " + qk + " -out signed.p7m\n"
            "python3 " + shq(tools + "/resign_signer.py") + " signed.p7m digest-twice.p7m " + qk +
            " --message-digest-twice\n"
            "python3 " + shq(tools + "/resign_signer.py") + " signed.p7m digest-values.p7m " + qk +
            " --message-digest-two-values\n"
            // A time stamp by the TSA's key under a certificate whose
            // timeStamping EKU is not critical.
            "openssl ts -query -data content.txt -sha256 -cert -out c.tsq 2>/dev/null\n" +
            reply + " -queryfile c.tsq -token_out -out good.tst 2>/dev/null\n"
            "python3 " + shq(tools + "/resign_signer.py") + " good.tst ekunc.tst " + shq(pki->key("tsa")) +
            " --signer-cert " + shq(pki->cert("tsa-ekunc")) + "\n"
            // An .m7m whose time-stamp part is a bare token.
            "openssl ts -query -data signed.p7m -sha256 -cert -out e.tsq 2>/dev/null\n" +
            reply + " -queryfile e.tsq -token_out -out e.tst 2>/dev/null\n"
            "python3 " + shq(tools + "/make_m7m.py") + " bare-token.m7m --envelope signed.p7m --reply e.tst\n"
            // A signer whose names hold a NUL ("Alice\\0end").
            "openssl req -x509 -newkey rsa:2048 -nodes -keyout alice.key -out alice0.pem -days 30"
            " -subj '/CN=Alice@end' 2>/dev/null\n"
            "python3 " + shq(tools + "/make_nul_name_cert.py") + " alice0.pem alice.key Alice@end alice.pem\n"
            "openssl cms -sign -binary -nodetach -md sha256 -outform DER -in content.txt -signer alice.pem"
            " -inkey alice.key -out alice.p7m\n";
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
        std::string made;
        if (vt::run(script + " 2>&1", &made) != 0) throw std::runtime_error("fixtures: " + made);
    }
    static void TearDownTestSuite() {
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
    }

    static std::string at(const std::string& name) { return dir->file(name); }

    // A copy of a fixture with one text replaced.
    static std::string changed(const std::string& from, const std::string& name, const std::string& what,
                               const std::string& with) {
        vt::writeFile(at(name), replaced(vt::readFile(at(from)), what, with));
        return at(name);
    }

    static int xmlsecVerify(const std::string& file, std::string* log) {
        return vt::run("xmlsec1 --verify --trusted-pem " + shq(pki->rootCert()) + " --trusted-pem " +
                           shq(pki->issuerCert()) + " --id-attr:Id urn:example:invoice:Invoice " + shq(file) +
                           " 2>&1",
                       log);
    }

    // Runs the verification with the log at debug level: its error lines.
    std::vector<LogLine> verified(const std::string& input, std::unique_ptr<vt::SoVerification>& v) {
        const std::string log = at("vantor.log");
        vt::writeFile(log, "");
        {
            vt::DebugLog debug(log);
            v.reset(new vt::SoVerification(input, VANTOR_FILETYPE_AUTO, "", at("report.xml")));
        }
        std::vector<LogLine> errors;
        for (const std::string& line : vt::readLines(log))
            if (parseLine(line).level == 1) errors.push_back(parseLine(line));
        return errors;
    }

    // A verification that returns 0: the judged record's status (the first
    // signer's, or the file's time stamp's), its one error line and the
    // report's verdict.
    struct Row {
        const char* name;
        std::string input;
        std::string words;    // "": valid, no error line
        std::string verdict;  // the report's message before ": words"
        bool timeStamp;       // the file's time stamp is judged
    };
    void expectRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ": " + row.input);
            std::unique_ptr<vt::SoVerification> v;
            const std::vector<LogLine> errors = verified(row.input, v);
            ASSERT_EQ(v->code, 0u) << vt::readFile(at("vantor.log"));
            uint32_t status = 0;
            if (row.timeStamp) {
                ASSERT_NE(v->result.timeStampInfo, nullptr);
                status = v->result.timeStampInfo->status;
            } else {
                ASSERT_GE(v->count(), 1);
                status = v->rec(0).status;
            }
            const std::string judged = row.timeStamp ? "/Vantor/timeStamp" : "/Vantor/signedData/signer[1]";
            vt::XmlDoc doc(v->report);
            if (row.words.empty()) {
                EXPECT_TRUE(status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
                EXPECT_TRUE(errors.empty()) << vt::readFile(at("vantor.log"));
                EXPECT_EQ(doc.all(judged + "/errorMessage"), std::vector<std::string>{});
                continue;
            }
            EXPECT_FALSE(status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
            ASSERT_EQ(errors.size(), 1u) << vt::readFile(at("vantor.log"));
            EXPECT_EQ(errors[0].code, "0");
            EXPECT_TRUE(endsWith(errors[0].message, row.words)) << errors[0].message;
            EXPECT_EQ(doc.all(judged + "/errorMessage"), std::vector<std::string>{row.verdict + ": " + row.words});
            EXPECT_EQ(doc.one(judged + "/status"), "KO");
        }
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};

vt::TestPki* VerdictReasons::pki = nullptr;
vt::TempDir* VerdictReasons::dir = nullptr;

const char* const kNotValid = "Signature not valid";
const char* const kValueRefused = "the signature value does not verify with the certificate's key";

// An XML signature changed after signing, or made without what it needs.
TEST_F(VerdictReasons, XmlSignatureNotValid) {
    const std::string id = "xml/id.xml";
    expectRows({
        {"control", at(id), "", "", false},
        {"document changed", changed(id, "amount.xml", ">100<", ">900<"),
         "reference 1 (#invoice): digest does not match", kNotValid, false},
        {"DigestValue changed", changed(id, "digestvalue.xml", "<ds:DigestValue>", "<ds:DigestValue>AAAA"), kValueRefused,
         kNotValid, false},
        {"reference resolves to nothing", changed(id, "noid.xml", "Id=\"invoice\"", "Id=\"invoice2\""),
         "reference 1 (#invoice): no element has that Id", kNotValid, false},
        {"two elements with the Id", changed(id, "twoid.xml", "<!-- one invoice -->", "<x Id=\"invoice\"/>"),
         "reference 1 (#invoice): more than one element has that Id", kNotValid, false},
        {"base64 text added to SignatureValue",
         changed(id, "value.xml", "<ds:SignatureValue>", "<ds:SignatureValue>AAAA"), kValueRefused, kNotValid, false},
        {"text after the SignatureValue's padding",
         changed(id, "valueafter.xml", "</ds:SignatureValue>", "AAAA</ds:SignatureValue>"),
         "its ds:SignatureValue is not base64 text", kNotValid, false},
        {"other text in SignatureValue", changed(id, "valuetext.xml", "</ds:SignatureValue>", "!?</ds:SignatureValue>"),
         "its ds:SignatureValue is not base64 text", kNotValid, false},
        {"no certificate",
         [&] {
             std::string text = vt::readFile(at(id));
             const size_t from = text.find("<ds:KeyInfo>"), to = text.find("</ds:KeyInfo>");
             vt::writeFile(at("nocert.xml"), text.erase(from, to + 13 - from));
             return at("nocert.xml");
         }(),
         "the signature carries no certificate (no ds:X509Certificate in its KeyInfo)", kNotValid, false},
    });
}

// XML Signature §4.3.3.3: "" and "#id" select their node set without
// comments, with or without a Canonical XML with comments transform after
// them; xmlsec1 verifies each. XPointer forms and an ID attribute (SAML)
// are not resolved: each is named.
TEST_F(VerdictReasons, SameDocumentReferencesAndUriForms) {
    for (const char* name : {"comment-plain.xml", "comment-withcomments.xml", "comment-id.xml"}) {
        std::string log;
        EXPECT_EQ(xmlsecVerify(at(std::string("xml/") + name), &log), 0) << name << log;
    }
    const std::string unresolved = "the XPointer form is not resolved (only URI=\"\" and \"#\" with an Id value)";
    expectRows({
        {"URI \"\" over comments", at("xml/comment-plain.xml"), "", "", false},
        {"URI \"\", Canonical XML with comments", at("xml/comment-withcomments.xml"), "", "", false},
        {"#id over a comment, Canonical XML with comments", at("xml/comment-id.xml"), "", "", false},
        {"#xpointer(/)", at("xml/xpointer-root.xml"), "reference 1 (#xpointer(/)): " + unresolved, kNotValid, false},
        {"#xpointer(id(...))", at("xml/xpointer-id.xml"), "reference 1 (#xpointer(id('invoice'))): " + unresolved,
         kNotValid, false},
        {"SAML ID attribute", at("xml/saml-id.xml"), "reference 1 (#invoice): no element has that Id", kNotValid,
         false},
    });
    // A comment is not signed: changing one leaves the signature valid, a
    // change of the text beside it does not.
    expectRows({
        {"comment changed", changed("xml/comment-id.xml", "comment.xml", "amount in EUR", "amount in USD"), "", "",
         false},
        {"text changed", changed("xml/comment-id.xml", "commenttext.xml", ">100<", ">900<"),
         "reference 1 (#invoice): digest does not match", kNotValid, false},
    });
}

// CMS envelopes and time stamps.
TEST_F(VerdictReasons, CmsAndTimeStampNotValid) {
    expectRows({
        {"control", at("signed.p7m"), "", "", false},
        {"content changed", changed("signed.p7m", "content.p7m", "content text", "CONTENT text"),
         "the message digest does not match the content", kNotValid, false},
        {"messageDigest twice", at("digest-twice.p7m"), "the messageDigest attribute appears more than once",
         kNotValid, false},
        {"messageDigest with two values", at("digest-values.p7m"),
         "the messageDigest attribute does not hold exactly one value", kNotValid, false},
        {"signature value changed",
         [] {
             std::string der = vt::readFile(at("signed.p7m"));
             der[der.size() - 10] ^= 0x01;  // inside the signature value, the last field
             vt::writeFile(at("value.p7m"), der);
             return at("value.p7m");
         }(),
         kValueRefused, kNotValid, false},
        {"token control", at("good.tst"), "", "", true},
        {"TSA certificate without a critical timeStamping EKU", at("ekunc.tst"),
         "the TSA certificate's extended key usage is not id-kp-timeStamping alone, marked critical (RFC 3161 §2.3)",
         "TSA certificate not valid for time stamping", true},
    });
}

// An .m7m whose time-stamp part is a token, not a TimeStampResp: its
// failure names what is wrong, no internal words.
TEST_F(VerdictReasons, M7mWithBareToken) {
    std::unique_ptr<vt::SoVerification> v;
    const std::vector<LogLine> errors = verified(at("bare-token.m7m"), v);
    EXPECT_EQ(v->code, static_cast<uint32_t>(VANTOR_ERROR_GENERIC));
    ASSERT_EQ(errors.size(), 1u) << vt::readFile(at("vantor.log"));
    const std::string words = at("bare-token.m7m") +
                              ": the time-stamp part holds no RFC 3161 time-stamp token (a TimeStampToken where a "
                              "TimeStampResp is expected)";
    EXPECT_EQ(errors[0].message, words);
    EXPECT_EQ(errors[0].message.find("__CATCH"), std::string::npos);
    vt::XmlDoc doc(v->report);
    EXPECT_EQ(doc.all("/Vantor/timeStamp/errorMessage"),
              std::vector<std::string>{"error n: 0x" + [] {
                  char code[16];
                  std::snprintf(code, sizeof code, "%X", VANTOR_ERROR_GENERIC);
                  return std::string(code);
              }() + ": " + words});
}

// A NUL inside a certificate name: the record and the report show it
// escaped as the log does (\x00), the name is not cut.
TEST_F(VerdictReasons, NulInCertificateName) {
    std::unique_ptr<vt::SoVerification> v;
    verified(at("alice.p7m"), v);
    ASSERT_EQ(v->code, 0u);
    ASSERT_EQ(v->count(), 1);
    // "CN=" or the dotted OID, as option 23's display names say.
    EXPECT_TRUE(endsWith(v->rec(0).subject, "=Alice\\x00end")) << v->rec(0).subject;
    EXPECT_TRUE(endsWith(v->rec(0).issuer, "=Alice\\x00end")) << v->rec(0).issuer;
    vt::XmlDoc doc(v->report);
    EXPECT_EQ(doc.all("/Vantor/signedData/signer/subject/*"), std::vector<std::string>{"Alice\\x00end"})
        << v->report;
}

}  // namespace
