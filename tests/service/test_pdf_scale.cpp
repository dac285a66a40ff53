// Sound PDFs that are large in structure (tests/tools/make_pdf_scale.py):
// long chains of incremental updates, many signatures, many pages in object
// streams. Each is verified and signed through libvantor.so as a host loads
// it; pdfsig, qpdf --check and cmp judge the outputs, pdfsig's verdict on the
// inputs is the oracle for the signature bits.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

    // make_pdf_scale.py KIND N into the suite's directory, extra arguments
    // after the PKI; the file's path.
    static std::string make(const std::string& kind, int n, const std::string& name, bool withPki = false,
                            const std::string& extra = "") {
        const std::string path = dir->file(name);
        std::string out;
        EXPECT_EQ(0, vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_pdf_scale.py") + " " +
                                 kind + " " + std::to_string(n) + " " + vt::shq(path) +
                                 (withPki ? " " + vt::shq(pki->dir()) : "") + extra + " 2>&1",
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

// ISO 32000-1 §7.5.4: the subsections ("first count") of the cross-reference
// table that the file's last "startxref" names.
std::vector<std::pair<long, long>> xrefSubsections(const std::string& pdf) {
    std::vector<std::pair<long, long>> subsections;
    const size_t startxref = pdf.rfind("startxref");
    if (startxref == std::string::npos) return subsections;
    size_t at = std::strtoul(pdf.c_str() + startxref + 9, nullptr, 10);
    if (pdf.compare(at, 5, "xref\n") != 0) return subsections;
    at += 5;
    while (at < pdf.size() && pdf.compare(at, 7, "trailer") != 0) {
        char* end = nullptr;
        const long first = std::strtol(pdf.c_str() + at, &end, 10);
        const long count = std::strtol(end, &end, 10);
        subsections.emplace_back(first, count);
        at = static_cast<size_t>(end - pdf.c_str()) + 1 + static_cast<size_t>(count) * 20;
    }
    return subsections;
}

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

// Object streams (ISO 32000-1 §7.5.7), as a page-heavy file keeps its
// pages, leave PoDoFo one unused object number each once it has unpacked
// them, and its whole write did work for every object in every run of
// numbers its cross-reference table has: a 60,000-page file hit the
// helper's CPU limit. The whole write uses every number below its highest,
// so its table is one subsection, and a visible field on the last page of
// the file signs and reads back.
TEST_F(PdfScaleTest, PageHeavyDocumentWrittenWhole) {
    const int pages = 1000;
    const std::string flat = make("pages", pages, "pages.pdf");
    const std::string input = dir->file("pages-objstm.pdf");
    std::string out;
    ASSERT_EQ(0, vt::run("qpdf --object-streams=generate " + vt::shq(flat) + " " + vt::shq(input) + " 2>&1", &out))
        << out;
    // The input keeps its pages in object streams: its one cross-reference
    // stream, no table.
    ASSERT_TRUE(xrefSubsections(vt::readFile(input)).empty());

    const std::string output = work.file("signed.pdf");
    ASSERT_EQ(0u, sign(input, output, pages - 1)) << logText();
    EXPECT_EQ(std::vector<bool>{true}, pdfsigValid(output));
    EXPECT_EQ(0, vt::run("qpdf --check " + vt::shq(output) + " 2>&1", &out)) << out;
    ASSERT_EQ(0, vt::run("qpdf --show-npages " + vt::shq(output), &out)) << out;
    EXPECT_EQ(std::to_string(pages) + "\n", out);

    // The new field, last in /Fields, stands on the last page.
    ASSERT_EQ(0, vt::run("/usr/bin/python3 -c " +
                             vt::shq("import pikepdf,sys\np=pikepdf.open(sys.argv[1])\n"
                                     "print(p.Root.AcroForm.Fields[-1].P.objgen == p.pages[-1].objgen)") +
                             " " + vt::shq(output) + " 2>&1",
                         &out))
        << out;
    EXPECT_EQ("True\n", out);

    const std::vector<std::pair<long, long>> subsections = xrefSubsections(vt::readFile(output));
    ASSERT_EQ(1u, subsections.size());
    EXPECT_EQ(0, subsections[0].first);
    // The pages, the shared content stream, the catalog, the page tree and
    // the signature's objects.
    EXPECT_GT(subsections[0].second, pages + 3);

    auto [code, statuses] = verify(output);
    EXPECT_EQ(0u, code) << logText();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(kGood, statuses[0] & kGood) << std::hex << statuses[0];
}

// Each signature of an incrementally signed document covers the file as it
// stood, so together they cover it many times over. Their first ranges all
// start at the beginning of the file: they are digested in one pass and
// every signature is verified, where a bound on the sum of all ranges left
// the later ones unverified (for these files about 8 times the size and
// 64 MB came to fewer than all of them).
TEST_F(PdfScaleTest, EverySignatureOfAManyTimesSignedDocument) {
    // 24 signings by the library, one after another, of a 5 MB page.
    std::string bySelf = make("signatures", 0, "unsigned-5mb.pdf", true, " 5");
    for (int k = 1; k <= 24; ++k) {
        const std::string next = dir->file("self-" + std::to_string(k) + ".pdf");
        ASSERT_EQ(0u, sign(bySelf, next)) << k << logText();
        bySelf = next;
    }
    struct Row {
        const char* name;
        std::string file;
        size_t signatures;
    };
    const Row rows[] = {
        {"24 signatures by the library over 5 MB", bySelf, 24},
        {"130 signatures by python3-cryptography over 1 MB", make("signatures", 130, "signatures-130-1mb.pdf", true, " 1"),
         130},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The signatures' ranges, as pikepdf reads them, come to more than 8
        // times the file's size and 64 MB.
        std::string out;
        ASSERT_EQ(0, vt::run("/usr/bin/python3 -c " +
                                 vt::shq("import pikepdf,sys\np=pikepdf.open(sys.argv[1])\n"
                                         "print(sum(int(f.V.ByteRange[2])+int(f.V.ByteRange[3]) "
                                         "for f in p.Root.AcroForm.Fields))") +
                                 " " + vt::shq(row.file) + " 2>&1",
                             &out))
            << out;
        const uint64_t size = vt::readFile(row.file).size();
        ASSERT_GT(std::stoull(out), 8 * size + (64ull << 20));
        ASSERT_EQ(std::vector<bool>(row.signatures, true), pdfsigValid(row.file));
        auto [code, statuses] = verify(row.file);
        EXPECT_EQ(0u, code) << logText();
        ASSERT_EQ(row.signatures, statuses.size());
        for (size_t i = 0; i < statuses.size(); ++i)
            EXPECT_EQ(kGood, statuses[i] & kGood) << i << ": " << std::hex << statuses[i];
        EXPECT_EQ(std::string::npos, logText().find("not verified")) << logText();
    }
}

// What a verification in a process of its own gave: the result code, the
// records' status words, and how much the process's peak resident memory
// grew during it (ru_maxrss, kB). The helper program is a process of its
// own and not counted.
struct ChildVerification {
    uint32_t code = 0xFFFFFFFF;
    std::vector<uint32_t> statuses;
    long grownKb = -1;
};

ChildVerification verifyInChild(const std::string& file) {
    int fds[2];
    ChildVerification got;
    if (pipe(fds) != 0) return got;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        VerifyResult result{};
        std::vector<uint32_t> words;
        words.push_back(api().verify_verify(ctx, &result));
        if (result.signerList)
            for (int32_t i = 0; i < result.signerList->count; ++i) words.push_back(result.signerList->records[i].status);
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        words.insert(words.begin(), static_cast<uint32_t>(after.ru_maxrss - before.ru_maxrss));
        const size_t bytes = words.size() * sizeof(uint32_t);
        _exit(write(fds[1], words.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 1);
    }
    close(fds[1]);
    std::vector<uint32_t> words;
    uint32_t word;
    while (pid > 0 && read(fds[0], &word, sizeof word) == static_cast<ssize_t>(sizeof word)) words.push_back(word);
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        words.size() < 2)
        return got;
    got.grownKb = static_cast<long>(words[0]);
    got.code = words[1];
    got.statuses.assign(words.begin() + 2, words.end());
    return got;
}

// A /Fields that names one signed field 400,000 times (2.4 MB) names one
// field: one record, as pdfsig reads one signature, and the host's memory
// does not grow with the repeats (a record each took it past 1 GB).
TEST_F(PdfScaleTest, FieldNamedManyTimesIsOneField) {
#if defined(__SANITIZE_ADDRESS__)
    // The helper of a sanitized build parses the list several times slower
    // under the same CPU limit, and slower still on a busy machine whose
    // cores are shared: there it is a tenth as long (0.25 MB), which still
    // gave 40,000 records before.
    const int repeats = 40000;
#else
    const int repeats = 400000;
#endif
    const std::string file = make("repeated", repeats, "repeated.pdf", true);
    ASSERT_EQ(std::vector<bool>{true}, pdfsigValid(file));
    const ChildVerification got = verifyInChild(file);
    ASSERT_GE(got.grownKb, 0) << "the verifying process failed";
    EXPECT_EQ(0u, got.code) << logText();
    ASSERT_EQ(1u, got.statuses.size());
    EXPECT_EQ(kGood, got.statuses[0] & kGood) << std::hex << got.statuses[0];
    EXPECT_LT(got.grownKb, 100 * 1024) << "host peak grew by " << got.grownKb << " kB";
}

// The host's memory follows the document, not the number of its fields:
// fields whose /V is one signature dictionary are one signature, each
// distinct /Contents is held and decoded once, and past 4,096 signatures the rest are
// only counted, in one line. Each shape at two sizes (the larger past that
// count where its fields are distinct), its peak against 64 MB and 4 times
// the file; before, 2,000 dictionaries of one 32 kB /Contents (a 20 kB
// file) took the host to 197 MB.
TEST_F(PdfScaleTest, HostMemoryFollowsTheDocument) {
#if defined(__SANITIZE_ADDRESS__)
    // The helper of a sanitized build parses several times slower under
    // the same CPU limit, and slower still on a busy machine: 600
    // dictionaries of 32 kB hex text reached it (250 on a busy machine),
    // 4,500 fields naming one dictionary came near it, 4,200 fields in
    // object streams reached it on a busy machine, and 4,100 in a table
    // took 4.1 s of its CPU time (2,000: 1.5 s): there no row goes past
    // 4,096 signatures, which the unsanitized build's rows do. A test
    // machine running every test at once is busier still: the rows keep
    // to a quarter of what came near the limit.
    const int small = 100, large = 500, objstmLarge = 250, sharedLarge = 500, contentsSmall = 20,
              contentsLarge = 50;
#else
    // 2,000 dictionaries of 32 kB hex text came near the helper's CPU limit
    // on a busy machine; 900 took the host past the bound before.
    const int small = 1000, large = 20000, objstmLarge = 20000, sharedLarge = 20000, contentsSmall = 500,
              contentsLarge = 900;
#endif
    const auto past = [](int n) { return static_cast<size_t>(n > 4096 ? n - 4096 : 0); };
    const auto answered = [](int n) { return static_cast<size_t>(n > 4096 ? 4096 : n); };
    struct Row {
        const char* name;
        std::string file;
        size_t records;
        bool firstValid;
        size_t beyond;  // signatures past the first 4,096
    };
    const Row rows[] = {
        {"a signature, then fields whose /V is its dictionary",
         make("shared-dictionary", small, "shared-dictionary-small.pdf", true), 1, true, 0},
        {"a signature, then many fields whose /V is its dictionary",
         make("shared-dictionary", sharedLarge, "shared-dictionary-large.pdf", true), 1, true, 0},
        {"dictionaries of one 32 kB /Contents in object streams", make("shared-contents", contentsSmall, "shared-contents-small.pdf"),
         static_cast<size_t>(contentsSmall), false, 0},
        {"more dictionaries of one 32 kB /Contents in object streams",
         make("shared-contents", contentsLarge, "shared-contents-large.pdf"), static_cast<size_t>(contentsLarge), false,
         0},
        // One CMS decoded once, however many /ByteRange values name its gap.
        {"dictionaries of one /Contents whose /ByteRange values differ",
         make("shared-gap", contentsSmall, "shared-gap-small.pdf", true), static_cast<size_t>(contentsSmall), false, 0},
        {"more dictionaries of one /Contents whose /ByteRange values differ",
         make("shared-gap", contentsLarge, "shared-gap-large.pdf", true), static_cast<size_t>(contentsLarge), false, 0},
        {"distinct fields in object streams", make("fields", small, "fields-objstm-small.pdf", false, " objstm"),
         static_cast<size_t>(small), false, 0},
        {"many distinct fields in object streams",
         make("fields", objstmLarge, "fields-objstm-large.pdf", false, " objstm"), answered(objstmLarge), false,
         past(objstmLarge)},
        {"distinct fields in a table", make("fields", small, "fields-small.pdf"), static_cast<size_t>(small), false, 0},
        {"many distinct fields in a table", make("fields", large, "fields-large.pdf"), answered(large), false,
         past(large)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string out;
        ASSERT_EQ(0, vt::run("qpdf --check " + vt::shq(row.file) + " > /dev/null 2>&1", &out)) << out;
        const long fileKb = static_cast<long>(vt::readFile(row.file).size() / 1024);
        std::remove(log.c_str());
        const ChildVerification got = verifyInChild(row.file);
        ASSERT_GE(got.grownKb, 0) << "the verifying process failed";
        EXPECT_EQ(0u, got.code) << logText();
        ASSERT_EQ(row.records, got.statuses.size());
        if (row.firstValid) EXPECT_EQ(kGood, got.statuses[0] & kGood) << std::hex << got.statuses[0];
        else EXPECT_EQ(0u, got.statuses[0] & ~VANTOR_STATUS_PARTIAL_COVERAGE) << std::hex << got.statuses[0];
        EXPECT_LT(got.grownKb, 64 * 1024 + 4 * fileKb) << "host peak grew by " << got.grownKb << " kB, file " << fileKb
                                                       << " kB";
        const std::string beyond =
            std::to_string(row.beyond) + " signatures after the first 4096 are not verified";
        if (row.beyond) EXPECT_NE(std::string::npos, logText().find(beyond)) << logText().substr(0, 2000);
        else EXPECT_EQ(std::string::npos, logText().find("are not verified"));
    }
}

}  // namespace
