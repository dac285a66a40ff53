// The exported interface as a host sees it: libvantor.so loaded with dlopen.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <regex>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

class ExportedTest : public ::testing::Test {
protected:
    // Level 4 lets both the level-3 trace lines and the level-4 option lines that the tests match
    // reach the log; TearDown clears the log file and restores level 1.
    void SetUp() override {
        log = dir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override {
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    }
    // The log lines without their time stamps: "level, code, tag, message".
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        // Drops everything up to and including the first "], ", leaving for example "3, 0, -->
        // vantor_read_init, " for the init entry line.
        for (const auto& l : vt::readLines(log)) out.push_back(l.substr(l.find("], ") + 3));
        return out;
    }
    // Compares whole lines, not substrings, so an expected text must run to the end of the line,
    // trailing ", " included.
    bool logged(const std::string& text) {
        for (const auto& l : lines())
            if (l == text) return true;
        return false;
    }
    // Formats an address with %p, the form the expected "Context: " lines are built from here.
    static std::string ptr(const void* p) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%p", p);
        return buf;
    }
    vt::TempDir dir;
    std::string log;
};

// Each init's entry line ends in ", " with nothing after it, and the context's address appears
// only on the exit line; each cleanup logs that address on both its entry and exit lines.
TEST_F(ExportedTest, ContextsWriteTheirTraceLines) {
    SignContext* s = api().sign_init();
    VerifyContext* v = api().verify_init();
    ReadContext* r = api().read_init();
    ASSERT_NE(s, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(api().sign_cleanup(s), 0u);
    EXPECT_EQ(api().verify_cleanup(v), 0u);
    EXPECT_EQ(api().read_cleanup(r), 0u);

    for (const char* expected : {"3, 0, --> vantor_sign_init, ", "3, 0, --> vantor_verify_init, ",
                                 "3, 0, --> vantor_read_init, "})
        EXPECT_TRUE(logged(expected)) << expected;
    EXPECT_TRUE(logged("3, 0, <-- vantor_sign_init, Context: " + ptr(s)));
    EXPECT_TRUE(logged("3, 0, <-- vantor_verify_init, Context: " + ptr(v)));
    EXPECT_TRUE(logged("3, 0, <-- vantor_read_init, Context: " + ptr(r)));
    EXPECT_TRUE(logged("3, 0, --> vantor_sign_cleanup, Context: " + ptr(s)));
    EXPECT_TRUE(logged("3, 0, --> vantor_verify_cleanup, Context: " + ptr(v)));
    EXPECT_TRUE(logged("3, 0, <-- vantor_sign_cleanup, Context: " + ptr(s) + ", Returns 0"));
    EXPECT_TRUE(logged("3, 0, <-- vantor_verify_cleanup, Context: " + ptr(v) + ", Returns 0"));
    EXPECT_TRUE(logged("3, 0, --> vantor_read_cleanup, Context: " + ptr(r)));
    EXPECT_TRUE(logged("3, 0, <-- vantor_read_cleanup, Context: " + ptr(r) + ", Returns 0"));
}

// Every traced entry line has its exit line: the same call and context (a
// setter's option number included) and the code returned, whatever the
// outcome; nothing follows the address. Checked over a session of calls that
// succeed, fail, and are given no context.
TEST_F(ExportedTest, EveryEntryLineHasItsExitLine) {
    const std::string input = dir.file("doc.p7m");
    vt::writeFile(input, "not an envelope");
    VerifyContext* v = api().verify_init();
    api().verify_set_string(v, VANTOR_OPT_INPUTFILE, input.c_str());
    api().verify_set_int(v, VANTOR_OPT_REVOCATION, 0);
    // Option 1000 is unknown to the library, so this is a setter call that fails.
    api().verify_set_string(v, 1000, "unknown option");
    VerifyResult result{};
    EXPECT_EQ(api().verify_verify(v, &result), VANTOR_ERROR_INVALID_FILE);
    api().verify_cleanup_result(&result);
    api().verify_cleanup(v);
    ReadContext* r = api().read_init();
    api().read_set_string(r, VANTOR_OPT_INPUTFILE, input.c_str());
    // A 300-character output name; the read_set exit line checked below returns 84000001 for
    // option 8.
    api().read_set_string(r, VANTOR_OPT_OUTPUTFILE, std::string(300, 'o').c_str());
    EXPECT_EQ(api().read_read(r), VANTOR_ERROR_INVALID_FILE);
    api().read_cleanup(r);
    SignContext* s = api().sign_init();
    api().sign_set_string(s, VANTOR_OPT_INPUTFILE, input.c_str());
    EXPECT_EQ(api().sign_sign(s), VANTOR_ERROR_INVALID_SIGOPT);
    CertList list{nullptr, 0};
    api().sign_getcertificates(s, &list);
    api().sign_cleanup(s);
    // Null-context calls are still traced, as the pair count below relies on.
    api().verify_verify(nullptr, nullptr);
    api().read_read(nullptr);

    // Entries wait on a stack for their exit (a configuration file's options
    // nest inside their setter's call).
    std::vector<std::string> open;
    size_t pairs = 0;
    // Captures the call name and the text after it, so an entry's arguments can be matched against
    // its exit's arguments.
    const std::regex entry(R"(^3, 0, --> (vantor_\w+), (.*)$)"), exit(R"(^3, 0, <-- (vantor_\w+), (.*)$)");
    for (const std::string& line : lines()) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            // Init calls are skipped because their entry line has no context while their exit line
            // does, so the two could never match.
            if (m[1] == "vantor_sign_init" || m[1] == "vantor_verify_init" || m[1] == "vantor_read_init") continue;
            open.push_back(m[1].str() + ", " + m[2].str());
        } else if (std::regex_match(line, m, exit)) {
            if (m[1] == "vantor_sign_init" || m[1] == "vantor_verify_init" || m[1] == "vantor_read_init") continue;
            ASSERT_FALSE(open.empty()) << line;
            // The exit must repeat the entry's call and arguments and then add ", Returns ", for
            // example "vantor_read_set, Context: 0x…, Option: 8, Returns 84000001".
            const std::string want = open.back() + ", Returns ";
            const std::string got = m[1].str() + ", " + m[2].str();
            EXPECT_EQ(got.compare(0, want.size(), want), 0) << got << " closes " << open.back();
            // The min keeps substr within range when the exit is shorter than expected; the empty
            // remainder then fails the hex-only match, so such a mismatch is still reported.
            EXPECT_TRUE(std::regex_match(got.substr(std::min(want.size(), got.size())), std::regex("[0-9a-f]+")))
                << got;
            open.pop_back();
            ++pairs;
        }
    }
    // gtest evaluates the streamed open.back() only on failure, which is only when the stack is
    // not empty.
    EXPECT_TRUE(open.empty()) << open.back();
    // Sixteen pairs, one for each non-init call above from verify_set_string through the final
    // read_read(nullptr).
    EXPECT_EQ(pairs, 16u);
    // Codes are printed in hex without a prefix; 84000005 is VANTOR_ERROR_INVALID_FILE.
    EXPECT_TRUE(logged("3, 0, <-- vantor_verify_verify, Context: " + ptr(v) + ", Returns 84000005"));
    // verify_set_int logs under the name vantor_verify_set, with the option number before the
    // return code.
    EXPECT_TRUE(logged("3, 0, <-- vantor_verify_set, Context: " + ptr(v) + ", Option: 13, Returns 0"));
    EXPECT_TRUE(logged("3, 0, <-- vantor_read_set, Context: " + ptr(r) + ", Option: 8, Returns 84000001"));
}

// Without an input file there is nothing to verify, and the record says so
// like the code does: resultCode equals the code returned, the pointers are
// null (a host may release the record whatever it held), and the named
// report is written.
TEST_F(ExportedTest, VerifyWithoutInputRecordsItsCode) {
    VerifyContext* v = api().verify_init();
    std::string report = dir.file("report.xml");
    api().verify_set_string(v, VANTOR_OPT_OUTPUTFILE, report.c_str());
    VerifyResult res;
    // Filling the record with 0x5A shows that verify itself writes each field checked below rather
    // than leaving what the host had there.
    std::memset(&res, 0x5A, sizeof res);
    EXPECT_EQ(api().verify_verify(v, &res), VANTOR_ERROR_INVALID_FILE);
    EXPECT_EQ(res.resultCode, VANTOR_ERROR_INVALID_FILE);
    EXPECT_EQ(res.signerList, nullptr);
    EXPECT_EQ(res.timeStampInfo, nullptr);
    EXPECT_STREQ(res.fileName, "");
    EXPECT_TRUE(vt::fileExists(report));
    EXPECT_TRUE(logged("1, 84000005, vantor_verify_verify, no input file set (option 7)"));
    EXPECT_EQ(api().verify_cleanup_result(&res), 0u);
    api().verify_cleanup(v);
}

// The type codes 1 to 7 stand for p7m, pdf, m7m, tsr, tst, tsd and xml, and the extension is
// matched case-insensitively ("Doc.P7M", "y.TsD"). An enveloping type takes the name minus its
// last extension as content name, and the other types give an empty one. An explicit type with no
// extension to strip ("ab") keeps the whole name. A name that yields no type, or a type option of
// UNKNOWN or out of range (9), leaves fileType at the -7 sentinel and contentName as the caller
// set it.
TEST_F(ExportedTest, FileTypeAndContentNameByExtension) {
    struct Case {
        const char* input;
        int32_t type;  // option 9
        int32_t expectType;
        const char* expectContent;  // nullptr: left as the caller had it
    } cases[] = {
        {"Doc.P7M", VANTOR_FILETYPE_AUTO, 1, "Doc"},
        {"a.pdf.p7m", VANTOR_FILETYPE_AUTO, 1, "a.pdf"},
        {"x.m7m", VANTOR_FILETYPE_AUTO, 3, "x"},
        {"y.TsD", VANTOR_FILETYPE_AUTO, 6, "y"},
        {"z.pdf", VANTOR_FILETYPE_AUTO, 2, ""},
        {"t.tsr", VANTOR_FILETYPE_AUTO, 4, ""},
        {"t.tst", VANTOR_FILETYPE_AUTO, 5, ""},
        {"doc.xml", VANTOR_FILETYPE_AUTO, 7, ""},
        {"ab", VANTOR_FILETYPE_P7M, 1, "ab"},
        {"archive.tar", VANTOR_FILETYPE_AUTO, -7, nullptr},
        {"nodot", VANTOR_FILETYPE_AUTO, -7, nullptr},
        {"file.p7m", VANTOR_FILETYPE_UNKNOWN, -7, nullptr},
        {"file.p7m", 9, -7, nullptr},
    };
    for (const Case& c : cases) {
        // Names under four characters stay bare to reach the short-name rule.
        auto place = [&](const char* n) { return std::strlen(c.input) < 4 ? std::string(n) : dir.file(n); };
        VerifyContext* v = api().verify_init();
        api().verify_set_string(v, VANTOR_OPT_INPUTFILE, place(c.input).c_str());
        api().verify_set_int(v, VANTOR_OPT_INPUTFILE_TYPE, c.type);
        VerifyResult res;
        std::memset(&res, 0, sizeof res);
        res.fileType = -7;
        // Presets the content name so the cases expecting nullptr can prove verify did not write
        // it.
        std::strcpy(res.contentName, "caller's");
        uint32_t code = api().verify_verify(v, &res);
        // None of these files exists, so no flow can succeed.
        EXPECT_NE(code, 0u) << c.input;
        EXPECT_EQ(res.resultCode, code) << c.input;
        EXPECT_EQ(res.fileType, c.expectType) << c.input;
        // fileName is set to the input path even though every case fails.
        EXPECT_EQ(std::string(res.fileName), place(c.input)) << c.input;
        if (c.expectContent) {
            EXPECT_EQ(std::string(res.contentName),
                      *c.expectContent ? place(c.expectContent) : std::string()) << c.input;
        } else {
            EXPECT_STREQ(res.contentName, "caller's") << c.input;
        }
        // Whenever no type is determined, the code is INVALID_FILE and not some other failure.
        if (c.expectType < 0) {
            EXPECT_EQ(code, VANTOR_ERROR_INVALID_FILE) << c.input;
        }
        EXPECT_EQ(api().verify_cleanup_result(&res), 0u);
        api().verify_cleanup(v);
    }
}

// Returns INVALID_FILE, not FILE_NOT_FOUND, for these types and the bare name, although none of
// the files exists.
TEST_F(ExportedTest, ReadingRefusesWhatHasNoContent) {
    for (const char* name : {"in.tsr", "in.tst", "in.bin", "noext"}) {
        ReadContext* r = api().read_init();
        api().read_set_string(r, VANTOR_OPT_INPUTFILE, dir.file(name).c_str());
        EXPECT_EQ(api().read_read(r), VANTOR_ERROR_INVALID_FILE) << name;
        api().read_cleanup(r);
    }
    // Reading with no input set gives the same code and logs option 7 as the missing setting.
    ReadContext* r = api().read_init();
    EXPECT_EQ(api().read_read(r), VANTOR_ERROR_INVALID_FILE);
    EXPECT_TRUE(logged("1, 84000005, vantor_read_read, no input file set (option 7)"));
    api().read_cleanup(r);
}

TEST_F(ExportedTest, SignReportsMissingInputAndFiles) {
    SignContext* s = api().sign_init();
    // The order of checks: no input gives INVALID_FILE, a missing file gives FILE_NOT_FOUND
    // (84000002), and a readable file with no key source gives INVALID_SIGOPT.
    EXPECT_EQ(api().sign_sign(s), VANTOR_ERROR_INVALID_FILE);
    std::string missing = dir.file("missing.txt");
    api().sign_set_string(s, VANTOR_OPT_INPUTFILE, missing.c_str());
    EXPECT_EQ(api().sign_sign(s), VANTOR_ERROR_FILE_NOT_FOUND);
    std::string input = dir.file("doc.txt");
    vt::writeFile(input, "content");
    api().sign_set_string(s, VANTOR_OPT_INPUTFILE, input.c_str());
    // No PKCS#12 file, no module, no remote service: nothing to sign with.
    EXPECT_EQ(api().sign_sign(s), VANTOR_ERROR_INVALID_SIGOPT);
    EXPECT_FALSE(vt::fileExists(input + ".p7m"));
    EXPECT_TRUE(logged("3, 0, --> vantor_sign_sign, Context: " + ptr(s)));
    // The level-1 error line carries the "<-- vantor_sign_sign" tag and the system's error text
    // for the unreadable file.
    EXPECT_TRUE(logged("1, 84000002, <-- vantor_sign_sign, " + missing +
                       ": cannot be read (No such file or directory)"));
    EXPECT_TRUE(logged("3, 0, <-- vantor_sign_sign, Context: " + ptr(s) + ", Returns 84000002"));

    CertList list{nullptr, 0};
    // With no module path set, the list call succeeds with null records, and freeing hands back
    // the same list pointer.
    EXPECT_EQ(api().sign_getcertificates(s, &list), 0u);  // no module path
    EXPECT_EQ(list.records, nullptr);
    EXPECT_EQ(api().sign_freecertificates(&list), &list);
    EXPECT_EQ(api().sign_cleanup(s), 0u);
}

// Every entry point given a null context returns VANTOR_ERROR_GENERIC, and freecertificates
// returns nullptr; verify with a valid context but a null result is refused the same way.
TEST_F(ExportedTest, NullHandlesGiveGenericError) {
    EXPECT_EQ(api().sign_set_int(nullptr, VANTOR_OPT_SLOT, 1), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().sign_sign(nullptr), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().sign_cleanup(nullptr), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().sign_getcertificates(nullptr, nullptr), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().sign_freecertificates(nullptr), nullptr);
    EXPECT_EQ(api().verify_set_string(nullptr, VANTOR_OPT_INPUTFILE, "x"), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().verify_verify(nullptr, nullptr), VANTOR_ERROR_GENERIC);
    VerifyContext* v = api().verify_init();
    EXPECT_EQ(api().verify_verify(v, nullptr), VANTOR_ERROR_GENERIC);
    api().verify_cleanup(v);
    EXPECT_EQ(api().verify_cleanup_result(nullptr), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().verify_cleanup(nullptr), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().read_set_int(nullptr, 9, 1), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().read_read(nullptr), VANTOR_ERROR_GENERIC);
    EXPECT_EQ(api().read_cleanup(nullptr), VANTOR_ERROR_GENERIC);
    api().cleanup();
}

// cleanup_result accepts a zeroed record of either type and can run twice on the same record,
// returning 0 each time and tracing the record's address.
TEST_F(ExportedTest, CleanupResultIsSafeToRepeat) {
    VerifyResult res;
    std::memset(&res, 0, sizeof res);
    res.fileType = VANTOR_FILETYPE_TSR;
    EXPECT_EQ(api().verify_cleanup_result(&res), 0u);
    res.fileType = VANTOR_FILETYPE_P7M;
    EXPECT_EQ(api().verify_cleanup_result(&res), 0u);
    EXPECT_EQ(api().verify_cleanup_result(&res), 0u);
    EXPECT_TRUE(logged("3, 0, --> vantor_verify_cleanup_result, VerifyResult: " + ptr(&res)));
    EXPECT_TRUE(logged("3, 0, <-- vantor_verify_cleanup_result, VerifyResult: " + ptr(&res) + ", Returns 0"));
}

TEST_F(ExportedTest, IntegerOptionsAreThirtyTwoBitSigned) {
    // -1 passed through the pointer-sized setter as a 32-bit pattern.
    EXPECT_EQ(api().set(VANTOR_OPT_PROXY_PORT, static_cast<intptr_t>(0xFFFFFFFFu)), 0u);
    // The pattern 0xFFFFFFFF is read back as the signed 32-bit value -1, which the level-4 option
    // line shows.
    EXPECT_TRUE(logged("4, 0, vantor_set, ProxyPort: -1"));
    EXPECT_EQ(api().set_int(VANTOR_OPT_PROXY_PORT, 8080), 0u);
    EXPECT_TRUE(logged("4, 0, vantor_set, ProxyPort: 8080"));
    api().set_int(VANTOR_OPT_PROXY_PORT, -1);
}

TEST(ExportedSymbols, OnlyTheInterfaceIsExported) {
    std::string out;
    // nm lists the dynamic symbols defined by the library; the last space-separated field of each
    // line is the name.
    ASSERT_EQ(vt::run(std::string("nm -D --defined-only ") + vt::shq(VANTOR_SO_PATH), &out), 0);
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? out.size() : end + 1;
        size_t sp = line.rfind(' ');
        // Lines with no space carry no name and are skipped.
        if (sp == std::string::npos) continue;
        std::string name = line.substr(sp + 1);
        // Strips a symbol version suffix such as "@@VER" so names compare bare.
        if (name.find('@') != std::string::npos) name = name.substr(0, name.find('@'));
        names.push_back(name);
    }
    int exported = 0;
    for (const std::string& n : names) {
        // rfind(prefix, 0) == 0 tests whether the name starts with the prefix; every defined
        // export must carry one of the two.
        bool ours = n.rfind("vantor_", 0) == 0 || n.rfind("Java_", 0) == 0;
        EXPECT_TRUE(ours) << "unexpected export " << n;
        if (ours) ++exported;
    }
    // The 25 names listed below must all be present, and any further exports must still carry one
    // of the two prefixes.
    EXPECT_GE(exported, 25);
    for (const char* must : {"vantor_set", "vantor_set_int", "vantor_set_string", "vantor_cleanup",
                             "vantor_sign_init", "vantor_sign_set", "vantor_sign_set_int", "vantor_sign_set_string",
                             "vantor_sign_getcertificates", "vantor_sign_freecertificates", "vantor_sign_sign",
                             "vantor_sign_cleanup", "vantor_verify_init", "vantor_verify_set",
                             "vantor_verify_set_int", "vantor_verify_set_string", "vantor_verify_verify",
                             "vantor_verify_cleanup_result", "vantor_verify_cleanup", "vantor_read_init",
                             "vantor_read_set", "vantor_read_set_int", "vantor_read_set_string",
                             "vantor_read_read", "vantor_read_cleanup"})
        EXPECT_NE(std::find(names.begin(), names.end(), must), names.end()) << must;
}

}  // namespace
