// Trust-list download into the CA directory, driven through libvantor.so as a
// host drives it (vantor_set with the list's URL), against a list made from
// the test PKI by tests/tools/make_tsl.py and served over HTTPS by openssl
// s_server on 127.0.0.1.
//
// The library verifies HTTPS peers against the system's trust store and has
// no setting to change that. Each scenario therefore runs in a child process
// with a private mount namespace in which the server's certificate is bound
// over the system CA bundle: the library's own code and settings are
// untouched, only what "the system trusts" differs. Without the privilege
// for that the tests are skipped.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

const char* const kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";
const uint32_t kSkipped = 0xDEADBEEF;

// Runs scenario in a child that trusts only rootPem; returns what the
// scenario returned, or {kSkipped} when the namespace could not be made.
std::vector<uint32_t> inChildTrusting(const std::string& rootPem,
                                      const std::function<std::vector<uint32_t>()>& scenario) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<uint32_t> out;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(rootPem.c_str(), kSystemBundle, nullptr, MS_BIND, nullptr) != 0) {
            out = {kSkipped};
        } else {
            out = scenario();
        }
        ssize_t n = ::write(fds[1], out.data(), out.size() * sizeof(uint32_t));
        ::_exit(n < 0 ? 1 : 0);
    }
    ::close(fds[1]);
    std::vector<uint32_t> out;
    uint32_t value;
    while (::read(fds[0], &value, sizeof(value)) == sizeof(value)) out.push_back(value);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

class TslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        lists = new vt::TempDir();
        std::string out;
        ASSERT_EQ(vt::run("python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsl.py") + " " +
                              vt::shq(pki->dir()) + " " + vt::shq(lists->path()) + " 2>&1",
                          &out),
                  0)
            << out;
        server = new vt::HttpsServer("IP:127.0.0.1", lists->path());
    }
    static void TearDownTestSuite() {
        delete server;
        delete lists;
        delete pki;
    }
    void SetUp() override { ASSERT_EQ(::mkdir(caDir().c_str(), 0700), 0); }

    std::string caDir() const { return work.file("cadir"); }
    std::string logFile() const { return work.file("vantor.log"); }
    static std::string expected(const std::string& name) { return vt::readFile(lists->file("expected/" + name + ".txt")); }

    // In the child: log at debug level, set the CA directory (unless empty)
    // and the list's URL; the code of the URL setting.
    uint32_t loadList(const std::string& dir, const std::string& url) const {
        vt::Api& api = vt::api();
        api.set_string(VANTOR_OPT_LOGFILE, logFile().c_str());
        api.set_int(VANTOR_OPT_LOGLEVEL, 4);
        if (!dir.empty()) api.set_string(VANTOR_OPT_CACERT_DIR, dir.c_str());
        return api.set_string(VANTOR_OPT_TSL_URL, url.c_str());
    }

    static vt::TestPki* pki;
    static vt::TempDir* lists;
    static vt::HttpsServer* server;
    vt::TempDir work;
};
vt::TestPki* TslTest::pki = nullptr;
vt::TempDir* TslTest::lists = nullptr;
vt::HttpsServer* TslTest::server = nullptr;

TEST_F(TslTest, RefusalsWriteNothing) {
    auto plain = vt::Peer::crl(lists->path());
    vt::HttpsServer stranger("IP:127.0.0.1");
    struct Row {
        const char* name;
        bool setDir;
        std::string url;
        std::string trusted;  // the child's only trusted root
        uint32_t code;
    } rows[] = {
        {"CA directory unset", false, plain->url("/tsl.xml"), server->certPath(), VANTOR_ERROR_CACERT_DIR_NOT_SET},
        {"plain http", true, plain->url("/tsl.xml"), server->certPath(), VANTOR_ERROR_TSL_DOWNLOAD},
        {"unreachable", true, "https://127.0.0.1:" + std::to_string(vt::closedPort()) + "/tsl.xml",
         server->certPath(), VANTOR_ERROR_TSL_DOWNLOAD},
        {"peer not trusted", true, server->url("/tsl.xml"), stranger.certPath(), VANTOR_ERROR_TSL_DOWNLOAD},
        {"not well-formed", true, server->url("/broken.html"), server->certPath(), VANTOR_ERROR_TSL_PARSE},
        {"no certificates", true, server->url("/empty.xml"), server->certPath(), VANTOR_ERROR_TSL_NO_CERTIFICATES},
        // libxml2 quotes a namespace name that is no URI: only its code and
        // position reach the log (checked below).
        {"namespace name quoted by the parser", true, server->url("/quoted.xml"), server->certPath(),
         VANTOR_ERROR_TSL_NO_CERTIFICATES},
    };
    vt::writeFile(lists->file("quoted.xml"), "<List xmlns:e=\"urn:Quoted Marker7\"><e:x/></List>");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint32_t> got = inChildTrusting(row.trusted, [&] {
            return std::vector<uint32_t>{loadList(row.setDir ? caDir() : "", row.url)};
        });
        ASSERT_EQ(got.size(), 1u);
        if (got[0] == kSkipped) GTEST_SKIP() << "no private mount namespace here";
        EXPECT_EQ(got[0], row.code) << std::hex << got[0];
        EXPECT_TRUE(vt::listDir(caDir()).empty());
    }
    // Neither the unset directory nor the plain-http URL made a request.
    EXPECT_TRUE(plain->requests().empty());
    std::string log = vt::readFile(logFile());
    EXPECT_NE(log.find("The trust list is only fetched over https://"), std::string::npos);
    EXPECT_NE(log.find("The CA directory is not set"), std::string::npos);
    EXPECT_NE(log.find("in the remote reply at line 1, column "), std::string::npos) << log;
    EXPECT_EQ(log.find("Marker7"), std::string::npos) << log;
}

TEST_F(TslTest, ListedCertificatesBecomeTrustedCas) {
    // A link planted under a name the list will write must be replaced, not
    // followed to the file it points at.
    std::string outside = work.file("outside.txt");
    vt::writeFile(outside, "keep");
    ASSERT_EQ(::symlink(outside.c_str(), (caDir() + "/Vantor Test Root CA.cer").c_str()), 0);

    // An envelope signed under the issuing CA, which only the list makes known.
    std::string content = work.file("content.txt"), p7m = work.file("signed.p7m"), out;
    vt::writeFile(content, "listed CA\n");
    ASSERT_EQ(vt::run("openssl cms -sign -binary -nodetach -outform DER -in " + vt::shq(content) + " -signer " +
                          vt::shq(pki->cert("qualified")) + " -inkey " + vt::shq(pki->key("qualified")) +
                          " -out " + vt::shq(p7m) + " 2>&1",
                      &out),
              0)
        << out;

    std::vector<uint32_t> got = inChildTrusting(server->certPath(), [&] {
        std::vector<uint32_t> codes{loadList(caDir(), server->url("/tsl.xml"))};
        vt::Api& api = vt::api();
        api.cleanup();  // the next init loads the directory afresh
        VerifyContext* v = api.verify_init();
        api.verify_set_string(v, VANTOR_OPT_INPUTFILE, p7m.c_str());
        VerifyResult result{};
        codes.push_back(api.verify_verify(v, &result));
        bool one = result.signerList && result.signerList->count == 1;
        codes.push_back(one ? result.signerList->records[0].status : 0);
        api.verify_cleanup_result(&result);
        api.verify_cleanup(v);
        return codes;
    });
    ASSERT_FALSE(got.empty());
    if (got[0] == kSkipped) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], 0u) << std::hex << got[0];

    // One file per common name: the later of the two services named like the
    // issuing CA wins; separators in a name become '_', inside the directory.
    EXPECT_EQ(vt::listDir(caDir()), (std::vector<std::string>{".._.._evil_x...cer", "Vantor Test Issuing CA.cer",
                                                               "Vantor Test Root CA.cer"}));
    EXPECT_EQ(vt::readFile(caDir() + "/Vantor Test Root CA.cer"), expected("root"));
    EXPECT_EQ(vt::readFile(caDir() + "/Vantor Test Issuing CA.cer"), expected("subca"));
    EXPECT_EQ(vt::readFile(caDir() + "/.._.._evil_x...cer"), expected("hostile"));
    EXPECT_EQ(vt::listDir(work.path()),
              (std::vector<std::string>{"cadir", "content.txt", "outside.txt", "signed.p7m", "vantor.log"}));
    struct stat st{};
    ASSERT_EQ(::lstat((caDir() + "/Vantor Test Root CA.cer").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(vt::readFile(outside), "keep");

    // The store loaded the written files: the signer's CA is found and its
    // signature on the signer's certificate verifies.
    EXPECT_EQ(got[1], 0u) << std::hex << got[1];
    const uint32_t want = VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_SIGNATURE_VALID;
    EXPECT_EQ(got[2] & want, want) << std::hex << got[2];

    // Each written certificate is logged; the node that is no certificate is
    // skipped with its own line, and the result is still 0.
    std::string log = vt::readFile(logFile());
    EXPECT_NE(log.find("load_tsl:certificate, Vantor Test Root CA - " + caDir() + "/Vantor Test Root CA.cer"),
              std::string::npos);
    EXPECT_NE(log.find("load_tsl:unexpected exception,  - "), std::string::npos);
}

}  // namespace
