// Sound PDFs that are large in structure (tests/tools/make_pdf_scale.py):
// long chains of incremental updates, many signatures, many pages in object
// streams. Each is verified and signed through libvantor.so as a host loads
// it; pdfsig, qpdf --check and cmp judge the outputs, pdfsig's verdict on the
// inputs is the oracle for the signature bits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/pdf_oracle.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

constexpr uint32_t kGood =
    VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK;

class PdfScaleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        std::string out;
        // pdfsig's database of trusted certificates: empty, it judges the
        // signatures alone.
        made = vt::run("mkdir " + vt::shq(dir->file("nss")) + " && certutil -N -d " + vt::shq("sql:" + dir->file("nss")) +
                           " --empty-password 2>&1",
                       &out) == 0;
        if (!made) failure = out;
    }
    static void TearDownTestSuite() {
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
        api().cleanup();
    }
    void SetUp() override {
        ASSERT_TRUE(made) << failure;
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
        log = work.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override { api().set_string(VANTOR_OPT_LOGFILE, ""); }

    // make_pdf_scale.py KIND N into the suite's directory; the file's path.
    static std::string make(const std::string& kind, int n, const std::string& name, bool withPki = false) {
        const std::string path = dir->file(name);
        std::string out;
        EXPECT_EQ(0, vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_pdf_scale.py") + " " +
                                 kind + " " + std::to_string(n) + " " + vt::shq(path) +
                                 (withPki ? " " + vt::shq(pki->dir()) : "") + " 2>&1",
                             &out))
            << out;
        return path;
    }

    static std::vector<bool> pdfsigValid(const std::string& file) { return vt::pdfsigValid(dir->file("nss"), file); }

    // Our verification: the result code and each record's status word.
    static std::pair<uint32_t, std::vector<uint32_t>> verify(const std::string& file) {
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        VerifyResult result{};
        const uint32_t code = api().verify_verify(ctx, &result);
        std::vector<uint32_t> statuses;
        if (code == 0 && result.signerList)
            for (int32_t i = 0; i < result.signerList->count; ++i) statuses.push_back(result.signerList->records[i].status);
        api().verify_cleanup_result(&result);
        api().verify_cleanup(ctx);
        return {code, statuses};
    }

    // Signs input into output with the qualified PKCS#12 file, invisibly
    // unless a page is given.
    static uint32_t sign(const std::string& input, const std::string& output, int page = -1) {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true).c_str());
        api().sign_set_string(ctx, ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password);
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        if (page >= 0) {
            api().sign_set_int(ctx, VANTOR_OPT_PDF_PAGE, page);
            api().sign_set_int(ctx, VANTOR_OPT_PDF_LEFT, 50);
            api().sign_set_int(ctx, VANTOR_OPT_PDF_BOTTOM, 50);
            api().sign_set_int(ctx, VANTOR_OPT_PDF_WIDTH, 200);
            api().sign_set_int(ctx, VANTOR_OPT_PDF_HEIGHT, 60);
            api().sign_set_string(ctx, VANTOR_OPT_PDF_REASON, "Page-heavy");
        }
        const uint32_t code = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return code;
    }

    std::string logText() const { return vt::fileExists(log) ? vt::readFile(log) : ""; }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* dir = nullptr;
    inline static bool made = false;
    inline static std::string failure;
    vt::TempDir work;
    std::string log;
};

// PoDoFo's parser follows the /Prev chain of cross-reference sections under
// a recursion guard that stopped at 128 sections: such files, sound for
// pdfsig and qpdf, were "not a PDF document" to verification and refused
// by signing. Signed again, a document with signatures is an incremental
// update, whose /Prev PoDoFo's reading of the chain gives.
TEST_F(PdfScaleTest, LongUpdateChains) {
    struct Row {
        const char* name;
        std::string file;
        size_t signatures;
    };
    const Row rows[] = {
        {"140 updates", make("updates", 140, "updates-140.pdf"), 0},
        {"1,000 updates", make("updates", 1000, "updates-1000.pdf"), 0},
        {"a signature, then 1,000 updates", make("updates", 1000, "signed-updates-1000.pdf", true), 1},
        {"130 signatures, each in its own update", make("signatures", 130, "signatures-130.pdf", true), 130},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out;
        ASSERT_EQ(0, vt::run("qpdf --check " + vt::shq(row.file) + " 2>&1", &out)) << out;
        ASSERT_EQ(std::vector<bool>(row.signatures, true), pdfsigValid(row.file));

        auto [code, statuses] = verify(row.file);
        EXPECT_EQ(0u, code) << logText();
        ASSERT_EQ(row.signatures, statuses.size());
        for (uint32_t status : statuses) EXPECT_EQ(kGood, status & kGood) << std::hex << status;

        const std::string output = work.file("signed.pdf");
        ASSERT_EQ(0u, sign(row.file, output)) << logText();
        EXPECT_EQ(std::vector<bool>(row.signatures + 1, true), pdfsigValid(output));
        EXPECT_EQ(0, vt::run("qpdf --check " + vt::shq(output) + " 2>&1", &out)) << out;
        if (row.signatures > 0) {
            const std::string size = std::to_string(vt::readFile(row.file).size());
            EXPECT_EQ(0, vt::run("cmp -n " + size + " " + vt::shq(row.file) + " " + vt::shq(output) + " 2>&1", &out))
                << out;
        }
        auto [again, after] = verify(output);
        EXPECT_EQ(0u, again) << logText();
        ASSERT_EQ(row.signatures + 1, after.size());
        for (uint32_t status : after) EXPECT_EQ(kGood, status & kGood) << std::hex << status;
    }
}

}  // namespace
