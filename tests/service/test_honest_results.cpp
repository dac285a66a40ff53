// Result codes and inputs as a host sees them through libvantor.so: what
// comes back is what happened, for every input a host can hand over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

// One verification through the loaded library; the record is released at
// the end of the scope.
struct SoVerification {
    VerifyResult result{};
    uint32_t code = 0;
    uint32_t setCode = 0;  // result of setting the input file
    std::string report;

    explicit SoVerification(const std::string& input, const std::string& reportFile = "",
                            int type = VANTOR_FILETYPE_AUTO) {
        VerifyContext* ctx = api().verify_init();
        setCode = api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        if (!reportFile.empty()) {
            std::remove(reportFile.c_str());
            api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, reportFile.c_str());
        }
        code = api().verify_verify(ctx, &result);
        api().verify_cleanup(ctx);
        if (!reportFile.empty() && vt::fileExists(reportFile)) report = vt::readFile(reportFile);
    }
    ~SoVerification() { api().verify_cleanup_result(&result); }
    SoVerification(const SoVerification&) = delete;
    SoVerification& operator=(const SoVerification&) = delete;
};

// One test PKI and openssl-made files per suite; the library loaded as a
// host loads it, logging into the suite's directory.
class HonestResults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        std::string q = vt::shq(pki->cert("qualified")), qk = vt::shq(pki->key("qualified"));
        std::string script = "set -e; cd " + vt::shq(dir->path()) +
                             "\n"
                             "printf 'hello signed world\\n' > content.txt\n"
                             "openssl cms -sign -binary -md sha256 -nodetach -signer " +
                             q + " -inkey " + qk + " -in content.txt -outform DER -out attached.p7m\n";
        std::string out;
        if (vt::run("bash -c " + vt::shq(script) + " 2>&1", &out) != 0) throw std::runtime_error(out);
    }
    static void TearDownTestSuite() {
        api().cleanup();
        delete dir;
        dir = nullptr;
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        log = dir->file("vantor.log");
        std::remove(log.c_str());
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
    }
    void TearDown() override { api().set_string(VANTOR_OPT_LOGFILE, ""); }

    static std::string file(const std::string& name) { return dir->file(name); }
    std::string logText() const { return vt::fileExists(log) ? vt::readFile(log) : std::string(); }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* dir = nullptr;
    std::string log;
};

// A path longer than its field used to be cut to one that names another,
// existing file, which was then verified in its place and reported valid.
TEST_F(HonestResults, OversizedPathIsRefusedNotCut) {
    // A valid envelope whose path is exactly as long as the field holds.
    std::string base = file("");
    std::string existing = base + std::string(259 - base.size() - 4, 'x') + ".p7m";
    ASSERT_EQ(existing.size(), 259u);
    ASSERT_EQ(vt::run("cp " + vt::shq(file("attached.p7m")) + " " + vt::shq(existing)), 0);
    {
        SoVerification fits(existing);
        EXPECT_EQ(fits.setCode, 0u);
        EXPECT_EQ(fits.code, 0u);
    }
    struct Case {
        std::string input;
        const char* why;
    } cases[] = {
        {existing + "_missing.p7m", "cut, it names the existing file"},
        {existing.substr(0, 255) + "/" + std::string(300, 'y') + ".p7m", "far beyond the field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SoVerification v(c.input, file("report.xml"));
        EXPECT_EQ(v.setCode, VANTOR_ERROR_GENERIC);
        // The field stays empty: there is no input to verify.
        EXPECT_EQ(v.code, VANTOR_ERROR_INVALID_FILE);
        EXPECT_EQ(v.result.signerList, nullptr);
        EXPECT_NE(logText().find("VANTOR_OPT_INPUTFILE: value of " + std::to_string(c.input.size()) +
                                 " characters refused, the field holds 259"),
                  std::string::npos);
    }
}

}  // namespace
