// The PDF helper seen from the hosts that load libvantor.so: whatever the
// host does to its own process (change directory, fork from another thread,
// wait for every child, ignore SIGCHLD, run under inherited limits, die),
// the library starts the helper beside itself, is neither stalled nor
// fooled, and leaves nothing behind. Each case runs tests/hosts/pdf_host.c.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZelFile.h"
#include "support/test_support.h"
#include "vantor.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kUnsigned = "code 0x00000000 records 0";

class PdfHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        pdf = dir.file("blank.pdf");
        vt::writeBlankPdf(pdf);
        log = dir.file("vantor.log");
        hostErrors = dir.file("host-stderr");
    }

    // What the host prints; library is the .so it loads.
    std::string host(const std::string& library, const std::string& mode, const std::string& cwd = "") {
        std::string out;
        const std::string command = (cwd.empty() ? "" : "cd " + vt::shq(cwd) + " && ") +
                                    vt::shq(VANTOR_PDF_HOST_PATH) + " " + vt::shq(library) + " " + vt::shq(log) +
                                    " " + vt::shq(pdf) + " " + mode + " 2> " + vt::shq(hostErrors);
        EXPECT_EQ(0, vt::run(command, &out)) << command << "\n" << out << vt::readFile(hostErrors);
        return out.substr(0, out.find('\n'));
    }

    // A copy of libvantor.so in a directory of its own, beside a stand-in
    // helper that runs script: the library's helper is the one beside it.
    std::string libraryWithStandIn(const std::string& script) {
        const std::string lib = dir.file("standin");
        mkdir(lib.c_str(), 0755);
        EXPECT_EQ(0, vt::run("cp " + vt::shq(VANTOR_SO_PATH) + " " + vt::shq(lib + "/libvantor.so") + " && cp " +
                             vt::shq(VANTOR_PDF_STANDIN_PATH) + " " + vt::shq(lib + "/vantor-pdf")));
        vt::writeFile(dir.file("standin.sh"), script + "\n");
        setenv("VANTOR_STANDIN_SCRIPT", dir.file("standin.sh").c_str(), 1);
        return lib + "/libvantor.so";
    }

    void TearDown() override { unsetenv("VANTOR_STANDIN_SCRIPT"); }

    vt::TempDir dir;
    std::string pdf, log, hostErrors;  // hostErrors: what the host wrote to its standard error
};

// A program that, if it ever runs, leaves a mark.
void plant(const std::string& path, const std::string& mark) {
    vt::writeFile(path, "#!/bin/sh\ntouch " + vt::shq(mark) + "\n");
    chmod(path.c_str(), 0755);
}

// Loaded by a relative name, through a symbolic link, by a host that then
// changes directory: the helper is the one beside the library's real file,
// never a program found from the current directory or beside the link.
TEST_F(PdfHostTest, HelperIsTheOneBesideTheLibrary) {
    const std::string mark = dir.file("planted-program-ran");
    mkdir(dir.file("lib").c_str(), 0755);
    ASSERT_EQ(0, symlink(VANTOR_SO_PATH, dir.file("lib/libvantor.so").c_str()));
    plant(dir.file("lib/vantor-pdf"), mark);
    mkdir(dir.file("elsewhere").c_str(), 0755);
    mkdir(dir.file("elsewhere/lib").c_str(), 0755);
    plant(dir.file("elsewhere/lib/vantor-pdf"), mark);

    EXPECT_EQ(kUnsigned, host("lib/libvantor.so", "chdir elsewhere", dir.path()));
    EXPECT_EQ(kUnsigned, host("lib/libvantor.so", "chdir /", dir.path()));
    EXPECT_FALSE(vt::fileExists(mark));
}

// Another thread forks (children that outlive the call), waits for every
// child, or SIGCHLD is ignored: the call still gives its answer, and never
// reads a status the host took as the helper's.
TEST_F(PdfHostTest, HostsOwnChildrenNeitherStallNorFoolIt) {
    for (const char* mode : {"fork", "reap", "reap-plain", "sigchld-ignore"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(kUnsigned, host(VANTOR_SO_PATH, mode));
        EXPECT_EQ(std::string::npos, vt::readFile(log).find("exited with status 0"));
    }
}

// A helper that ends without an answer while the host waits for every child
// itself: the failure says that the host took the status (or, when the
// library was first, the status itself), never "status 0".
TEST_F(PdfHostTest, StatusTakenByTheHostIsSaid) {
    const std::string lib = libraryWithStandIn("cat >/dev/null; exit 3");
    EXPECT_EQ("code 0x84000024 records -1", host(lib, "reap"));
    const std::string line = vt::lastLineWith(log, "PDF helper");
    EXPECT_TRUE(line.find("its exit status was taken by the host process") != std::string::npos ||
                line.find("ran out of memory") != std::string::npos)
        << line;
}

// Limits the host inherited and passes on (ulimit -t, ulimit -v): the
// helper stays within them and a sound file is verified.
TEST_F(PdfHostTest, InheritedLimitsAreKept) {
    EXPECT_EQ(kUnsigned, host(VANTOR_SO_PATH, "limits 3"));
    // Shadow memory takes terabytes of address space: only an unsanitized
    // build runs under an address-space limit.
    if (!kSanitized) {
        EXPECT_EQ(kUnsigned, host(VANTOR_SO_PATH, "limits 3 200000000"));
    }
    EXPECT_EQ(std::string::npos, vt::readFile(log).find("exited with status 2"));
}

// A stream that inflates to 1 GiB (tests/tools/make_hostile_pdfs.py) meets
// the helper's address-space limit, which the log names. Only an
// unsanitized build has that limit (scripts/test.sh builds one for this).
// The host runs under 60 MB of address space, which the helper inherits:
// PoDoFo inflates slowly enough that the helper's own limit for a small
// file (256 MB and more) lies beyond what its CPU limit lets it reach.
TEST_F(PdfHostTest, InflatingStreamMeetsTheAddressSpaceLimit) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer build of the helper has no address-space limit";
    ASSERT_EQ(0, vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_hostile_pdfs.py") + " " +
                         vt::shq(dir.file("hostile")) + " > /dev/null"));
    EXPECT_EQ(kUnsigned, host(VANTOR_SO_PATH, "limits 30 60000000"));  // a sound file within it
    pdf = dir.file("hostile/objstm-inflates-1g.pdf");
    EXPECT_EQ("code 0x84000024 records -1", host(VANTOR_SO_PATH, "limits 30 60000000"));
    EXPECT_NE(std::string::npos,
              vt::lastLineWith(log, "PDF helper").find("ran out of memory: its address space limit is 57 MB"))
        << vt::readFile(log);
}

// A helper that prints to its standard error (the real one behind a
// wrapper, then one that fails): the host's standard error never gets it,
// and a failure line quotes it.
TEST_F(PdfHostTest, HelperHasAStandardErrorOfItsOwn) {
    struct Row {
        std::string then;
        std::string printed;
        std::string logged;  // in the failure line; empty: no failure
    };
    const Row rows[] = {
        {"exec " + vt::shq(VANTOR_PDF_HELPER_PATH) + " \"$@\"", kUnsigned, ""},
        {"exit 5", "code 0x84000024 records -1",
         "exited with status 5 without an answer; its standard error: \"from the helper\\n\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.then);
        vt::writeFile(log, "");
        const std::string lib = libraryWithStandIn("echo 'from the helper' >&2; " + row.then);
        EXPECT_EQ(row.printed, host(lib, "plain"));
        EXPECT_EQ(std::string::npos, vt::readFile(hostErrors).find("from the helper")) << vt::readFile(hostErrors);
        if (!row.logged.empty()) {
            EXPECT_NE(std::string::npos, vt::lastLineWith(log, "PDF helper").find(row.logged)) << vt::readFile(log);
        }
    }
}

// A host that closed its standard input and error: the library's own files
// take those numbers, and still each reaches the helper at its place.
TEST_F(PdfHostTest, HostWithoutStandardInputAndError) {
    EXPECT_EQ(kUnsigned, host(VANTOR_SO_PATH, "closed"));
}

// The error lines of a log (level 1).
std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> errors;
    for (const std::string& line : vt::readLines(log))
        if (line.find("], 1, ") != std::string::npos) errors.push_back(line);
    return errors;
}

// Hosts with few descriptors (RLIMIT_NOFILE): a sound file is verified, or
// the call fails with one error line that says the limit is too low; ten
// are enough. Below five the log itself has no descriptor for its line. A
// sanitizer's runtime needs descriptors of its own for its checks (a pipe
// to probe memory), and reports a fault when it has none: a sanitized host
// starts where the library's call has all it needs.
TEST_F(PdfHostTest, FewDescriptorsWorkOrSaySo) {
    for (int limit = kSanitized ? 10 : 5; limit <= 16; ++limit) {
        SCOPED_TRACE(limit);
        vt::writeFile(log, "");
        const std::string printed = host(VANTOR_SO_PATH, "files " + std::to_string(limit));
        const std::vector<std::string> errors = errorLines(log);
        if (printed == kUnsigned) {
            EXPECT_TRUE(errors.empty()) << vt::readFile(log);
            continue;
        }
        EXPECT_LT(limit, 10) << printed;
        EXPECT_EQ("code 0x84000024 records -1", printed);
        ASSERT_EQ(1u, errors.size()) << vt::readFile(log);
        EXPECT_NE(std::string::npos,
                  errors[0].find("limit of open files (RLIMIT_NOFILE " + std::to_string(limit) + ") is too low"))
            << errors[0];
    }
}

bool running(pid_t pid) {
    const std::string stat = vt::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

// Waits (at most a minute, polling) until done says yes.
template <typename Done>
bool within(Done done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        timespec t{0, 100 * 1000 * 1000};
        nanosleep(&t, nullptr);
    }
    return done();
}

// A host killed while its helper works takes the helper with it.
TEST_F(PdfHostTest, HelperEndsWithAKilledHost) {
    const std::string pidFile = dir.file("helper.pid");
    const std::string lib = libraryWithStandIn("echo $$ > " + vt::shq(pidFile) + ".part && mv " + vt::shq(pidFile) +
                                               ".part " + vt::shq(pidFile) + " && exec sleep 600");
    const char* argv[] = {VANTOR_PDF_HOST_PATH, lib.c_str(), log.c_str(), pdf.c_str(), "plain", nullptr};
    pid_t hostPid = -1;
    ASSERT_EQ(0, posix_spawn(&hostPid, VANTOR_PDF_HOST_PATH, nullptr, nullptr, const_cast<char**>(argv), environ));
    ASSERT_TRUE(within([&] { return vt::fileExists(pidFile); }));
    const pid_t helper = std::atoi(vt::readFile(pidFile).c_str());
    ASSERT_GT(helper, 0);
    ASSERT_TRUE(running(helper));
    kill(hostPid, SIGKILL);
    waitpid(hostPid, nullptr, 0);
    EXPECT_TRUE(within([&] { return !running(helper); }));
    if (running(helper)) kill(helper, SIGKILL);
}

// A process killed while it writes an output leaves no temporary file
// beside it: the new file has no name until it is whole.
TEST(ReplacedFile, KilledWriterLeavesNothingBehind) {
    vt::TempDir dir;
    const int probe = open(dir.path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (probe < 0)
        GTEST_SKIP() << "the file system refuses O_TMPFILE (" << strerror(errno)
                     << "): a killed writer leaves its named temporary there";
    close(probe);
    if (access("/proc/self/fd", X_OK) != 0)
        GTEST_SKIP() << "no /proc/self/fd: the writer uses a named temporary, which a killed writer leaves";
    const std::string out = dir.file("out.pdf");
    vt::writeFile(out, "before");
    const std::string data(1 << 20, 'x');
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        writeFileAtomically(out, {{data.data(), data.size()}}, [](uint64_t, const ZelFileReadAt&) {
            raise(SIGKILL);
            return true;
        });
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(std::vector<std::string>{"out.pdf"}, vt::listDir(dir.path()));
    EXPECT_EQ("before", vt::readFile(out));

    // And a finished write replaces the file whole, keeping its mode.
    chmod(out.c_str(), 0640);
    ASSERT_TRUE(writeFileAtomically(out, data.data(), data.size()));
    EXPECT_EQ(data, vt::readFile(out));
    struct stat st;
    ASSERT_EQ(0, stat(out.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777);
    const std::string fresh = dir.file("new.pdf");
    ASSERT_TRUE(writeFileAtomically(fresh, "new", 3));
    EXPECT_EQ("new", vt::readFile(fresh));
    EXPECT_EQ((std::vector<std::string>{"new.pdf", "out.pdf"}), vt::listDir(dir.path()));
}

}  // namespace
