// Content extraction of ".p7m" and ".tsd" files through the reading family,
// as a host calls it (libvantor.so loaded with dlopen), over envelopes made
// by `openssl cms -sign` and time-stamped data made by make_tsd.py around an
// `openssl ts -reply` token.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

// The exported functions the tests use, looked up in the loaded library.
using vt::api;

// Content with every byte value, runs of zero bytes and CR LF line ends,
// long enough for `-stream` to write its content in several segments.
std::string binaryContent() {
    std::string s;
    for (int round = 0; round < 12; ++round) {
        for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>((b * 7 + round) & 0xFF));
        s += std::string(5, '\0') + "line\r\n\r\n";
    }
    return s;
}

// Every fixture is made once per test process.
class ExtractTest : public ::testing::Test {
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
    }
    void SetUp() override {
        ASSERT_TRUE(ready) << failure;
        log = logDir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override {
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    }

    static std::string file(const std::string& name) { return fx->file(name); }

    static bool sh(const std::string& cmd) {
        std::string out;
        if (vt::run(cmd + " 2>&1", &out) == 0) return true;
        failure += cmd + ":\n" + out + "\n";
        return false;
    }
    // openssl cms -sign of IN into OUT with the extra options.
    static std::string sign(const std::string& in, const std::string& out, const std::string& options) {
        return "openssl cms -sign -binary -md sha256 -signer " + vt::shq(pki->cert("plain")) + " -inkey " +
               vt::shq(pki->key("plain")) + " -in " + vt::shq(file(in)) + " -out " + vt::shq(file(out)) + " " +
               options;
    }
    // levelN.p7m for N from first to last, each the one before signed again
    // (one shell for them all: the signing tools are slow to start).
    static bool wrapLevels(int first, int last) {
        std::string script;
        for (int i = first; i <= last; ++i)
            script += sign("level" + std::to_string(i - 1) + ".p7m", "level" + std::to_string(i) + ".p7m",
                           "-nodetach -outform DER") + " && ";
        return sh(script + "true");
    }

    // Time-stamped data around the token: OUT and make_tsd.py's options.
    static std::string tsdLine(const std::string& out, const std::string& options) {
        return vt::shq(file(out)) + " --token " + vt::shq(file("token.tst")) + " " + options + "\n";
    }
    static bool makeTsd(const std::string& lines) {
        vt::writeFile(file("tsd.batch"), lines);
        return sh("python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsd.py") + " --batch " +
                  vt::shq(file("tsd.batch")));
    }

    // One shell for all the openssl runs and one make_tsd.py batch: starting
    // the tools is what takes the time.
    static bool make() {
        vt::writeFile(file("content.bin"), binaryContent());
        vt::writeFile(file("hello.txt"), "hello");
        const std::string attached = "-nodetach -outform DER";
        const std::vector<std::string> commands = {
            sign("content.bin", "att.p7m", attached),
            sign("content.bin", "stream.p7m", "-nodetach -stream -outform DER"),
            sign("content.bin", "pem.p7m", "-nodetach -outform PEM"),
            "openssl base64 -in " + vt::shq(file("att.p7m")) + " -out " + vt::shq(file("b64.p7m")),
            sign("att.p7m", "nested2.p7m", attached),
            sign("nested2.p7m", "nested3.p7m", "-nodetach -stream -outform DER"),
            sign("content.bin", "detached.p7m", "-outform DER"),
            sign("detached.p7m", "wrapsdetached.p7m", attached),
            "openssl cms -data_create -binary -in " + vt::shq(file("content.bin")) + " -outform DER -out " +
                vt::shq(file("data.p7m")),
            // hello wrapped in 1 to 3 envelopes: level1.p7m ... level3.p7m.
            sign("hello.txt", "level1.p7m", attached),
            sign("level1.p7m", "level2.p7m", attached),
            sign("level2.p7m", "level3.p7m", attached),
            "openssl ts -query -data " + vt::shq(file("content.bin")) + " -sha256 -cert -out " +
                vt::shq(file("token.tsq")),
            "openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) + " -section tsa_signer -queryfile " +
                vt::shq(file("token.tsq")) + " -token_out -out " + vt::shq(file("token.tst")),
        };
        std::string script = "(set -e";
        for (const std::string& c : commands) script += "; " + c;
        return sh(script + ")") &&
               makeTsd(tsdLine("plain.tsd", "--content " + vt::shq(file("content.bin"))) +
                       tsdLine("segmented.tsd", "--content " + vt::shq(file("content.bin")) + " --segment 100") +
                       tsdLine("p7m.tsd", "--content " + vt::shq(file("att.p7m")) + " --meta-file doc.bin") +
                       tsdLine("nested.tsd", "--content " + vt::shq(file("nested3.p7m")) + " --segment 1000") +
                       tsdLine("detachedp7m.tsd", "--content " + vt::shq(file("detached.p7m"))) +
                       tsdLine("uri.tsd", "--data-uri http://example.test/doc.bin")) &&
               sh("openssl base64 -in " + vt::shq(file("plain.tsd")) + " -out " + vt::shq(file("b64.tsd")));
    }

    // One read with a fresh context; output "" leaves the name to the library.
    static uint32_t read(const std::string& input, const std::string& output, int type = VANTOR_FILETYPE_AUTO) {
        ReadContext* r = api().read_init();
        api().read_set_string(r, VANTOR_OPT_INPUTFILE, input.c_str());
        if (!output.empty()) api().read_set_string(r, VANTOR_OPT_OUTPUTFILE, output.c_str());
        api().read_set_int(r, VANTOR_OPT_INPUTFILE_TYPE, type);
        uint32_t code = api().read_read(r);
        api().read_cleanup(r);
        return code;
    }
    // A copy of a fixture under a new name in the test's own directory.
    std::string copy(const std::string& fixture, const std::string& name) {
        vt::writeFile(dir.file(name), vt::readFile(file(fixture)));
        return dir.file(name);
    }
    bool logged(const std::string& text) { return vt::readFile(log).find(text) != std::string::npos; }

    static vt::TestPki* pki;
    static vt::TempDir* fx;
    static bool ready;
    static std::string failure;
    vt::TempDir dir;
    vt::TempDir logDir;
    std::string log;
};

vt::TestPki* ExtractTest::pki = nullptr;
vt::TempDir* ExtractTest::fx = nullptr;
bool ExtractTest::ready = false;
std::string ExtractTest::failure;

// ---- what is extracted ----

TEST_F(ExtractTest, WritesTheInnermostContentByteForByte) {
    // The fixtures are what their names say.
    ASSERT_EQ(vt::readBytes(file("stream.p7m")).at(1), 0x80) << "not indefinite-length";
    ASSERT_EQ(vt::readFile(file("pem.p7m")).rfind("-----BEGIN", 0), 0u);

    struct Case {
        const char* input;
        const char* expected;  // fixture whose bytes the output must be
    };
    const Case cases[] = {
        {"att.p7m", "content.bin"},        {"stream.p7m", "content.bin"},
        {"pem.p7m", "content.bin"},        {"b64.p7m", "content.bin"},
        {"nested2.p7m", "content.bin"},    {"nested3.p7m", "content.bin"},
        {"level1.p7m", "hello.txt"},       {"level3.p7m", "hello.txt"},
        // The innermost envelope is detached: its own bytes are the content.
        {"wrapsdetached.p7m", "detached.p7m"},
        {"plain.tsd", "content.bin"},      {"segmented.tsd", "content.bin"},
        {"p7m.tsd", "content.bin"},        {"nested.tsd", "content.bin"},
        {"detachedp7m.tsd", "detached.p7m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::string out = dir.file(std::string(c.input) + ".out");
        EXPECT_EQ(read(file(c.input), out), 0u);
        EXPECT_EQ(vt::readBytes(out), vt::readBytes(file(c.expected)));
    }
    // Nothing but the outputs is left in the directory.
    EXPECT_EQ(vt::listDir(dir.path()).size(), sizeof cases / sizeof cases[0]);
}

TEST_F(ExtractTest, TsdWithoutItsDataWritesTheDataUri) {
    std::string out = dir.file("uri.out");
    EXPECT_EQ(read(file("uri.tsd"), out), 0u);
    EXPECT_EQ(vt::readFile(out), "http://example.test/doc.bin");
}

TEST_F(ExtractTest, OutputNameDerivedPerCall) {
    ReadContext* r = api().read_init();
    api().read_set_string(r, VANTOR_OPT_INPUTFILE, copy("att.p7m", "contract.pdf.p7m").c_str());
    EXPECT_EQ(api().read_read(r), 0u);
    // The derived name is not kept: a second input gets its own name.
    api().read_set_string(r, VANTOR_OPT_INPUTFILE, copy("p7m.tsd", "stamped.bin.tsd").c_str());
    EXPECT_EQ(api().read_read(r), 0u);
    api().read_cleanup(r);
    EXPECT_EQ(vt::readBytes(dir.file("contract.pdf")), vt::readBytes(file("content.bin")));
    EXPECT_EQ(vt::readBytes(dir.file("stamped.bin")), vt::readBytes(file("content.bin")));

    // A name of four characters or fewer gives no output name: nothing is
    // written, and that is not a failure.
    vt::TempDir shortDir;
    for (auto t : {std::make_pair("att.p7m", VANTOR_FILETYPE_P7M), std::make_pair("plain.tsd", VANTOR_FILETYPE_TSD)}) {
        std::string input = shortDir.file("a.b");
        vt::writeFile(input, vt::readFile(file(t.first)));
        ASSERT_EQ(shortDir.path().size() + 4, input.size());
        // Run from inside the directory so the input name itself is short.
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(shortDir.path().c_str()), 0);
        uint32_t code = read("a.b", "", t.second);
        ASSERT_EQ(chdir(cwd), 0);
        EXPECT_EQ(code, 0u) << t.first;
        EXPECT_EQ(vt::listDir(shortDir.path()), std::vector<std::string>{"a.b"}) << t.first;
    }
}

TEST_F(ExtractTest, ReplacesAnExistingOutputWhole) {
    std::string out = dir.file("hello.out");
    vt::writeFile(out, std::string(10000, 'x'));
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    EXPECT_EQ(read(file("level1.p7m"), out), 0u);
    EXPECT_EQ(vt::readFile(out), "hello");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ExtractTest, NestingDeeperThanThirtyTwoEnvelopesIsRefused) {
    ASSERT_TRUE(vt::fileExists(file("level33.p7m")) || wrapLevels(4, 33)) << failure;
    std::string out = dir.file("deep.out");
    EXPECT_EQ(read(file("level32.p7m"), out), 0u);
    EXPECT_EQ(vt::readFile(out), "hello");

    vt::writeFile(out, "earlier");
    EXPECT_EQ(read(file("level33.p7m"), out), VANTOR_ERROR_INVALID_FILE);
    EXPECT_EQ(vt::readFile(out), "earlier");
    // Inside a .tsd the limit is the same.
    vt::writeFile(dir.file("deep.data"), vt::readFile(file("level33.p7m")));
    ASSERT_TRUE(makeTsd(tsdLine("deep.tsd", "--content " + vt::shq(dir.file("deep.data"))))) << failure;
    EXPECT_EQ(read(file("deep.tsd"), out), VANTOR_ERROR_INVALID_FILE);
    EXPECT_EQ(vt::readFile(out), "earlier");
}

// ---- what is refused ----

TEST_F(ExtractTest, InputsThatDoNotParseAreInvalidAndWriteNothing) {
    const std::string att = vt::readFile(file("att.p7m"));
    const std::string stream = vt::readFile(file("stream.p7m"));
    const std::string tsd = vt::readFile(file("segmented.tsd"));
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty.p7m", ""},
        {"garbage.p7m", "\x30\x82\xff\xff garbage that claims a long sequence"},
        {"text.p7m", "this is not an envelope\n"},
        {"badbase64.p7m", "MIIB!!!!not base64\n"},
        {"badpem.p7m", "-----BEGIN PKCS7-----\n%%%%\n-----END PKCS7-----\n"},
        {"data.p7m", vt::readFile(file("data.p7m"))},
        {"b64.tsd", vt::readFile(file("b64.tsd"))},
        {"empty.tsd", ""},
        {"garbage.tsd", "\x30\x80\x06"},
    };
    for (size_t cut : {size_t(1), size_t(2), size_t(4), size_t(40), att.size() / 2, att.size() - 1})
        cases.push_back({"cut" + std::to_string(cut) + ".p7m", att.substr(0, cut)});
    // Indefinite lengths: the end-of-contents octets missing.
    for (size_t cut : {size_t(2), size_t(4), stream.size() / 2})
        cases.push_back({"streamcut" + std::to_string(cut) + ".p7m", stream.substr(0, stream.size() - cut)});
    for (size_t cut : {size_t(3), tsd.size() / 2, tsd.size() - 1})
        cases.push_back({"cut" + std::to_string(cut) + ".tsd", tsd.substr(0, cut)});

    std::string out = dir.file("out.bin");
    vt::writeFile(out, "earlier");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::writeFile(dir.file(c.name), c.bytes);
        EXPECT_EQ(read(dir.file(c.name), out), VANTOR_ERROR_INVALID_FILE);
        EXPECT_EQ(vt::readFile(out), "earlier");
    }
    EXPECT_EQ(vt::listDir(dir.path()).size(), cases.size() + 1);
}

TEST_F(ExtractTest, DetachedEnvelopeHasNothingToExtract) {
    std::string out = dir.file("detached.out");
    EXPECT_EQ(read(file("detached.p7m"), out), VANTOR_ERROR_GENERIC);
    EXPECT_FALSE(vt::fileExists(out));
}

TEST_F(ExtractTest, MissingInputIsFileNotFound) {
    for (const char* name : {"missing.p7m", "missing.tsd"}) {
        std::string out = dir.file("out.bin");
        EXPECT_EQ(read(dir.file(name), out), VANTOR_ERROR_FILE_NOT_FOUND) << name;
        EXPECT_TRUE(logged("1, 84000002, <-- getFrom_")) << name;
        EXPECT_TRUE(logged(dir.file(name) + ": cannot be read (No such file or directory)")) << name;
        EXPECT_FALSE(vt::fileExists(out));
    }
}

TEST_F(ExtractTest, FailedWriteLeavesTheOldOutputWhole) {
    for (const char* input : {"att.p7m", "plain.tsd"}) {
        SCOPED_TRACE(input);
        vt::TempDir outDir;
        // The directory does not exist.
        std::string missing = outDir.file("missing/out.bin");
        EXPECT_EQ(read(file(input), missing), VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(logged("output " + missing + ": cannot be written (No such file or directory)"));
        EXPECT_TRUE(vt::listDir(outDir.path()).empty());

        // The output name is a directory.
        ASSERT_EQ(mkdir(outDir.file("taken").c_str(), 0755), 0);
        EXPECT_EQ(read(file(input), outDir.file("taken")), VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(vt::listDir(outDir.file("taken")).empty());

        // A write cut short (file size limit) keeps the earlier output.
        std::string out = outDir.file("out.bin");
        vt::writeFile(out, "earlier");
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        small.rlim_cur = 64;
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        uint32_t code = read(file(input), out);
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(code, VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(vt::readFile(out), "earlier");
        EXPECT_EQ(vt::listDir(outDir.path()), (std::vector<std::string>{"out.bin", "taken"}));
    }
}

}  // namespace
