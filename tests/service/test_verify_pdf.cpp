// Verification of signed PDFs and their reading, through libvantor.so as a
// host loads it, over PDFs signed by `pdfsig -add-signature` and by
// `openssl cms` (tests/tools/make_pdf_fixtures.py), with pdfsig's verdict on
// the same file as the oracle for the signature bit.
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/pdf_oracle.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

// The bits every record of a correct signature by the test PKI carries: the
// signature, the issuing CA found in the store, and the certificate's
// signature verified by it.
constexpr uint32_t kGood =
    VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK;

class PdfVerifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        dir = new vt::TempDir();
        auto tsa = pki->startTsa();
        std::string out;
        made = vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_pdf_fixtures.py") + " " +
                           vt::shq(dir->path()) + " " + vt::shq(pki->dir()) + " --tsa " + vt::shq(tsa->url()) +
                           " 2>&1",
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
        log = logDir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override { api().set_string(VANTOR_OPT_LOGFILE, ""); }

    static std::string fixture(const std::string& name) { return dir->file(name); }

    static std::vector<bool> pdfsigValid(const std::string& file) { return vt::pdfsigValid(dir->file("nss"), file); }

    // pdfsig's "Total document signed" verdict of each signature, in its
    // order.
    static std::vector<bool> pdfsigWhole(const std::string& file) {
        std::string out;
        vt::run("pdfsig -nssdir " + vt::shq("sql:" + dir->file("nss")) + " -no-ocsp " + vt::shq(file) + " 2>&1", &out);
        std::vector<bool> verdicts;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Not total document signed") != std::string::npos) verdicts.push_back(false);
            else if (line.find("Total document signed") != std::string::npos) verdicts.push_back(true);
        }
        return verdicts;
    }

    // The example host, in a process of its own: "verify FILE" or "sign-p12
    // ... INPUT OUTPUT". Its exit code; its output in *out.
    int demo(const std::string& arguments, std::string* out) const {
        return vt::run("VANTOR_DEMO_CACERT_DIR=" + vt::shq(pki->caDir()) + " " + vt::shq(VANTOR_DEMO_PATH) + " " +
                           vt::shq(VANTOR_SO_PATH) + " " + vt::shq(logDir.file("demo.log")) + " " + arguments +
                           " 2>&1",
                       out);
    }

    // Signs input into output with the qualified PKCS#12 file, invisibly.
    static uint32_t signWithP12(const std::string& input, const std::string& output) {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true).c_str());
        api().sign_set_string(ctx, ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password);
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        const uint32_t code = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return code;
    }

    std::string logText() const { return vt::fileExists(log) ? vt::readFile(log) : ""; }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* dir = nullptr;
    inline static bool made = false;
    inline static std::string failure;
    vt::TempDir logDir;
    std::string log;
};

// One verification of a PDF through the exported functions.
struct PdfVerification {
    VerifyResult result{};
    uint32_t code = 0;

    explicit PdfVerification(const std::string& input, bool revocation = false, const std::string& report = "") {
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        if (revocation) api().verify_set_int(ctx, VANTOR_OPT_REVOCATION, 1);
        if (!report.empty()) api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
        code = api().verify_verify(ctx, &result);
        api().verify_cleanup(ctx);
    }
    ~PdfVerification() { api().verify_cleanup_result(&result); }
    PdfVerification(const PdfVerification&) = delete;
    PdfVerification& operator=(const PdfVerification&) = delete;

    int count() const { return result.signerList ? result.signerList->count : -1; }
    const SignerRecord& rec(int i) const { return result.signerList->records[i]; }
};

enum Expect {
    kValid,      // every bit of kGood
    kInvalid,    // CA and certificate bits, no signature bit
    kRefused,    // status 0: the signature was not verified at all
};

struct Row {
    const char* file;
    uint32_t code;
    int count;
    std::vector<Expect> records;
    // pdfsig judges the signatures of this file, and its verdict is ours.
    bool agreesWithPdfsig;
};

TEST_F(PdfVerifyTest, FixturesAgainstPdfsig) {
    const Row rows[] = {
        {"one.pdf", 0, 1, {kValid}, true},
        {"two.pdf", 0, 2, {kValid, kValid}, true},
        {"xref-one.pdf", 0, 1, {kValid}, true},
        {"xref-two.pdf", 0, 2, {kValid, kValid}, true},
        {"unsigned-plus.pdf", 0, 1, {kValid}, true},
        {"indirect.pdf", 0, 1, {kValid}, true},
        {"appended.pdf", 0, 1, {kValid}, true},
        {"cades.pdf", 0, 1, {kValid}, true},
        {"sha1.pdf", 0, 1, {kValid}, true},
        {"ts.pdf", 0, 1, {kValid}, true},
        {"sha1-wrong.pdf", 0, 1, {kInvalid}, true},
        {"tampered.pdf", 0, 1, {kInvalid}, true},
        {"tampered-tail.pdf", 0, 1, {kInvalid}, true},
        {"range-outside.pdf", 0, 1, {kRefused}, true},
        {"range-overlap.pdf", 0, 1, {kRefused}, true},
        {"range-nonzero.pdf", 0, 1, {kRefused}, true},
        {"range-names.pdf", 0, 1, {kRefused}, true},
        {"rfc3161.pdf", 0, 1, {kRefused}, true},
        // Without the digest it signs nothing binds the signature to the
        // document: refused rather than reported as a signature without
        // content (whose status word has every bit set).
        {"sha1-detached.pdf", 0, 1, {kRefused}, true},
        // pdfsig reads a /Contents string around a blank or a stray
        // character; we refuse such a string rather than read part of it.
        {"contents-odd.pdf", 0, 1, {kRefused}, false},
        {"contents-nonhex.pdf", 0, 1, {kRefused}, false},
        {"plain.pdf", 0, 0, {}, true},
        {"unsigned-field.pdf", 0, 0, {}, true},
        {"fields-cycle.pdf", 0, 0, {}, true},
        {"v-cycle.pdf", 0, 0, {}, true},
        {"prev-cycle.pdf", 0, 0, {}, true},
        // A signed field without a widget rectangle ends the flow with -4
        // and an empty list.
        {"norect.pdf", static_cast<uint32_t>(-4), 0, {}, false},
        // PoDoFo's own guard stops arrays nested this deep while the form
        // is read.
        {"nested-array.pdf", VANTOR_ERROR_GENERIC, -1, {}, false},
        // A direct value where ISO 32000-1 wants an indirect reference.
        {"v-direct.pdf", VANTOR_ERROR_GENERIC, -1, {}, false},
        {"fields-direct.pdf", VANTOR_ERROR_GENERIC, -1, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        PdfVerification v(fixture(row.file));
        EXPECT_EQ(v.code, row.code);
        ASSERT_EQ(v.count(), row.count);
        std::vector<bool> oracle = pdfsigValid(fixture(row.file));
        if (row.agreesWithPdfsig && row.count >= 0) {
            // pdfsig lists the signatures it finds; files without any say so.
            ASSERT_EQ(oracle.size(), static_cast<size_t>(row.count));
        }
        for (int i = 0; i < row.count; ++i) {
            SCOPED_TRACE(i);
            uint32_t status = v.rec(i).status;
            switch (row.records[static_cast<size_t>(i)]) {
            case kValid:
                EXPECT_EQ(status & kGood, kGood) << std::hex << status;
                break;
            case kInvalid:
                EXPECT_EQ(status & kGood, kGood & ~VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
                break;
            case kRefused:
                EXPECT_EQ(status, 0u) << std::hex << status;
                break;
            }
            if (row.agreesWithPdfsig) {
                EXPECT_EQ((status & VANTOR_STATUS_SIGNATURE_VALID) != 0, oracle[static_cast<size_t>(i)]);
            }
        }
    }
}

TEST_F(PdfVerifyTest, RecordDescribesTheSignerAndItsTimeStamp) {
    PdfVerification v(fixture("ts.pdf"));
    ASSERT_EQ(v.count(), 1);
    const SignerRecord& r = v.rec(0);
    EXPECT_NE(std::string(r.subject).find("Quinn Qualified"), std::string::npos);
    EXPECT_EQ(std::string(r.serial), pki->serial("qualified"));
    EXPECT_GT(r.certificateLength, 0);
    EXPECT_STREQ(r.digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    // Not reported for PDF signatures.
    EXPECT_STREQ(r.signingTime, "");
    EXPECT_STREQ(r.signingCertificateV2, "");
    EXPECT_EQ(r.revocationInfo, nullptr);

    ASSERT_NE(r.timeStamp, nullptr);
    const TS_INFO& t = *r.timeStamp;
    EXPECT_EQ(std::string(t.serial), pki->serial("tsa"));
    EXPECT_STRNE(t.timeStampSerial, "");
    EXPECT_STRNE(t.timeStampDate, "");
    EXPECT_STREQ(t.timeStampImprint, "");
    EXPECT_STREQ(t.timeStampImprintAlgorithm, "");
    EXPECT_TRUE(t.status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << t.status;
    EXPECT_EQ(t.revocationInfo, nullptr);

    PdfVerification plain(fixture("one.pdf"));
    ASSERT_EQ(plain.count(), 1);
    EXPECT_EQ(plain.rec(0).timeStamp, nullptr);
}

// The time stamp is described by the certificate its signer identifier
// names, wherever that certificate stands in the token's set.
TEST_F(PdfVerifyTest, TimeStampIsDescribedByItsSignersCertificate) {
    PdfVerification v(fixture("ts-rotated.pdf"));
    ASSERT_EQ(v.count(), 1);
    ASSERT_NE(v.rec(0).timeStamp, nullptr);
    const TS_INFO& t = *v.rec(0).timeStamp;
    EXPECT_EQ(std::string(t.serial), pki->serial("tsa"));
    EXPECT_EQ(vt::readBytes(pki->certDer("tsa")), std::vector<unsigned char>(t.certificate, t.certificate + t.certificateLength));
    EXPECT_TRUE(t.status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << t.status;
}

TEST_F(PdfVerifyTest, RevocationCheckingAsksTheResponder) {
    PdfVerification v(fixture("ts.pdf"), true);
    ASSERT_EQ(v.count(), 1);
    const SignerRecord& r = v.rec(0);
    ASSERT_NE(r.revocationInfo, nullptr);
    EXPECT_EQ(r.revocationInfo->status, static_cast<uint32_t>(CERT_STATUS_GOOD));
    EXPECT_TRUE(r.status & VANTOR_STATUS_REVOCATION_CHECKED) << std::hex << r.status;
    ASSERT_NE(r.timeStamp, nullptr);
    EXPECT_NE(r.timeStamp->revocationInfo, nullptr);
    EXPECT_FALSE(pki->ocsp().requests().empty());
}

TEST_F(PdfVerifyTest, RefusalsAndLaterChangesAreLogged) {
    {
        PdfVerification v(fixture("rfc3161.pdf"));
        ASSERT_EQ(v.count(), 1);
        // The certificate fields are still filled.
        EXPECT_NE(std::string(v.rec(0).subject).find("Quinn Qualified"), std::string::npos);
    }
    EXPECT_NE(logText().find("signature 0 not verified, Error: fffffffb"), std::string::npos) << logText();
    {
        PdfVerification v(fixture("range-outside.pdf"));
    }
    EXPECT_NE(logText().find("the second signed range ends outside the file"), std::string::npos);
    {
        PdfVerification v(fixture("sha1-detached.pdf"));
    }
    EXPECT_NE(logText().find("adbe.pkcs7.sha1 signature without the digest it signs"), std::string::npos);
    {
        PdfVerification v(fixture("appended.pdf"));
    }
    EXPECT_NE(logText().find("The document was changed after this signature"), std::string::npos);
}

TEST_F(PdfVerifyTest, ReportMarksRefusedSignatureAsNotValid) {
    std::string report = logDir.file("report.xml");
    PdfVerification v(fixture("rfc3161.pdf"), false, report);
    ASSERT_EQ(v.code, 0u);
    std::string xml = vt::readFile(report);
    EXPECT_NE(xml.find("<status>KO</status>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("<status>OK</status>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("filetype=\"PDF file\""), std::string::npos) << xml;
}

TEST_F(PdfVerifyTest, ReadingLoadsTheSignatureAndWritesNothing) {
    struct Case {
        const char* file;
        uint32_t code;
    };
    vt::writeFile(dir->file("text.pdf"), "not a PDF at all\n");
    const Case cases[] = {
        {"one.pdf", 0},
        {"two.pdf", 0},
        {"plain.pdf", static_cast<uint32_t>(-4)},           // no form
        {"unsigned-field.pdf", static_cast<uint32_t>(-8)},  // no signed field
        {"text.pdf", static_cast<uint32_t>(-1)},            // PoDoFo cannot load it
        {"missing.pdf", VANTOR_ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        vt::TempDir out;
        std::string output = out.file("content");
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, fixture(c.file).c_str());
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        EXPECT_EQ(api().read_read(ctx), c.code);
        api().read_cleanup(ctx);
        EXPECT_TRUE(vt::listDir(out.path()).empty());
    }
}

// Bytes after a signature's second range: VANTOR_STATUS_PARTIAL_COVERAGE on
// that signature, every other bit as on the file before the change, and
// pdfsig's "Not total document signed" as the oracle. A whole-file
// signature never has the bit; of two signatures in turn only the first.
TEST_F(PdfVerifyTest, ChangesAfterSigningSetPartialCoverage) {
    struct Case {
        const char* file;
        const char* before;  // the file as signed, whose first signature it keeps
        std::vector<bool> partial;
    };
    const Case cases[] = {
        {"one.pdf", "one.pdf", {false}},
        {"appended.pdf", "one.pdf", {true}},
        {"changed-page.pdf", "one.pdf", {true}},
        {"overlay.pdf", "one.pdf", {true}},
        {"annotation.pdf", "one.pdf", {true}},
        {"indirect.pdf", "one.pdf", {true}},
        {"shadow-one.pdf", "shadow-one.pdf", {false}},
        {"shadow.pdf", "shadow-one.pdf", {true}},
        {"two.pdf", "one.pdf", {true, false}},
        {"xref-two.pdf", "xref-one.pdf", {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PdfVerification before(fixture(c.before));
        PdfVerification v(fixture(c.file));
        ASSERT_EQ(v.code, 0u);
        ASSERT_EQ(v.count(), static_cast<int>(c.partial.size()));
        ASSERT_EQ(before.count(), 1);
        std::vector<bool> whole;
        for (bool partial : c.partial) whole.push_back(!partial);
        EXPECT_EQ(pdfsigWhole(fixture(c.file)), whole);
        for (int i = 0; i < v.count(); ++i) {
            SCOPED_TRACE(i);
            const uint32_t status = v.rec(i).status;
            EXPECT_EQ((status & VANTOR_STATUS_PARTIAL_COVERAGE) != 0, c.partial[static_cast<size_t>(i)])
                << std::hex << status;
            EXPECT_EQ(status & kGood, kGood) << std::hex << status;
        }
        EXPECT_EQ(v.rec(0).status & ~VANTOR_STATUS_PARTIAL_COVERAGE, before.rec(0).status);
    }
}

// What a host shows for a changed document: the report's warning on the
// changed signature only, and the example host's verdict.
TEST_F(PdfVerifyTest, ChangedDocumentInReportAndHost) {
    const std::string warning = "<warningMessage>The document was changed after this signature</warningMessage>";
    std::string report = logDir.file("shadow.xml");
    {
        PdfVerification v(fixture("shadow.pdf"), false, report);
        ASSERT_EQ(v.code, 0u);
    }
    std::string xml = vt::readFile(report);
    EXPECT_NE(xml.find(warning), std::string::npos) << xml;
    {
        PdfVerification v(fixture("two.pdf"), false, report);
        ASSERT_EQ(v.code, 0u);
    }
    xml = vt::readFile(report);
    const size_t first = xml.find(warning);
    EXPECT_NE(first, std::string::npos) << xml;
    EXPECT_EQ(xml.find(warning, first + 1), std::string::npos) << xml;

    std::string out;
    EXPECT_EQ(demo("verify " + vt::shq(fixture("shadow.pdf")), &out), 1) << out;
    EXPECT_NE(out.find("valid, but the document was changed after this signature"), std::string::npos) << out;
    EXPECT_EQ(demo("verify " + vt::shq(fixture("two.pdf")), &out), 0) << out;
}

// RC4 and AES need nothing that an earlier signing in the same process
// readied: each file is verified by the example host in a process of its
// own, signed by pdfsig and signed by us (in this process).
TEST_F(PdfVerifyTest, EncryptedInputsVerifyInAFreshProcess) {
    for (const char* kind : {"rc4", "aes128", "aes256"}) {
        SCOPED_TRACE(kind);
        const std::string theirs = fixture(std::string(kind) + ".pdf");
        const std::string ours = logDir.file(std::string(kind) + "-ours.pdf");
        ASSERT_EQ(signWithP12(fixture("plain-" + std::string(kind) + ".pdf"), ours), 0u);
        EXPECT_EQ(pdfsigValid(ours), std::vector<bool>{true});
        std::string out;
        for (const std::string& file : {theirs, ours}) {
            SCOPED_TRACE(file);
            EXPECT_EQ(demo("verify " + vt::shq(file), &out), 0) << out;
            EXPECT_NE(out.find("result code 0x00000000"), std::string::npos) << out;
            EXPECT_NE(out.find(", valid\n"), std::string::npos) << out;
        }
    }
}

// A file of many signature dictionaries, each covering the whole file but
// its own /Contents, with a 1 MB image after them all, so that each second
// signed range runs over it to the end: beyond the one pass over the file
// that digests the first ranges, the host reads at most 8 times the file's
// size and 64 MB of second ranges, counted in /Fields order. Those within
// that bound are verified as ever (the first valid, as pdfsig says; the
// others, signed over other bytes, not); each past it gets a record with
// status 0 and a line saying it was not verified.
TEST_F(PdfVerifyTest, SignaturesPastTheWorkBoundAreNotVerified) {
    const std::string file = fixture("many-signatures.pdf");
    PdfVerification v(file);
    ASSERT_EQ(v.code, 0u);
    ASSERT_EQ(v.count(), 150);
    // Each /ByteRange, in /Fields order, as pikepdf reads it.
    std::string out;
    ASSERT_EQ(vt::run("/usr/bin/python3 -c " +
                          vt::shq("import pikepdf,sys\np=pikepdf.open(sys.argv[1])\n"
                                  "print(' '.join('%d %d %d' % tuple(int(f.V.ByteRange[k]) for k in (1, 2, 3)) "
                                  "for f in p.Root.AcroForm.Fields))") +
                          " " + vt::shq(file) + " 2>&1",
                      &out),
              0)
        << out;
    // The bytes between the ranges are read when they fit in what the
    // signatures before left, then the second range when it fits in what
    // is left after them.
    std::istringstream ranges(out);
    uint64_t left = 8 * vt::readBytes(file).size() + (64ull << 20);
    std::vector<bool> within;
    for (uint64_t length1, offset2, length2; ranges >> length1 >> offset2 >> length2;) {
        const uint64_t gap = offset2 - length1;
        within.push_back(gap <= left && length2 <= left - gap);
        if (gap <= left) left -= gap;
        if (within.back()) left -= length2;
    }
    ASSERT_EQ(within.size(), 150u);
    ASSERT_TRUE(within[1]);
    ASSERT_FALSE(within.back());
    std::vector<bool> oracle = pdfsigValid(file);
    ASSERT_EQ(oracle.size(), 150u);
    EXPECT_TRUE(oracle[0]);

    const std::string text = logText();
    for (int i = 0; i < v.count(); ++i) {
        SCOPED_TRACE(i);
        const SignerRecord& r = v.rec(i);
        const size_t line = text.find("signature " + std::to_string(i) + " not verified: the ");
        const bool logged = line != std::string::npos &&
                            text.substr(line, text.find('\n', line) - line).find("signatures together come to more than") !=
                                std::string::npos;
        if (within[static_cast<size_t>(i)]) {
            const uint32_t want = i == 0 ? kGood : kGood & ~VANTOR_STATUS_SIGNATURE_VALID;
            EXPECT_EQ(r.status & kGood, want) << std::hex << r.status;
            EXPECT_EQ((r.status & VANTOR_STATUS_SIGNATURE_VALID) != 0, oracle[static_cast<size_t>(i)]);
            EXPECT_NE(std::string(r.subject).find("Quinn Qualified"), std::string::npos);
            EXPECT_FALSE(logged);
        } else {
            EXPECT_EQ(r.status, 0u);
            EXPECT_STREQ(r.subject, "");
            EXPECT_TRUE(logged);
        }
    }
}

// Files that make PoDoFo recurse without end, or that crashed it, are read
// by the helper program, never by the host: verification, reading and
// signing each return a documented code (the helper ended by a signal or a
// limit, or PoDoFo refused the file) or read the file, and write nothing on
// failure. Nesting that PoDoFo reads is read, encrypted object streams
// included.
TEST_F(PdfVerifyTest, DeepFilesLeaveTheHostStanding) {
    struct Case {
        std::string file;
        bool parsed;  // read as an unsigned document
        bool signs;   // and signed
    };
    std::vector<Case> cases = {
        // 20000 levels under an unused key: reading the form never meets
        // them, writing the whole document for a signature does.
        {fixture("nested-dict.pdf"), true, false},
        {fixture("nested-objstm.pdf"), false, false},
        {fixture("nested-array.pdf"), false, false},
        {fixture("nested-over.pdf"), true, true},
        {fixture("nested-limit.pdf"), true, true},
        {fixture("objstm-limit.pdf"), true, true},
        {fixture("nested-hidden.pdf"), true, true},
        {fixture("nested-objstm-rc4.pdf"), false, false},
        {fixture("objstm-rc4-limit.pdf"), true, true},
        {fixture("objstm-aes128-limit.pdf"), true, true},
        {fixture("objstm-aes256-limit.pdf"), true, true},
    };
    const std::string crashes = std::string(VANTOR_SOURCE_DIR) + "/tests/service/podofo_crashes";
    for (const std::string& name : vt::listDir(crashes))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
            cases.push_back({crashes + "/" + name, false, false});

    auto refusal = [](uint32_t code) {
        return code == VANTOR_ERROR_PDF_UNREADABLE || code == VANTOR_ERROR_GENERIC || code == 0xFFFFFFFFu;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PdfVerification v(c.file);
        if (c.parsed) {
            EXPECT_EQ(v.code, 0u);
            EXPECT_EQ(v.count(), 0);
        } else {
            EXPECT_TRUE(refusal(v.code)) << std::hex << v.code;
            EXPECT_EQ(v.count(), -1);
        }

        ReadContext* read = api().read_init();
        api().read_set_string(read, VANTOR_OPT_INPUTFILE, c.file.c_str());
        api().read_set_string(read, VANTOR_OPT_OUTPUTFILE, logDir.file("content").c_str());
        const uint32_t readCode = api().read_read(read);
        api().read_cleanup(read);
        if (c.parsed) {
            EXPECT_EQ(readCode, static_cast<uint32_t>(-4));  // parsed: no form
        } else {
            EXPECT_TRUE(refusal(readCode) || readCode == VANTOR_ERROR_INVALID_FILE) << std::hex << readCode;
        }

        const std::string output = logDir.file("signed.pdf");
        const uint32_t signCode = signWithP12(c.file, output);
        EXPECT_EQ(vt::fileExists(output), signCode == 0u);
        if (c.signs) {
            EXPECT_EQ(signCode, 0u);
            EXPECT_EQ(pdfsigValid(output), std::vector<bool>{true});
        } else {
            EXPECT_TRUE(refusal(signCode) || signCode == VANTOR_ERROR_INVALID_FILE) << std::hex << signCode;
        }
        std::remove(output.c_str());
    }
}

// The hostile files of tests/tools/make_hostile_pdfs.py, as its manifest
// says each must go, with the one code it names for verifying and for
// signing: files that crashed, held or exhausted the host end the helper
// (or PoDoFo refuses them) and, signed, leave no output; sound files (a
// stream holding the text endstream, "stream" keywords repeated, a broken
// first of two signatures) give their records and sign. The host process
// runs every row.
TEST_F(PdfVerifyTest, HostileFilesLeaveTheHostStanding) {
    const std::string out = logDir.file("hostile");
    std::string made;
    ASSERT_EQ(0, vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_hostile_pdfs.py") + " " +
                             vt::shq(out) + " " + vt::shq(pki->dir()) + " 2>&1",
                         &made))
        << made;
    std::istringstream manifest(vt::readFile(out + "/hostile.tsv"));
    int rows = 0;
    for (std::string line; std::getline(manifest, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> column;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) column.push_back(cell);
        ASSERT_GE(column.size(), 4u) << line;
        const std::string file = out + "/" + column[0];
        const uint32_t verify = static_cast<uint32_t>(std::stoul(column[1], nullptr, 16));
        const uint32_t sign = static_cast<uint32_t>(std::stoul(column[3], nullptr, 16));
        SCOPED_TRACE(column[0]);
        ++rows;

        PdfVerification v(file);
        EXPECT_EQ(verify, v.code) << std::hex << v.code;
        if (verify != 0) {
            EXPECT_EQ(-1, v.count());
        } else {
            std::istringstream words(column[2]);
            std::vector<std::string> want(std::istream_iterator<std::string>{words}, {});
            ASSERT_EQ(static_cast<int>(want.size()), v.count());
            ASSERT_GT(v.count(), 0);
            for (int i = 0; i < v.count(); ++i) {
                SCOPED_TRACE(i);
                if (want[static_cast<size_t>(i)] == "valid") {
                    EXPECT_EQ(v.rec(i).status & kGood, kGood) << std::hex << v.rec(i).status;
                } else {
                    EXPECT_EQ(0u, v.rec(i).status);
                }
            }
            // pdfsig reports every signature, the damaged ones too.
            EXPECT_EQ(pdfsigValid(file).size(), want.size());
        }

        const std::string output = logDir.file("hostile-signed.pdf");
        const uint32_t signCode = signWithP12(file, output);
        EXPECT_EQ(sign, signCode) << std::hex << signCode;
        if (sign != 0) {
            EXPECT_FALSE(vt::fileExists(output));
        } else if (signCode == 0) {
            std::vector<bool> verdicts = pdfsigValid(output);
            ASSERT_FALSE(verdicts.empty());
            EXPECT_TRUE(verdicts.back());
            PdfVerification again(output);
            EXPECT_EQ(0u, again.code);
            ASSERT_GT(again.count(), 0);
            EXPECT_EQ(again.rec(again.count() - 1).status & kGood, kGood);
        }
        std::remove(output.c_str());
    }
    EXPECT_GT(rows, 20);
    // Each refusal by the helper's end says in the log what ended it.
    EXPECT_NE(logText().find("the PDF helper was killed by signal"), std::string::npos);
}

// Fields whose /V is one signature dictionary are one signature, as one
// field named twice is: one record, however many fields name it.
TEST_F(PdfVerifyTest, ManyFieldsSharingOneSignature) {
    PdfVerification v(fixture("many-fields.pdf"));
    ASSERT_EQ(v.code, 0u) << logText();
    ASSERT_EQ(v.count(), 1);
    EXPECT_EQ(v.rec(0).status & kGood, kGood) << std::hex << v.rec(0).status;
    EXPECT_EQ(v.rec(0).status & VANTOR_STATUS_PARTIAL_COVERAGE, 0u);
    PdfVerification revocation(fixture("many-fields.pdf"), true);
    ASSERT_EQ(revocation.count(), 1) << logText();
    ASSERT_NE(revocation.rec(0).revocationInfo, nullptr);
    EXPECT_EQ(revocation.rec(0).revocationInfo->status, static_cast<uint32_t>(CERT_STATUS_GOOD));
}

// Files of shapes PoDoFo 0.9.8 stumbles on (tests/tools/make_pdf_loading.py):
// a linearized file whose last "trailer" keyword belongs to no section
// loads, verifies (nothing signed) and signs; files whose cross-reference
// is damaged, which pdfsig still verifies, are refused with what was found
// in the error line and the report; white-space between the hex digits of
// /Contents is skipped.
TEST_F(PdfVerifyTest, FilesThePdfParserStumblesOn) {
    const std::string made = dir->file("loading");
    std::string out;
    ASSERT_EQ(0, vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_pdf_loading.py") + " " +
                             vt::shq(made) + " " + vt::shq(pki->dir()) + " 2>&1",
                         &out))
        << out;
    const std::string linearized = made + "/linearized.pdf";
    {
        SCOPED_TRACE("linearized");
        ASSERT_EQ(0, vt::run("qpdf --check " + vt::shq(linearized) + " 2>&1", &out)) << out;
        PdfVerification v(linearized);
        EXPECT_EQ(v.code, 0u) << logText();
        EXPECT_EQ(v.count(), 0);
        EXPECT_NE(logText().find("it is read without that dictionary"), std::string::npos) << logText();
        const std::string output = logDir.file("linearized-signed.pdf");
        ASSERT_EQ(signWithP12(linearized, output), 0u) << logText();
        EXPECT_EQ(pdfsigValid(output), std::vector<bool>{true});
        EXPECT_EQ(0, vt::run("qpdf --check " + vt::shq(output) + " 2>&1", &out)) << out;
        PdfVerification again(output);
        ASSERT_EQ(again.code, 0u) << logText();
        ASSERT_EQ(again.count(), 1);
        EXPECT_EQ(again.rec(0).status & kGood, kGood) << std::hex << again.rec(0).status;
    }
    struct Damaged {
        const char* file;
        std::string words;
    };
    const Damaged damaged[] = {
        {"startxref-wrong.pdf", "its startxref names offset "},
        {"before-header.pdf", "its %PDF- header stands at offset 9, after bytes that are not PDF"},
    };
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.file);
        const std::string file = made + "/" + d.file;
        ASSERT_EQ(pdfsigValid(file), std::vector<bool>{true});
        const std::string report = logDir.file("report.xml");
        PdfVerification v(file, false, report);
        EXPECT_EQ(v.code, 0xFFFFFFFFu);
        EXPECT_EQ(v.count(), -1);
        const std::string line = file + ": not a PDF document (it cannot be loaded as one: " + d.words;
        EXPECT_NE(logText().find(line), std::string::npos) << logText();
        ASSERT_TRUE(vt::fileExists(report));
        EXPECT_NE(vt::readFile(report).find(line), std::string::npos) << vt::readFile(report);
        EXPECT_EQ(signWithP12(file, logDir.file("signed.pdf")), VANTOR_ERROR_INVALID_FILE);
        EXPECT_NE(logText().rfind(line), logText().find(line)) << "signing's line";
    }
    {
        // The bytes "trailer" inside a cross-reference stream's data are
        // data: the file reads as pdfsig reads it, with the signature
        // dictionary of ranges [0 10 20 10], not the one the entries would
        // name with those bytes blanked out.
        SCOPED_TRACE("trailer in a cross-reference stream's data");
        const std::string file = made + "/trailer-in-xref-data.pdf";
        ASSERT_EQ(pdfsigValid(file), std::vector<bool>{false});
        std::remove(log.c_str());
        PdfVerification v(file);
        ASSERT_EQ(v.code, 0u) << logText();
        ASSERT_EQ(v.count(), 1);
        EXPECT_EQ(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID, 0u) << std::hex << v.rec(0).status;
        EXPECT_EQ(logText().find("read without that dictionary"), std::string::npos) << logText();
        EXPECT_NE(logText().find("the bytes between the signed ranges are not a hex string"), std::string::npos)
            << logText();
    }
    {
        SCOPED_TRACE("white-space in /Contents");
        const std::string file = made + "/hex-white-space.pdf";
        ASSERT_EQ(pdfsigValid(file), std::vector<bool>{true});
        PdfVerification v(file);
        ASSERT_EQ(v.code, 0u) << logText();
        ASSERT_EQ(v.count(), 1);
        EXPECT_EQ(v.rec(0).status & kGood, kGood) << std::hex << v.rec(0).status;
        EXPECT_EQ(v.rec(0).status & VANTOR_STATUS_PARTIAL_COVERAGE, 0u);
    }
}

// The codes for files that are no PDF, by family: what vantor.h documents.
TEST_F(PdfVerifyTest, CodesForFilesThatAreNoPdf) {
    vt::writeFile(dir->file("empty.pdf"), "");
    vt::writeFile(dir->file("text.pdf"), "not a PDF at all\n");
    struct Case {
        const char* file;
        uint32_t verify;  // and reading
        uint32_t sign;
    };
    const Case cases[] = {
        {"empty.pdf", static_cast<uint32_t>(-1), VANTOR_ERROR_INVALID_FILE},
        {"text.pdf", static_cast<uint32_t>(-1), VANTOR_ERROR_INVALID_FILE},
        // A signed field without a widget rectangle; signing adds a field.
        {"norect.pdf", static_cast<uint32_t>(-4), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PdfVerification v(fixture(c.file));
        EXPECT_EQ(v.code, c.verify);
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, fixture(c.file).c_str());
        EXPECT_EQ(api().read_read(ctx), c.verify);
        api().read_cleanup(ctx);
        EXPECT_EQ(signWithP12(fixture(c.file), logDir.file("signed.pdf")), c.sign);
    }
}

}  // namespace
