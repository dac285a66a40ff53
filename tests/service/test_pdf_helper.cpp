// The PDF helper program seen from the library: a helper that crashes,
// hangs, ends without an answer or answers malformed data gives
// VANTOR_ERROR_PDF_UNREADABLE with a log line saying what happened, and the
// answer decoders refuse what no helper may say. Stand-in helpers are small
// shell scripts run by tests/hosts/pdf_helper_standin.c, chosen through the
// internal path setter.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "service/contexts.h"
#include "service/flows.h"
#include "service/formats/PdfHelperLimits.h"
#include "service/formats/PdfHelperProcess.h"
#include "service/formats/PdfHelperProtocol.h"
#include "service/records.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

// The real helper again after each test.
class PdfHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = dir.file("vantor.log");
        g_logger.setLogFile(log.c_str());
        g_logger.setLevel(4);
        input = dir.file("in.pdf");
        vt::writeFile(input, "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n");
    }
    void TearDown() override {
        pdfhelper::setProgramPath(VANTOR_PDF_HELPER_PATH);
        unsetenv("VANTOR_STANDIN_SCRIPT");
        g_logger.setLogFile("");
    }

    void useHelper(const std::string& name, const std::string& script) {
        const std::string path = dir.file(name);
        vt::writeFile(path, script + "\n");
        setenv("VANTOR_STANDIN_SCRIPT", path.c_str(), 1);
        pdfhelper::setProgramPath(VANTOR_PDF_STANDIN_PATH);
    }

    uint32_t verify(int* records) {
        VerifyContext ctx;
        std::snprintf(ctx.inputFile, sizeof ctx.inputFile, "%s", input.c_str());
        SignerList* signers = nullptr;
        uint32_t code = verify_pdf(&ctx, &signers, nullptr);
        *records = signers ? signers->count : -1;
        if (signers) releaseSignerList(signers);
        return code;
    }

    vt::TempDir dir;
    std::string log, input;
};

TEST_F(PdfHelperTest, HelperThatMisbehavesGivesUnreadable) {
    struct Case {
        const char* name;
        const char* script;
        const char* logged;
    };
    const Case cases[] = {
        {"crash", "cat >/dev/null; kill -SEGV $$", "was killed by signal 11 (SIGSEGV"},
        {"cpu", "kill -XCPU $$", "was killed by signal 24 (SIGXCPU, CPU time limit exceeded): its CPU time limit"},
        {"memory", "cat >/dev/null; exit 3", "ran out of memory"},
        {"silent", "cat >/dev/null; exit 0", "exited with status 0 without an answer"},
        {"cut short", "cat >/dev/null; printf '\\060\\010\\002\\001'", "exited with status 0 without a complete answer"},
        {"garbage", "cat >/dev/null; printf 'not DER at all'", "without a complete answer"},
        {"foreign code", "cat >/dev/null; printf '\\060\\003\\002\\001\\005'", "answer is malformed"},
        {"missing", nullptr, "could not be started"},
        // SIGKILL well before the CPU limit: not the limit.
        {"killed", "cat >/dev/null; kill -KILL $$",
         "(SIGKILL, Killed): not its CPU time limit (it used 0."},
        // What it printed is quoted, escaped, never written to the host's
        // standard error.
        {"stderr", "cat >/dev/null; printf 'not good\\001\\n' >&2; exit 4",
         "exited with status 4 without an answer; its standard error: \"not good\\x01\\n\""},
        // A descendant that still maps the answer writable: the answer is
        // refused, never read while it may change.
        {"answer held",
         "cat >/dev/null; exec /usr/bin/python3 -c 'import mmap, os, time\n"
         "os.write(1, b\"\\x30\\x00\")\nm = mmap.mmap(1, 2)\nif os.fork() == 0: time.sleep(5)'",
         "the PDF helper's answer cannot be sealed against change: Device or resource busy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.script) {
            useHelper(c.name, c.script);
        } else {
            pdfhelper::setProgramPath(dir.file("no-such-helper"));
        }
        int records = 0;
        EXPECT_EQ(VANTOR_ERROR_PDF_UNREADABLE, verify(&records));
        EXPECT_EQ(-1, records);
        EXPECT_NE(std::string::npos, vt::readFile(log).find(c.logged)) << vt::readFile(log);
    }
}

// A helper that never answers is killed at the wall-clock bound (well
// beyond its CPU limit, which a sleeping process never reaches).
TEST_F(PdfHelperTest, HelperThatHangsIsKilled) {
    useHelper("hang", "exec sleep 600");
    int records = 0;
    EXPECT_EQ(VANTOR_ERROR_PDF_UNREADABLE, verify(&records));
    EXPECT_NE(std::string::npos, vt::readFile(log).find("the PDF helper was killed: it did not answer within its time"));
}

// The limits grow with the file and never exceed what the process itself
// has, whatever limits the test runs under (ulimit -t 15, ulimit -v); a
// child process lowers its own CPU limit to show the clamp.
TEST(PdfHelperLimits, InProportionToTheFileWithinTheInherited) {
    const uint64_t mb = 1024 * 1024;
    rlimit cpu{}, as{}, stack{};
    ASSERT_EQ(0, getrlimit(RLIMIT_CPU, &cpu));
    ASSERT_EQ(0, getrlimit(RLIMIT_AS, &as));
    ASSERT_EQ(0, getrlimit(RLIMIT_STACK, &stack));
    const pdfhelper::Limits small = pdfhelper::limitsFor(529), large = pdfhelper::limitsFor(20 * mb);
    EXPECT_LE(small.cpuSeconds, large.cpuSeconds);
    EXPECT_LE(large.cpuSeconds, cpu.rlim_cur);
    if (cpu.rlim_cur > 22) {
        EXPECT_LT(small.cpuSeconds, large.cpuSeconds);
    }
    EXPECT_GT(large.wallSeconds, large.cpuSeconds);
    EXPECT_GE(large.stack, std::min<uint64_t>(64 * mb, stack.rlim_max));
    if (small.addressSpace) {
        EXPECT_LE(large.addressSpace, as.rlim_cur);
        if (as.rlim_cur == RLIM_INFINITY) {
            EXPECT_GE(large.addressSpace, small.addressSpace + 16 * (20 * mb - 529));
        }
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit lower{2, 2};
        _exit(setrlimit(RLIMIT_CPU, &lower) == 0 && pdfhelper::limitsFor(20 * mb).cpuSeconds == 2 &&
                      pdfhelper::withinInherited(RLIMIT_CPU, 22, 23).hard == 2
                  ? 0
                  : 1);
    }
    int status = -1;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// What the library reads from a helper: answers that decode, and answers
// no helper may give, refused as malformed.
TEST(PdfHelperProtocol, AnswersAreCheckedAgainstTheDocument) {
    pdfhelper::FieldsAnswer fields;
    fields.walk = 0;
    pdfhelper::FieldFacts f;
    f.rect[0] = 10, f.rect[1] = -20, f.rect[2] = 300, f.rect[3] = 40;
    f.subFilter = "/adbe.pkcs7.detached";
    f.contents = 0;
    fields.contents.push_back("<3003>");
    f.byteRange.isArray = true;
    f.byteRange.values = {0, 10, 16, -4};
    f.byteRange.integer = {true, true, true, false};
    fields.fields.push_back(f);
    int64_t result = 1;
    pdfhelper::FieldsAnswer back;
    pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFieldsAnswer(0, fields), result, back);
    EXPECT_EQ(0, result);
    ASSERT_EQ(1u, back.fields.size());
    EXPECT_EQ(-20, back.fields[0].rect[1]);
    EXPECT_EQ(fields.contents, back.contents);
    EXPECT_EQ(0, back.fields[0].contents);
    EXPECT_EQ(f.byteRange.values[2], back.fields[0].byteRange.values[2]);
    EXPECT_FALSE(back.fields[0].byteRange.integer[3]);

    // The signatures past the answered ones come back as a count, a
    // failure with its words; a field naming a /Contents not sent is
    // malformed.
    fields.beyond = 5;
    pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFieldsAnswer(0, fields), result, back = {});
    EXPECT_EQ(5u, back.beyond);
    pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFailure(-1, "an object it names is missing"), result, back = {});
    EXPECT_EQ(-1, result);
    EXPECT_EQ("an object it names is missing", back.notLoaded);
    // Words that would break the log line or the report arrive escaped.
    pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFailure(-1, std::string("missing\n[forged] line\0\x7f", 23)),
                                  result, back = {});
    EXPECT_EQ("missing\\n[forged] line\\x00\\x7F", back.notLoaded);
    fields.fields[0].contents = 1;
    EXPECT_THROW(pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFieldsAnswer(0, fields), result, back = {}),
                 CASN1Exception);

    const ZelByteArray input(reinterpret_cast<const u8*>("0123456789"), 10);
    pdfhelper::SignatureAnswer sig;
    sig.signedFields = 1;
    sig.prefixLength = 10;
    sig.writtenLength = 34;  // "/ByteRange[0 0 0 0]/Contents<0000>"
    sig.byteRangePosition = 20, sig.byteRangeLength = 9;
    sig.contentsPosition = 38, sig.contentsLength = 6;
    pdfhelper::SignatureAnswer good;
    pdfhelper::decodeSignatureAnswer(pdfhelper::encodeSignatureAnswer(0, sig), 10, 34, result, good);
    EXPECT_EQ(0, result);
    EXPECT_EQ(38u, good.contentsPosition);

    struct Case {
        const char* name;
        void (*change)(pdfhelper::SignatureAnswer&);
    };
    const Case refused[] = {
        {"prefix not the input", [](pdfhelper::SignatureAnswer& a) { a.prefixLength = 9; }},
        {"written length not the file's", [](pdfhelper::SignatureAnswer& a) { a.writtenLength = 35; }},
        {"/Contents past the end", [](pdfhelper::SignatureAnswer& a) { a.contentsPosition = 40; }},
        {"/Contents in the prefix", [](pdfhelper::SignatureAnswer& a) { a.contentsPosition = 4; }},
        {"/Contents of odd length", [](pdfhelper::SignatureAnswer& a) { a.contentsLength = 5; }},
        {"/ByteRange inside /Contents", [](pdfhelper::SignatureAnswer& a) { a.byteRangePosition = 39; a.byteRangeLength = 2; }},
        {"/ByteRange empty", [](pdfhelper::SignatureAnswer& a) { a.byteRangeLength = 0; }},
        {"/ByteRange wrapping around", [](pdfhelper::SignatureAnswer& a) { a.byteRangeLength = UINT32_MAX; }},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        pdfhelper::SignatureAnswer a = sig;
        c.change(a);
        pdfhelper::SignatureAnswer out;
        EXPECT_THROW(pdfhelper::decodeSignatureAnswer(pdfhelper::encodeSignatureAnswer(0, a), 10, 34, result, out),
                     CASN1Exception);
    }

    // Truncated, followed by more, or a result no operation gives.
    ZelByteArray whole = pdfhelper::encodeFieldsAnswer(0, fields);
    ZelByteArray truncated(whole.getData(), whole.getLength() - 1);
    ZelByteArray longer = whole;
    longer.append(0);
    for (const ZelByteArray* bad : {&truncated, &longer}) {
        pdfhelper::FieldsAnswer out;
        EXPECT_THROW(pdfhelper::decodeFieldsAnswer(*bad, result, out), CASN1Exception);
    }
    pdfhelper::FieldsAnswer out;
    EXPECT_THROW(pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFailure(0), result, out), CASN1Exception);
    EXPECT_THROW(pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFailure(VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE), result,
                                               out),
                 CASN1Exception);
    pdfhelper::decodeFieldsAnswer(pdfhelper::encodeFailure(-1), result, out);
    EXPECT_EQ(-1, result);
}

}  // namespace
