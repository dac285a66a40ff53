// Files named by the host, through libvantor.so as a host loads it: an
// output never replaces a FIFO or a device (each output kind refuses it with
// one error line and leaves the node as it was), a symbolic link is replaced
// by the new file and its target left alone; a PDF is signed in a mount
// namespace without /proc; an input refused for lack of descriptors says so.
// Signed outputs are checked by openssl and pdfsig.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/pdf_oracle.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

class FileRefusals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        suite = new vt::TempDir();
        content = suite->file("content.txt");
        vt::writeFile(content, "the content, signed and extracted");
        pdf = suite->file("blank.pdf");
        vt::writeBlankPdf(pdf);
        // pdfsig's database of trusted certificates: empty, it judges the
        // signatures alone.
        nssMade = vt::run("mkdir " + vt::shq(suite->file("nss")) + " && certutil -N -d " +
                              vt::shq("sql:" + suite->file("nss")) + " --empty-password >/dev/null 2>&1") == 0;
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
        envelope = suite->file("content.txt.p7m");
        ASSERT_EQ(0u, sign(content, envelope, VANTOR_FILETYPE_UNKNOWN));
    }
    static void TearDownTestSuite() {
        delete suite;
        delete pki;
        suite = nullptr;
        pki = nullptr;
        api().cleanup();
    }

    // Signs input into output (option 8) with the PKCS#12 signer.
    static uint32_t sign(const std::string& input, const std::string& output, int type) {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        api().sign_set_string(ctx, 70, pki->p12("qualified", true).c_str());
        api().sign_set_string(ctx, 71, vt::TestPki::kP12Password);
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        uint32_t rc = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return rc;
    }
    static uint32_t verifyWithReport(const std::string& report) { return verifyWithReport(report, envelope); }
    static uint32_t verifyWithReport(const std::string& report, const std::string& input) {
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M);
        api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
        VerifyResult result{};
        uint32_t rc = api().verify_verify(ctx, &result);
        api().verify_cleanup_result(&result);
        api().verify_cleanup(ctx);
        return rc;
    }
    static uint32_t extract(const std::string& output) { return extract(output, envelope); }
    static uint32_t extract(const std::string& output, const std::string& input) {
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().read_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M);
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        uint32_t rc = api().read_read(ctx);
        api().read_cleanup(ctx);
        return rc;
    }

    // Runs call with the log at debug level; its error lines (level 1), each
    // as "CODE, tag, message".
    std::vector<std::string> errorLinesOf(const std::function<void()>& call) {
        vt::writeFile(log, "");
        {
            vt::DebugLog debug(log);
            call();
        }
        std::vector<std::string> errors;
        for (const std::string& line : vt::readLines(log)) {
            const size_t fields = line.find("], ");
            if (fields != std::string::npos && line.compare(fields + 3, 3, "1, ") == 0)
                errors.push_back(line.substr(fields + 6));
        }
        return errors;
    }

    static vt::TestPki* pki;
    static vt::TempDir* suite;
    static std::string content, pdf, envelope;
    static bool nssMade;
    vt::TempDir dir;
    const std::string log = dir.file("vantor.log");
};

vt::TestPki* FileRefusals::pki = nullptr;
vt::TempDir* FileRefusals::suite = nullptr;
std::string FileRefusals::content, FileRefusals::pdf, FileRefusals::envelope;
bool FileRefusals::nssMade = false;

// Whether path's node is still of the kind mode gives (and for a device,
// still the same device).
bool sameNode(const std::string& path, mode_t kind, dev_t device) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || (st.st_mode & S_IFMT) != kind) return false;
    return kind != S_IFCHR || st.st_rdev == device;
}

// Each output kind over a FIFO, a character device (1, 3: what /dev/null
// is) and a symbolic link to a regular file. The FIFO and the device are
// refused with FILE_NOT_FOUND and one error line and stay as they were; the
// link is replaced by the whole new file and its target keeps its bytes.
TEST_F(FileRefusals, OutputNeverReplacesAFifoOrADevice) {
    struct Output {
        const char* name;
        const char* role;  // as the error line names the file
        std::function<uint32_t(const std::string&)> write;
        std::function<std::string(const std::string&)> written;  // "" when the file is what it should be
    };
    const std::vector<Output> outputs = {
        {"signed p7m", "output ", [](const std::string& out) { return sign(content, out, VANTOR_FILETYPE_UNKNOWN); },
         [](const std::string& out) {
             std::string said;
             return vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(out) + " -CAfile " +
                                vt::shq(pki->chainPem()) + " -out /dev/null 2>&1",
                            &said) == 0
                        ? std::string()
                        : said;
         }},
        {"signed PDF", "output ", [](const std::string& out) { return sign(pdf, out, VANTOR_FILETYPE_PDF); },
         [](const std::string& out) {
             if (!nssMade) return std::string();
             return vt::pdfsigValid(suite->file("nss"), out) == std::vector<bool>{true}
                        ? std::string()
                        : "pdfsig does not find one valid signature";
         }},
        {"report", "report ", [](const std::string& out) { return verifyWithReport(out); },
         [](const std::string& out) {
             const std::string report = vt::readFile(out);
             return report.find("<signedData filename=\"" + envelope + "\"") != std::string::npos ? std::string()
                                                                                                : report;
         }},
        {"extracted content", "output ", [](const std::string& out) { return extract(out); },
         [](const std::string& out) {
             return vt::readFile(out) == vt::readFile(content) ? std::string() : vt::readFile(out);
         }},
    };
    const dev_t null = makedev(1, 3);
    bool deviceMade = false;
    std::string deviceRefused;
    for (const Output& output : outputs) {
        SCOPED_TRACE(output.name);
        const std::string fifo = dir.file("fifo"), device = dir.file("device"), link = dir.file("link"),
                          target = dir.file("target");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0644));
        deviceMade = ::mknod(device.c_str(), S_IFCHR | 0666, null) == 0;
        if (!deviceMade) deviceRefused = std::strerror(errno);
        vt::writeFile(target, "the target, left alone");
        ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));

        struct Node {
            std::string path;
            mode_t kind;
            const char* words;
        };
        std::vector<Node> refused = {{fifo, S_IFIFO, "a FIFO, not a regular file"}};
        if (deviceMade) refused.push_back({device, S_IFCHR, "a device, not a regular file"});
        for (const Node& node : refused) {
            SCOPED_TRACE(node.words);
            uint32_t rc = 0;
            const std::vector<std::string> errors = errorLinesOf([&] { rc = output.write(node.path); });
            EXPECT_EQ(VANTOR_ERROR_FILE_NOT_FOUND, rc);
            ASSERT_EQ(1u, errors.size()) << vt::readFile(log);
            const std::string words =
                std::string(output.role) + node.path + ": cannot be written (" + node.words + ")";
            EXPECT_EQ(0u, errors[0].find("84000002, ")) << errors[0];
            EXPECT_EQ(errors[0].size() - words.size(), errors[0].rfind(words)) << errors[0];
            EXPECT_TRUE(sameNode(node.path, node.kind, null));
        }

        uint32_t rc = 1;
        const std::vector<std::string> errors = errorLinesOf([&] { rc = output.write(link); });
        EXPECT_EQ(0u, rc);
        EXPECT_TRUE(errors.empty()) << vt::readFile(log);
        EXPECT_TRUE(sameNode(link, S_IFREG, 0)) << "the link is replaced by the new file";
        EXPECT_EQ("", output.written(link));
        EXPECT_EQ("the target, left alone", vt::readFile(target));

        std::vector<std::string> names = {"fifo", "link", "target", "vantor.log"};
        if (deviceMade) names.insert(names.begin(), "device");
        EXPECT_EQ(names, vt::listDir(dir.path())) << "nothing else left behind";
        for (const std::string& name : {fifo, device, link, target}) ::unlink(name.c_str());
    }
    if (!deviceMade) GTEST_SKIP() << "the device rows: mknod is refused here (" << deviceRefused << ")";
}

// Runs body in a child process where /proc is an empty tmpfs (vt::hideProc);
// the child's exit status, or 77 with why in refusedFile when that cannot
// be made here.
int withoutProc(const std::function<int()>& body, const std::string& refusedFile) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const std::string refused = vt::hideProc();
        if (!refused.empty()) {
            vt::writeFile(refusedFile, refused);
            ::_exit(77);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A host in a sandbox without /proc signs a PDF: the file is written, read
// back and named without it.
// A report or extracted content named as the input itself, or through a
// link to it, is refused with one error line: the signed file stays.
TEST_F(FileRefusals, OutputNeverReplacesTheInput) {
    const std::string input = dir.file("in.p7m");
    vt::writeFile(input, vt::readFile(envelope));
    ASSERT_EQ(0, ::symlink(input.c_str(), dir.file("link").c_str()));
    struct Row {
        const char* what;
        std::function<uint32_t(const std::string&)> call;
    };
    const Row rows[] = {
        {"report", [&](const std::string& out) { return verifyWithReport(out, input); }},
        {"extracted content", [&](const std::string& out) { return extract(out, input); }},
    };
    for (const Row& row : rows) {
        for (const std::string& out : {input, dir.file("link")}) {
            SCOPED_TRACE(std::string(row.what) + " over " + out);
            uint32_t rc = 0;
            const std::vector<std::string> errors = errorLinesOf([&] { rc = row.call(out); });
            EXPECT_EQ(static_cast<uint32_t>(VANTOR_ERROR_FILE_NOT_FOUND), rc);
            ASSERT_EQ(1u, errors.size()) << vt::readFile(log);
            EXPECT_NE(std::string::npos, errors[0].find("cannot be written")) << errors[0];
            EXPECT_EQ(vt::readFile(envelope), vt::readFile(input));
        }
    }
}

TEST_F(FileRefusals, PdfSignedWithoutProc) {
    const std::string output = dir.file("signed.pdf"), refused = dir.file("refused");
    vt::DebugLog debug(log);
    const int status = withoutProc(
        [&] {
            if (vt::fileExists("/proc/self/fd")) return 3;
            return sign(pdf, output, VANTOR_FILETYPE_PDF) == 0 ? 0 : 1;
        },
        refused);
    if (status == 77) GTEST_SKIP() << "no mount namespace without /proc here: " << vt::readFile(refused);
    ASSERT_EQ(0, status) << vt::readFile(log);
    if (nssMade) {
        EXPECT_EQ(std::vector<bool>{true}, vt::pdfsigValid(suite->file("nss"), output));
    }
    EXPECT_EQ((std::vector<std::string>{"signed.pdf", "vantor.log"}), vt::listDir(dir.path()));
}

// An input that exists but cannot be read for lack of descriptors (its
// sealed copy needs one more than the limit allows) is named with that
// reason, not with the reason of an earlier refusal on the same thread.
TEST_F(FileRefusals, InputRefusalSaysTheRealReason) {
    const std::string result = dir.file("result");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string lines;
        uint32_t missing = 0, limited = 0;
        {
            vt::DebugLog debug(log);
            missing = sign(dir.file("missing.pdf"), dir.file("out.pdf"), VANTOR_FILETYPE_PDF);
            // The next descriptor opens the input; its sealed copy finds
            // none left.
            const int next = ::dup(0);
            ::close(next);
            const rlimit low{static_cast<rlim_t>(next + 1), static_cast<rlim_t>(next + 1)};
            ::setrlimit(RLIMIT_NOFILE, &low);
            limited = sign(pdf, dir.file("out.pdf"), VANTOR_FILETYPE_PDF);
        }
        for (const std::string& line : vt::readLines(log))
            if (line.find("], 1, ") != std::string::npos) lines += line.substr(line.find("], 1, ") + 6) + "\n";
        vt::writeFile(result, std::to_string(missing) + " " + std::to_string(limited) + "\n" + lines);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::vector<std::string> lines = vt::readLines(result);
    ASSERT_EQ(3u, lines.size()) << vt::readFile(result) << vt::readFile(log);
    const std::string code = std::to_string(VANTOR_ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(code + " " + code, lines[0]);
    const std::string missing = dir.file("missing.pdf") + ": cannot be read (No such file or directory)";
    EXPECT_NE(std::string::npos, lines[1].find(missing)) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find(pdf + ": cannot be read (Too many open files)")) << lines[2];
    EXPECT_FALSE(vt::fileExists(dir.file("out.pdf")));
}

}  // namespace
