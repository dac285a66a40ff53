// ".m7m" verification and extraction through the exported functions, as a
// host calls them (libvantor.so loaded with dlopen). The messages are made by
// tests/tools/make_m7m.py around envelopes from `openssl cms -sign` and
// replies of the loopback TSA; `openssl cms -verify` and `openssl ts -verify`
// judge the same envelopes and replies.
#include <gtest/gtest.h>

#include <cstdio>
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

constexpr uint32_t kLayoutNotRecognised = 0xFFFFFFFFu;

// The status word of a valid signature or time stamp without revocation
// checking (qualified signer, SHA-256, CA in the store).
constexpr uint32_t kValidBits = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_CA_FOUND |
                                VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_SHA256;

class M7m : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        fx = new vt::TempDir();
        ready = make();
    }
    static void TearDownTestSuite() {
        delete fx;
        delete pki;
        fx = nullptr;
        pki = nullptr;
        api().cleanup();
    }
    void SetUp() override {
        ASSERT_TRUE(ready) << failure;
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
    }

    static std::string file(const std::string& name) { return fx->file(name); }

    static bool sh(const std::string& script) {
        std::string out;
        vt::writeFile(file("step.sh"), "set -e\ncd " + vt::shq(fx->path()) + "\n" + script);
        if (vt::run("bash " + vt::shq(file("step.sh")) + " 2>&1", &out) == 0) return true;
        failure += script + ":\n" + out + "\n";
        return false;
    }

    static bool make() {
        vt::writeFile(file("content.txt"), "hello signed world\n");
        vt::writeFile(file("other.txt"), "another document\n");
        // The boundary's delimiter inside the signed content, mid-line.
        vt::writeFile(file("delim.txt"), "line one --vantor-m7m-boundary middle\r\nline two\r\n");
        vt::writeFile(file("garbage.tsr"), "not a time-stamp reply\r\n");
        const std::string sign = "openssl cms -sign -binary -md sha256 -outform DER -signer " +
                                 vt::shq(pki->cert("qualified")) + " -inkey " + vt::shq(pki->key("qualified"));
        const std::string tool = "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_m7m.py");
        std::unique_ptr<vt::Peer> tsa = pki->startTsa();
        const std::string url = " --tsa " + tsa->url("/");
        const char* batch[] = {
            "valid.m7m --envelope attached.p7m --save-reply valid.tsr",
            "valid.b64.m7m --envelope attached.p7m --encoding base64",
            "tsfirst.m7m --envelope attached.p7m --ts-first",
            "tsfirst.b64.m7m --envelope attached.p7m --ts-first --encoding base64",
            "foreign.m7m --envelope attached.p7m --stamp other.p7m --save-reply foreign.tsr",
            "tampered.m7m --envelope tampered.p7m",
            "detached.m7m --envelope detached.p7m",
            "detached.b64.m7m --envelope detached.p7m --encoding base64",
            "delim.m7m --envelope delim.p7m",
            "delim.b64.m7m --envelope delim.p7m --encoding base64",
            "notenvelope.m7m --envelope content.txt",
            "noboundary.m7m --envelope attached.p7m --layout no-boundary",
            "noquote.m7m --envelope attached.p7m --layout no-closing-quote",
            "twodelims.m7m --envelope attached.p7m --layout two-delimiters",
            "noblank.m7m --envelope attached.p7m --layout no-blank-line",
            "noblank.b64.m7m --envelope attached.p7m --layout no-blank-line --encoding base64",
        };
        std::string lines;
        for (const char* line : batch) lines += std::string(line) + url + "\n";
        vt::writeFile(file("batch.txt"), lines);
        if (!sh(sign + " -nodetach -in content.txt -out attached.p7m\n" + sign +
                " -in content.txt -out detached.p7m\n" + sign + " -nodetach -in other.txt -out other.p7m\n" + sign +
                " -nodetach -in delim.txt -out delim.p7m\n"
                "python3 -c \"import sys; d=open('attached.p7m','rb').read(); "
                "open('tampered.p7m','wb').write(d.replace(b'hello signed', b'jello signed'))\"\n" +
                tool + " --batch batch.txt\n" + tool +
                " garbage.m7m --envelope attached.p7m --reply garbage.tsr\n"))
            return false;
        tsa->setMode("reject");
        return sh(tool + " rejected.m7m --envelope attached.p7m" + url + "\n");
    }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* fx = nullptr;
    inline static bool ready = false;
    inline static std::string failure;
};

// One verification of an ".m7m" through the exported functions; the result
// is released by vantor_verify_cleanup_result, whatever the outcome.
struct Verification : vt::SoVerification {
    explicit Verification(const std::string& input, const std::string& plain = "", const std::string& reportFile = "")
        : vt::SoVerification(input, VANTOR_FILETYPE_M7M, plain, reportFile) {}
};

enum Bits { kNone, kValid, kNoSignature };  // kNone: no record

void expectBits(const char* what, bool present, uint32_t status, Bits expected) {
    SCOPED_TRACE(what);
    ASSERT_EQ(present, expected != kNone);
    if (expected == kValid) {
        EXPECT_EQ(status & kValidBits, kValidBits) << std::hex << status;
    }
    if (expected == kNoSignature) {
        EXPECT_EQ(status & VANTOR_STATUS_SIGNATURE_VALID, 0u) << std::hex << status;
        // Only the binding (or signature) check failed: the certificate
        // checks stand.
        EXPECT_EQ(status & (kValidBits & ~VANTOR_STATUS_SIGNATURE_VALID), kValidBits & ~VANTOR_STATUS_SIGNATURE_VALID)
            << std::hex << status;
    }
}

TEST_F(M7m, VerifiesEveryMessageCase) {
    struct Case {
        const char* file;
        const char* plain;
        uint32_t code;
        Bits signer;  // the one signer record (kNone: no signer list)
        Bits stamp;   // the time-stamp record
    } cases[] = {
        {"valid.m7m", "", 0, kValid, kValid},
        {"valid.b64.m7m", "", 0, kValid, kValid},
        {"detached.m7m", "content.txt", 0, kValid, kValid},
        {"detached.b64.m7m", "content.txt", 0, kValid, kValid},
        // The time stamp is bound to the envelope it travels with.
        {"foreign.m7m", "", 0, kValid, kNoSignature},
        {"tampered.m7m", "", 0, kNoSignature, kValid},
        {"detached.m7m", "other.txt", 0, kNoSignature, kValid},
        {"detached.m7m", "", VANTOR_ERROR_DETACHED_PKCS7, kNone, kNone},
        {"detached.m7m", "missing.txt", VANTOR_ERROR_FILE_NOT_FOUND, kNone, kNone},
        {"missing.m7m", "", VANTOR_ERROR_FILE_NOT_FOUND, kNone, kNone},
        // A binary time-stamp part ends the search for the envelope's type
        // word at its first zero byte, so its place does not matter; a text
        // one does not, and both bodies are taken for the envelope.
        {"tsfirst.m7m", "", 0, kValid, kValid},
        {"tsfirst.b64.m7m", "", VANTOR_ERROR_GENERIC, kNone, kNone},
        // The delimiter inside the binary envelope ends its part there; in
        // base64 it cannot occur.
        {"delim.m7m", "", kLayoutNotRecognised, kNone, kNone},
        {"delim.b64.m7m", "", 0, kValid, kValid},
        {"noboundary.m7m", "", kLayoutNotRecognised, kNone, kNone},
        {"noquote.m7m", "", kLayoutNotRecognised, kNone, kNone},
        {"twodelims.m7m", "", kLayoutNotRecognised, kNone, kNone},
        // A first part without a blank line: in binary its header text ends
        // at the envelope's first zero byte; in base64 its headers run on
        // into the second part's, past its delimiter, and its body is empty.
        {"noblank.m7m", "", kLayoutNotRecognised, kNone, kNone},
        {"noblank.b64.m7m", "", VANTOR_ERROR_GENERIC, kNone, kNone},
        {"notenvelope.m7m", "", VANTOR_ERROR_GENERIC, kNone, kNone},
        // Records filled before the reply turned out to hold no token stay
        // attached and are released with the result.
        {"rejected.m7m", "", VANTOR_ERROR_GENERIC, kValid, kNone},
        {"garbage.m7m", "", VANTOR_ERROR_GENERIC, kValid, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.plain);
        Verification v(file(c.file), c.plain[0] ? file(c.plain) : "");
        EXPECT_EQ(v.code, c.code) << std::hex << v.code;
        ASSERT_EQ(v.count(), c.signer == kNone ? -1 : 1);
        expectBits("signer", v.count() == 1, v.count() == 1 ? v.result.signerList->records[0].status : 0, c.signer);
        const TS_INFO* ts = v.result.timeStampInfo;
        if (c.stamp != kNone || c.code == 0) {
            expectBits("time stamp", ts != nullptr, ts ? ts->status : 0, c.stamp);
        } else if (ts) {
            // Attached before the reply was read: an empty record.
            EXPECT_EQ(ts->certificate, nullptr);
        }
    }
}

// The same verdicts from openssl on the envelope and the replies.
TEST_F(M7m, OpensslAgrees) {
    const std::string ca = " -CAfile " + vt::shq(pki->chainPem()) + " -untrusted " + vt::shq(pki->tsaCert());
    auto tsVerify = [&](const std::string& reply) {
        return vt::run("openssl ts -verify -in " + vt::shq(file(reply)) + " -data " + vt::shq(file("attached.p7m")) +
                       ca + " >/dev/null 2>&1");
    };
    EXPECT_EQ(tsVerify("valid.tsr"), 0);
    EXPECT_NE(tsVerify("foreign.tsr"), 0);
    EXPECT_EQ(vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(file("attached.p7m")) + " -CAfile " +
                      vt::shq(pki->chainPem()) + " -out /dev/null 2>/dev/null"),
              0);
    EXPECT_NE(vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(file("tampered.p7m")) + " -CAfile " +
                      vt::shq(pki->chainPem()) + " -out /dev/null 2>/dev/null"),
              0);
}

TEST_F(M7m, ReportSaysWhatFailed) {
    const std::string out = file("report.xml");
    {
        Verification v(file("valid.m7m"), "", out);
        ASSERT_EQ(v.code, 0u);
        EXPECT_NE(v.report.find("<signedData"), std::string::npos) << v.report;
        EXPECT_NE(v.report.find("<timeStamp"), std::string::npos) << v.report;
        EXPECT_EQ(v.report.find("not valid"), std::string::npos) << v.report;
    }
    {
        Verification v(file("foreign.m7m"), "", out);
        ASSERT_EQ(v.code, 0u);
        EXPECT_NE(v.report.find("Timestamp signature not valid"), std::string::npos) << v.report;
    }
    {
        Verification v(file("twodelims.m7m"), "", out);
        ASSERT_EQ(v.code, kLayoutNotRecognised);
        // Both error forms, signedData and timeStamp, in the same words.
        const std::vector<std::string> messages = vt::XmlDoc(v.report).all("//errorMessage");
        ASSERT_EQ(messages.size(), 2u) << v.report;
        EXPECT_EQ(messages[0].rfind("error n: 0xFFFFFFFF: ", 0), 0u) << messages[0];
        EXPECT_EQ(messages[1], messages[0]);
    }
}

TEST_F(M7m, ExtractionWritesTheSignedContent) {
    struct Case {
        const char* file;
        uint32_t code;
        const char* content;  // expected output; null: no output file
    } cases[] = {
        {"valid.m7m", 0, "content.txt"},
        {"valid.b64.m7m", 0, "content.txt"},
        {"tsfirst.m7m", 0, "content.txt"},
        {"delim.b64.m7m", 0, "delim.txt"},
        {"twodelims.m7m", kLayoutNotRecognised, nullptr},
        {"noboundary.m7m", kLayoutNotRecognised, nullptr},
        {"notenvelope.m7m", VANTOR_ERROR_INVALID_FILE, nullptr},
        {"detached.m7m", VANTOR_ERROR_GENERIC, nullptr},
        {"missing.m7m", VANTOR_ERROR_FILE_NOT_FOUND, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string out = file("extracted.bin");
        std::remove(out.c_str());
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, file(c.file).c_str());
        api().read_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_M7M);
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, out.c_str());
        EXPECT_EQ(api().read_read(ctx), c.code);
        api().read_cleanup(ctx);
        if (c.content) {
            EXPECT_EQ(vt::run("cmp " + vt::shq(out) + " " + vt::shq(file(c.content))), 0);
        } else {
            EXPECT_FALSE(vt::fileExists(out));
        }
    }
    // Without an output name the message's name less ".m7m" is written.
    vt::run("cp " + vt::shq(file("valid.b64.m7m")) + " " + vt::shq(file("letter.txt.m7m")));
    ReadContext* ctx = api().read_init();
    api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, file("letter.txt.m7m").c_str());
    EXPECT_EQ(api().read_read(ctx), 0u);
    api().read_cleanup(ctx);
    EXPECT_EQ(vt::run("cmp " + vt::shq(file("letter.txt")) + " " + vt::shq(file("content.txt"))), 0);
}

}  // namespace
