// PDF signing through libvantor.so as a host loads it, with a SoftHSM2
// token and the loopback TSA, over unsigned PDFs and PDFs signed before (by
// us and by `pdfsig -add-signature`, tests/tools/make_pdf_fixtures.py), with
// classic cross-reference tables and streams, encrypted with an empty user
// password. Every output is judged by independent tools: pdfsig ("Signature
// is Valid." for each signature, "Total document signed" for the last),
// qpdf --check, cmp of the earlier bytes for an incremental update, openssl
// cms -verify of the last /Contents over its two byte ranges, and a pdftoppm
// rendering of a visible signature's area.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

const char* const kToken = "vantor-pdf";
const char* const kPin = "pin-2718-Pd";

struct Job {
    std::string input;
    std::string output;  // "" leaves the option unset
    std::string image;
    std::string description;
    std::string tsa;
    std::string subFilter;
    std::string graphometric;
    std::string reason = "Contract approval";
    std::string name = "Quinn Qualified";
    std::string location = "Loopback";
    int page = 0, left = 0, bottom = 0, width = 0, height = 0;
    bool verifyCertificate = false;
};

// What pdfsig says of each signature, in its order.
struct PdfsigSignature {
    std::string field;
    bool valid = false;
    bool total = false;
    std::string subFilter;
    long long ranges[4] = {0, 0, 0, 0};  // "Signed Ranges: [a - b], [c - d]"
};

class PdfSignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        fixtures = new vt::TempDir();
        std::string out;
        made = vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_pdf_fixtures.py") + " " +
                           vt::shq(fixtures->path()) + " " + vt::shq(pki->dir()) + " 2>&1",
                       &out) == 0;
        // The encrypted input, and the images: a red square rendered by
        // pdftoppm as JPEG and as PNG.
        std::string red = fixtures->file("red.pdf");
        made = made &&
               vt::run("qpdf --encrypt '' owner 128 --use-aes=y -- " + vt::shq(fixtures->file("plain.pdf")) + " " +
                       vt::shq(fixtures->file("encrypted.pdf")) + " 2>&1", &out) == 0 &&
               // The same document with the trailer's /Encrypt key written
               // with an escape (ISO 32000-1 §7.3.5), which qpdf reads alike.
               // The trailer follows the cross-reference table, so no offset
               // moves.
               vt::run("/usr/bin/python3 -c " +
                           vt::shq("import sys\nd=open(sys.argv[1],'rb').read()\ni=d.rindex(b'/Encrypt')\n"
                                   "open(sys.argv[2],'wb').write(d[:i]+b'/#45ncr#79pt'+d[i+8:])") +
                           " " + vt::shq(fixtures->file("encrypted.pdf")) + " " +
                           vt::shq(fixtures->file("encrypted-escaped.pdf")) +
                           " && qpdf --check " + vt::shq(fixtures->file("encrypted-escaped.pdf")) + " 2>&1",
                       &out) == 0 &&
               // AES-256, with text strings in the catalog: one in
               // PDFDocEncoding, one in UTF-16BE (ISO 32000-1 §7.9.2.2).
               vt::run("/usr/bin/python3 -c " +
                           vt::shq("import pikepdf,sys\np=pikepdf.open(sys.argv[1])\n"
                                   "p.Root.Lang=pikepdf.String('en-US')\n"
                                   "p.Root.Note=pikepdf.String(b'\\xfe\\xff\\x00h\\x20\\xac')\np.save(sys.argv[2])") +
                           " " + vt::shq(fixtures->file("plain.pdf")) + " " + vt::shq(fixtures->file("texts.pdf")) +
                           " && qpdf --encrypt '' owner 256 -- " + vt::shq(fixtures->file("texts.pdf")) + " " +
                           vt::shq(fixtures->file("texts-aes256.pdf")) + " 2>&1",
                       &out) == 0 &&
               vt::run("/usr/bin/python3 -c " +
                           vt::shq("import pikepdf,sys\np=pikepdf.new()\np.add_blank_page(page_size=(40,40))\n"
                                   "p.pages[0].Contents=p.make_stream(b'1 0 0 rg 0 0 40 40 re f')\np.save(sys.argv[1])") +
                           " " + vt::shq(red) + " 2>&1", &out) == 0 &&
               vt::run("pdftoppm -r 144 -singlefile -jpeg " + vt::shq(red) + " " + vt::shq(fixtures->file("red")) +
                       " && pdftoppm -r 144 -singlefile -png " + vt::shq(red) + " " + vt::shq(fixtures->file("red")) +
                       " 2>&1", &out) == 0;
        if (!made) failure = out;
    }
    static void TearDownTestSuite() {
        delete fixtures;
        delete pki;
        fixtures = nullptr;
        pki = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(made) << failure;
        hsm = std::make_unique<vt::SoftHsm>();
        hsm->init(kToken, kPin);
        hsm->key(kToken, kPin, pki->key("qualified"), "signer", "01");
        hsm->cert(kToken, kPin, pki->certDer("qualified"), "signer", "01");
        log = dir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override { api().set_string(VANTOR_OPT_LOGFILE, ""); }

    static std::string fixture(const std::string& name) { return fixtures->file(name); }

    static void configure(SignContext* ctx, const Job& job) {
        auto str = [&](int option, const std::string& value) {
            if (!value.empty()) {
                ASSERT_EQ(0u, api().sign_set_string(ctx, option, value.c_str()));
            }
        };
        auto num = [&](int option, int value) { ASSERT_EQ(0u, api().sign_set_int(ctx, option, value)); };
        str(VANTOR_OPT_INPUTFILE, job.input);
        str(VANTOR_OPT_OUTPUTFILE, job.output);
        str(VANTOR_OPT_PKCS11, vt::softHsmModule());
        str(VANTOR_OPT_PIN, kPin);
        str(VANTOR_OPT_TSA_URL, job.tsa);
        str(VANTOR_OPT_PDF_SUBFILTER, job.subFilter);
        str(VANTOR_OPT_PDF_IMAGEPATH, job.image);
        str(ORBEL_OPT_PDF_DESCRIPTION, job.description);
        str(VANTOR_OPT_PDF_GRAPHOMETRIC_DATA, job.graphometric);
        str(VANTOR_OPT_PDF_GRAPHOMETRIC_DATA_VER, job.graphometric.empty() ? "" : "2.1");
        str(VANTOR_OPT_PDF_REASON, job.reason);
        str(VANTOR_OPT_PDF_NAME, job.name);
        str(VANTOR_OPT_LOCATION, job.location);
        num(VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        num(VANTOR_OPT_PDF_PAGE, job.page);
        num(VANTOR_OPT_PDF_LEFT, job.left);
        num(VANTOR_OPT_PDF_BOTTOM, job.bottom);
        num(VANTOR_OPT_PDF_WIDTH, job.width);
        num(VANTOR_OPT_PDF_HEIGHT, job.height);
        num(VANTOR_OPT_VERIFY_USER_CERTIFICATE, job.verifyCertificate);
    }

    static uint32_t sign(const Job& job) {
        SignContext* ctx = api().sign_init();
        configure(ctx, job);
        uint32_t code = api().sign_sign(ctx);
        EXPECT_EQ(0u, api().sign_cleanup(ctx));
        return code;
    }

    static std::vector<PdfsigSignature> pdfsig(const std::string& file) {
        std::string out;
        vt::run("pdfsig -nssdir " + vt::shq("sql:" + fixture("nss")) + " -no-ocsp " + vt::shq(file) + " 2>&1", &out);
        std::vector<PdfsigSignature> list;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Signature #", 0) == 0) list.emplace_back();
            if (list.empty()) continue;
            auto value = [&](const char* key) {
                size_t at = line.find(key);
                return at == std::string::npos ? std::string() : line.substr(at + std::strlen(key));
            };
            if (line.find("Signature Field Name: ") != std::string::npos) list.back().field = value("Field Name: ");
            if (line.find("Signature Type: ") != std::string::npos) list.back().subFilter = value("Signature Type: ");
            if (line.find("Signed Ranges: ") != std::string::npos) {
                long long* r = list.back().ranges;
                std::sscanf(value("Signed Ranges: ").c_str(), "[%lld - %lld], [%lld - %lld]", &r[0], &r[1], &r[2],
                            &r[3]);
            }
            if (line.find("Total document signed") != std::string::npos) list.back().total = true;
            // pdfsig lists an unsigned signature field too.
            if (line.find("The signature form field is not signed.") != std::string::npos) list.pop_back();
            if (line.find("Signature Validation: Signature is Valid.") != std::string::npos) list.back().valid = true;
        }
        return list;
    }

    // openssl cms -verify of the last signature of the file over its two
    // byte ranges as pdfsig reads them (not by a search of the file's
    // text): the signature is the hex string between them.
    static int opensslVerifyLast(const std::string& file, const std::string& work, std::string* log) {
        std::vector<PdfsigSignature> signatures = pdfsig(file);
        if (signatures.empty()) return -1;
        const long long* range = signatures.back().ranges;
        std::string data = vt::readFile(file);
        if (range[0] != 0 || range[1] + 2 > range[2] || static_cast<size_t>(range[3]) != data.size()) return -1;
        std::string hex = data.substr(range[1] + 1, range[2] - range[1] - 2);
        std::string der;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) der += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        vt::writeFile(work + "/sig.der", der);
        vt::writeFile(work + "/ranges.bin", data.substr(0, range[1]) + data.substr(range[2], range[3] - range[2]));
        return vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(work + "/sig.der") + " -content " +
                           vt::shq(work + "/ranges.bin") + " -CAfile " + vt::shq(pki->chainPem()) +
                           " -purpose any -out /dev/null 2>&1",
                       log);
    }

    // The catalog's strings as qpdf decrypts them: key=hex lines.
    static std::string catalogStrings(const std::string& file) {
        static const char* const kScript =
            "import pikepdf, sys\n"
            "with pikepdf.open(sys.argv[1]) as p:\n"
            "    for k, v in sorted(p.Root.items()):\n"
            "        if isinstance(v, pikepdf.String):\n"
            "            print(k, bytes(v).hex())\n";
        std::string out;
        EXPECT_EQ(0, vt::run("/usr/bin/python3 -c " + vt::shq(kScript) + " " + vt::shq(file) + " 2>&1", &out)) << out;
        return out;
    }

    // Our own verifier over the file: the status word of each signature.
    static std::vector<uint32_t> ourVerify(const std::string& file) {
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_PDF);
        VerifyResult result{};
        uint32_t code = api().verify_verify(ctx, &result);
        EXPECT_EQ(0u, code);
        std::vector<uint32_t> statuses;
        if (code == 0 && result.signerList)
            for (int32_t i = 0; i < result.signerList->count; ++i)
                statuses.push_back(result.signerList->records[i].status);
        api().verify_cleanup_result(&result);
        api().verify_cleanup(ctx);
        return statuses;
    }

    // The last signature's texts as qpdf decodes its text strings: the
    // field's /T, the /Reason, /Name and /Location, and the graphometric
    // data.
    static std::map<std::string, std::string> lastSignatureTexts(const std::string& file) {
        static const char* const kScript = R"(
import json, subprocess, sys
objects = json.loads(subprocess.run(['qpdf', '--json=1', '--json-key=objects', sys.argv[1]],
                                    capture_output=True, check=True).stdout)['objects']
ref = max((k for k, v in objects.items() if isinstance(v, dict) and v.get('/Type') == '/Sig'),
          key=lambda k: int(k.split()[0]))
sig = objects[ref]
field = next(v for v in objects.values() if isinstance(v, dict) and v.get('/V') == ref)
texts = {'T': field.get('/T'), 'Reason': sig.get('/Reason'), 'Name': sig.get('/Name'),
         'Location': sig.get('/Location'),
         'Graphometric': (sig.get('/Tesvo_Sign_Biometric_Data') or {}).get('/Encrypted_Graphometric_Data')}
for key, value in texts.items():
    if value is not None:
        sys.stdout.write(key + '=' + value + '\n')
)";
        std::string out;
        EXPECT_EQ(0, vt::run("/usr/bin/python3 -c " + vt::shq(kScript) + " " + vt::shq(file), &out)) << out;
        std::map<std::string, std::string> texts;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) texts[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return texts;
    }

    // Pixels of the field's area on page 1 (pdftoppm at 72 dpi): how many
    // are dark (text) and how many red (the image).
    static std::pair<int, int> inkInField(const std::string& file, const Job& job, double pageHeight,
                                          const std::string& work) {
        std::string base = work + "/area";
        std::string cmd = "pdftoppm -r 72 -singlefile -f 1 -l 1 -x " + std::to_string(job.left) + " -y " +
                          std::to_string(static_cast<int>(pageHeight) - job.bottom - job.height) + " -W " +
                          std::to_string(job.width) + " -H " + std::to_string(job.height) + " " + vt::shq(file) +
                          " " + vt::shq(base);
        if (vt::run(cmd + " 2>&1") != 0) return {-1, -1};
        std::string ppm = vt::readFile(base + ".ppm");
        // P6 header: magic, width, height, maxval, one whitespace.
        std::istringstream header(ppm);
        std::string magic;
        int w = 0, h = 0, max = 0;
        header >> magic >> w >> h >> max;
        size_t start = static_cast<size_t>(header.tellg()) + 1;
        int dark = 0, red = 0;
        for (size_t i = start; i + 2 < ppm.size(); i += 3) {
            int r = static_cast<unsigned char>(ppm[i]), g = static_cast<unsigned char>(ppm[i + 1]),
                b = static_cast<unsigned char>(ppm[i + 2]);
            if (r > 180 && g < 90 && b < 90) ++red;
            else if (r < 100 && g < 100 && b < 100) ++dark;
        }
        return {dark, red};
    }

    // The independent checks on one output, signed from input; field ""
    // expects the first free "SignatureN".
    void checkOutput(const std::string& input, const std::string& output, const std::string& field,
                     const std::string& subFilter) {
        std::vector<PdfsigSignature> before = pdfsig(input);
        std::vector<PdfsigSignature> after = pdfsig(output);
        ASSERT_EQ(before.size() + 1, after.size());
        for (size_t i = 0; i < after.size(); ++i) {
            SCOPED_TRACE("signature " + std::to_string(i + 1));
            EXPECT_TRUE(after[i].valid);
            EXPECT_EQ(i + 1 == after.size(), after[i].total);
        }
        if (field.empty()) {
            // The first "SignatureN" that no earlier signature's field uses.
            std::string expected;
            for (int n = 1; expected.empty(); ++n) {
                expected = "Signature" + std::to_string(n);
                for (const PdfsigSignature& s : before)
                    if (s.field == expected) expected.clear();
            }
            EXPECT_EQ(expected, after.back().field);
        } else {
            EXPECT_EQ(field, after.back().field);
        }
        EXPECT_EQ(subFilter, after.back().subFilter);
        std::string out;
        EXPECT_EQ(0, vt::run("qpdf --check " + vt::shq(output) + " 2>&1", &out)) << out;
        EXPECT_EQ(catalogStrings(input), catalogStrings(output));
        if (!before.empty()) {
            // An incremental update: every earlier byte unchanged.
            size_t size = vt::readFile(input).size();
            EXPECT_EQ(0, vt::run("cmp -n " + std::to_string(size) + " " + vt::shq(input) + " " + vt::shq(output) +
                                 " 2>&1", &out)) << out;
        }
        EXPECT_EQ(0, opensslVerifyLast(output, dir.path(), &out)) << out;
        std::vector<uint32_t> ours = ourVerify(output);
        ASSERT_EQ(after.size(), ours.size());
        for (uint32_t status : ours) EXPECT_TRUE(status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
    }

    void runRows(const std::vector<struct Row>& rows);

    static vt::TestPki* pki;
    static vt::TempDir* fixtures;
    static bool made;
    static std::string failure;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
    std::string log;
};
vt::TestPki* PdfSignTest::pki = nullptr;
vt::TempDir* PdfSignTest::fixtures = nullptr;
bool PdfSignTest::made = false;
std::string PdfSignTest::failure;

// One row of the signing table.
struct Row {
    const char* name;
    const char* input;  // fixture name
    bool visible;
    const char* image;  // fixture name, "missing" or ""
    bool timeStamp;
    bool cades;
};

// Each input signed once as the row says, then once more invisibly on the
// result; both outputs pass every independent check. The fixture pages are
// 200 x 200.
void PdfSignTest::runRows(const std::vector<Row>& rows) {
    auto tsa = pki->startTsa();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Job job;
        job.input = fixture(row.input);
        job.output = dir.file("first" + std::to_string(n) + ".pdf");
        const std::string image = row.image;
        if (row.visible) {
            job.left = 10, job.bottom = 20, job.width = 180, job.height = 60;
            job.description = "Signed for the test";
            if (!image.empty()) job.image = image == "missing" ? dir.file("missing.jpg") : fixture(image);
        }
        if (row.timeStamp) job.tsa = tsa->url();
        if (row.cades) job.subFilter = "ETSI.CAdES.detached";
        ASSERT_EQ(0u, sign(job)) << vt::readFile(log);
        checkOutput(job.input, job.output, "", row.cades ? "ETSI.CAdES.detached" : "adbe.pkcs7.detached");
        if (row.visible) {
            auto [dark, red] = inkInField(job.output, job, 200, dir.path());
            if (image == "missing") {
                // The appearance failed: the field has none, nothing is drawn.
                EXPECT_EQ(0, dark);
                EXPECT_EQ(0, red);
                EXPECT_NE(std::string::npos, vt::readFile(log).find("SetAppearance error: "));
            } else {
                EXPECT_GT(dark, 20) << "text drawn";
                EXPECT_GT(red, 500) << "image drawn";
            }
        }

        // A further, invisible signature on the result.
        Job again;
        again.input = job.output;
        again.output = dir.file("second" + std::to_string(n++) + ".pdf");
        ASSERT_EQ(0u, sign(again)) << vt::readFile(log);
        checkOutput(again.input, again.output, "", "adbe.pkcs7.detached");
    }
}

TEST_F(PdfSignTest, UnsignedInputs) {
    runRows({
        {"invisible", "plain.pdf", false, "", false, false},
        {"visible JPEG, time stamp", "plain.pdf", true, "red.jpg", true, false},
        {"visible PNG, CAdES", "plain.pdf", true, "red.png", false, true},
        {"visible, image missing", "plain.pdf", true, "missing", false, false},
        {"cross-reference stream", "xref-plain.pdf", false, "", false, false},
    });
}

TEST_F(PdfSignTest, InputsSignedByPdfsig) {
    runRows({
        {"one signature, visible PNG", "one.pdf", true, "red.png", false, false},
        {"two signatures, invisible, time stamp", "two.pdf", false, "", true, false},
        {"cross-reference stream", "xref-one.pdf", true, "red.jpg", false, true},
        {"indirect /Fields", "indirect.pdf", true, "red.jpg", false, false},
        {"an unsigned field beside the signed one", "unsigned-plus.pdf", false, "", false, false},
    });
}

TEST_F(PdfSignTest, EncryptedInput) {
    runRows({{"AES-128, empty user password, visible JPEG", "encrypted.pdf", true, "red.jpg", false, false},
             {"AES-128, the /Encrypt key written with escapes", "encrypted-escaped.pdf", false, "", false, false},
             {"RC4, signed by pdfsig", "rc4.pdf", false, "", false, false},
             {"AES-256, signed by pdfsig, visible JPEG", "aes256.pdf", true, "red.jpg", false, false},
             {"AES-256, text strings in the catalog", "texts-aes256.pdf", false, "", false, false}});
}

// PDFs are parsed and written by the helper program alone: signing plain
// and encrypted documents and verifying the results loads neither PoDoFo
// nor the OpenSSL it decrypts with into the host, and libvantor.so does not
// link them.
TEST_F(PdfSignTest, HostNeverLoadsPoDoFo) {
    for (const char* input : {"plain.pdf", "encrypted.pdf"}) {
        SCOPED_TRACE(input);
        Job job;
        job.input = fixture(input);
        job.output = dir.file(std::string("host-") + input);
        ASSERT_EQ(0u, sign(job));
        EXPECT_EQ(1u, ourVerify(job.output).size());
    }
    const std::string maps = vt::readFile("/proc/self/maps");
    EXPECT_EQ(std::string::npos, maps.find("libpodofo"));
    std::string out;
    ASSERT_EQ(0, vt::run("ldd " + vt::shq(VANTOR_SO_PATH) + " 2>&1", &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("podofo")) << out;
    EXPECT_EQ(std::string::npos, out.find("libcrypto")) << out;
}

// Visible fields requested at one place stack downwards, one step of 85
// units per signed field in the column: 700, 615, 530 on a 600 x 800 page
// (pdfsig's own field is invisible and never moves them).
TEST_F(PdfSignTest, StackedFields) {
    std::string out;
    std::string page = dir.file("tall.pdf");
    ASSERT_EQ(0, vt::run("/usr/bin/python3 -c " +
                             vt::shq("import pikepdf,sys\np=pikepdf.new()\np.add_blank_page(page_size=(600,800))\n"
                                     "p.save(sys.argv[1])") + " " + vt::shq(page) + " 2>&1", &out)) << out;
    std::string input = page;
    for (int i = 0; i < 3; ++i) {
        Job job;
        job.input = input;
        job.output = dir.file("stack" + std::to_string(i) + ".pdf");
        job.left = 50, job.bottom = 700, job.width = 200, job.height = 60;
        job.description = "Stacked";
        ASSERT_EQ(0u, sign(job));
        checkOutput(job.input, job.output, "Signature" + std::to_string(i + 1), "adbe.pkcs7.detached");
        std::string data = vt::readFile(job.output);
        std::string rect = "/Rect[ 50 " + std::to_string(700 - 85 * i) + " 250 " + std::to_string(760 - 85 * i) + "]";
        EXPECT_NE(std::string::npos, data.rfind(rect)) << rect;
        input = job.output;
    }
}

// Without an output name the PDF goes to "<input>.pdf", computed per call:
// the same context signs a second input into its own file. Graphometric
// data is stored as given in the signature dictionary and logged by its
// length only; an invisible signature goes on the first page and drops it.
TEST_F(PdfSignTest, DerivedNameAndGraphometricData) {
    std::string a = dir.file("a.pdf"), b = dir.file("b.pdf");
    vt::writeFile(a, vt::readFile(fixture("plain.pdf")));
    vt::writeFile(b, vt::readFile(fixture("plain.pdf")));
    const std::string data = "GRAPHOMETRIC-7f3a9c";
    Job job;
    job.input = a;
    job.left = 10, job.bottom = 20, job.width = 180, job.height = 60;
    job.description = "with data";
    job.graphometric = data;
    SignContext* ctx = api().sign_init();
    configure(ctx, job);
    ASSERT_EQ(0u, api().sign_sign(ctx));
    ASSERT_EQ(0u, api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, b.c_str()));
    ASSERT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_PDF_WIDTH, 0));
    ASSERT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_PDF_HEIGHT, 0));
    ASSERT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_PDF_LEFT, 0));
    ASSERT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_PDF_BOTTOM, 0));
    ASSERT_EQ(0u, api().sign_set_string(ctx, ORBEL_OPT_PDF_DESCRIPTION, ""));
    ASSERT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_PDF_PAGE, 5));
    ASSERT_EQ(0u, api().sign_sign(ctx));
    EXPECT_EQ(0u, api().sign_cleanup(ctx));

    checkOutput(a, a + ".pdf", "Signature1", "adbe.pkcs7.detached");
    checkOutput(b, b + ".pdf", "Signature1", "adbe.pkcs7.detached");
    std::string signedA = vt::readFile(a + ".pdf");
    EXPECT_NE(std::string::npos,
              signedA.find("/Tesvo_Sign_Biometric_Data<</Encrypted_Graphometric_Data(" + data + ")/Version(2.1)>>"))
        << signedA.substr(signedA.find("Tesvo") - 100, 300);
    EXPECT_EQ(std::string::npos, vt::readFile(b + ".pdf").find("Tesvo_Sign_Biometric_Data"));
    std::string logged = vt::readFile(log);
    EXPECT_EQ(std::string::npos, logged.find(data));
    EXPECT_NE(std::string::npos, logged.find(std::to_string(data.size()) + " bytes"));
}

// Refusals: each with its code, and no output file (nor a temporary one).
TEST_F(PdfSignTest, Refusals) {
    std::string garbage = dir.file("garbage.pdf");
    vt::writeFile(garbage, "%PDF-1.4\nthis is no PDF\n");
    std::string earlier = dir.file("earlier.pdf");
    struct Case {
        const char* name;
        Job job;
        uint32_t expected;
    };
    auto job = [&](const std::string& input, auto change) {
        Job j;
        j.input = input;
        j.output = dir.file("out.pdf");
        change(j);
        return j;
    };
    const Case cases[] = {
        {"not a PDF", job(garbage, [](Job&) {}), VANTOR_ERROR_INVALID_FILE},
        {"page outside the document", job(fixture("plain.pdf"), [](Job& j) {
             j.page = 7, j.left = 10, j.bottom = 10, j.width = 50, j.height = 50;
         }), VANTOR_ERROR_GENERIC},
        {"certificate check without CA store", job(fixture("one.pdf"), [](Job& j) { j.verifyCertificate = true; }),
         VANTOR_ERROR_ISSUER_NOT_FOUND},
        {"output directory missing", job(fixture("plain.pdf"), [&](Job& j) { j.output = dir.file("no/out.pdf"); }),
         VANTOR_ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, sign(c.job));
        std::vector<std::string> names = vt::listDir(dir.path());
        for (const std::string& name : names) EXPECT_TRUE(name == "garbage.pdf" || name == "vantor.log") << name;
    }
    EXPECT_NE(std::string::npos, vt::readFile(log).find("the signer certificate's issuer is not in the CA store"));
}

// Caller texts are written where the caller put them and the signature
// where the writer put its placeholders: a text holding "/ByteRange",
// "/Contents", "<>", the placeholders' own text or a run of 20,000 zeros
// neither refuses the signing nor moves the signature. Each row signs an
// unsigned PDF (written whole), then signs the result (an incremental
// update); pdfsig, qpdf, openssl and our verifier accept both, and the texts
// read back unchanged.
TEST_F(PdfSignTest, CallerTextNeverMovesThePlaceholders) {
    const std::string zeros(20000, '0');
    const std::string placeholders = "/ByteRange[ 0 1234567890 1234567890 1234567890]/Contents<" + zeros + ">";
    struct Case {
        const char* name;
        std::string reason, signer, location, description, graphometric;
    };
    const Case cases[] = {
        {"a reason naming /ByteRange", "see /ByteRange", "Quinn Qualified", "Loopback", "", ""},
        {"/Contents and <> in every text", "/Contents <>", "<>", "/ByteRange[ 0 1 2 3]", "<> /Contents<00>", ""},
        {"20,000 zeros of graphometric data", "Approval", "Quinn", "Loopback", "", zeros},
        {"the placeholders' own text as graphometric data", "Approval", "Quinn", "Loopback", "", placeholders},
        {"the placeholders' own text in every text", placeholders, placeholders, placeholders, placeholders,
         placeholders},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input = fixture("plain.pdf");
        for (int left : {10, 15}) {
            Job job;
            job.input = input;
            job.output = dir.file("text" + std::to_string(n++) + ".pdf");
            job.left = left, job.bottom = 20, job.width = 180, job.height = 60;
            job.reason = c.reason, job.name = c.signer, job.location = c.location;
            job.description = c.description, job.graphometric = c.graphometric;
            ASSERT_EQ(0u, sign(job)) << vt::readFile(log);
            checkOutput(job.input, job.output, "", "adbe.pkcs7.detached");
            // The context keeps 259 characters of a text option.
            std::map<std::string, std::string> texts = lastSignatureTexts(job.output);
            EXPECT_EQ(c.reason.substr(0, 259), texts["Reason"]);
            EXPECT_EQ(c.signer.substr(0, 259), texts["Name"]);
            EXPECT_EQ(c.location.substr(0, 259), texts["Location"]);
            EXPECT_EQ(c.graphometric, texts["Graphometric"]);
            input = job.output;
        }
    }
}

// Option texts are UTF-8. /Reason, /Name and /Location are PDF text strings
// (PDFDocEncoding where it has every character, else UTF-16BE), which qpdf
// decodes to the caller's characters; the appearance is drawn in
// WinAnsiEncoding, whose text pdftotext reads back, a character that
// encoding lacks ("ő") drawn as "?" with a log line. pdfsig reads the
// field name and checks the signature. Also for an encrypted input, whose
// strings are encrypted.
TEST_F(PdfSignTest, AccentedTexts) {
    for (const char* input : {"plain.pdf", "encrypted.pdf"}) {
        SCOPED_TRACE(input);
        Job job;
        job.input = fixture(input);
        job.output = dir.file(std::string("accented-") + input);
        job.left = 10, job.bottom = 20, job.width = 180, job.height = 60;
        job.reason = "Approvazione \xC3\xA0\xC3\xA8";                  // "àè"
        job.name = "Zolt\xC3\xA1n Cseg\xC3\xB6ldi";                    // "Zoltán Csegöldi"
        job.location = "Gy\xC5\x91r";                                  // "Győr"
        job.description = "Firmato \xC3\xA0\xC3\xA8 \xE2\x82\xAC 5";   // "Firmato àè € 5"
        ASSERT_EQ(0u, sign(job)) << vt::readFile(log);
        checkOutput(job.input, job.output, "Signature1", "adbe.pkcs7.detached");
        std::map<std::string, std::string> texts = lastSignatureTexts(job.output);
        EXPECT_EQ(job.reason, texts["Reason"]);
        EXPECT_EQ(job.name, texts["Name"]);
        EXPECT_EQ(job.location, texts["Location"]);
        EXPECT_EQ("Signature1", texts["T"]);

        std::string shown;
        ASSERT_EQ(0, vt::run("pdftotext -layout " + vt::shq(job.output) + " - 2>&1", &shown)) << shown;
        for (const std::string& line : {job.description, "Signed by: " + job.name, "Reason: " + job.reason,
                                        std::string("Location: Gy?r")})
            EXPECT_NE(std::string::npos, shown.find(line)) << line << "\n" << shown;
        EXPECT_NE(std::string::npos, vt::readFile(log).find("have no WinAnsiEncoding code: drawn as \"?\""));
    }
}

// A visible field stacked below the signed fields of its column stays inside
// the page's box (the crop box, else the media box): where the next step
// would leave it, the signing is refused with its code and a log line, and
// no file is written. Fields 50 high at bottom 100 stack to 15 and then -70.
TEST_F(PdfSignTest, StackedFieldStaysOnItsPage) {
    struct Case {
        const char* name;
        const char* boxes;  // pikepdf statements on page p
        uint32_t third;
    };
    const Case cases[] = {
        {"media box from 0", "", VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE},
        {"media box from -100", "p.MediaBox = [0, -100, 200, 200]\n", 0},
        {"crop box from 0 inside that media box", "p.MediaBox = [0, -100, 200, 200]\np.CropBox = [0, 0, 200, 200]\n",
         VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        std::string input = dir.file("page" + std::to_string(n) + ".pdf");
        const std::string script = "import pikepdf,sys\npdf=pikepdf.new()\npdf.add_blank_page(page_size=(200,200))\n"
                                   "p=pdf.pages[0]\n" + std::string(c.boxes) + "pdf.save(sys.argv[1])";
        ASSERT_EQ(0, vt::run("/usr/bin/python3 -c " + vt::shq(script) + " " + vt::shq(input) + " 2>&1", &out)) << out;
        for (int i = 0; i < 3; ++i) {
            Job job;
            job.input = input;
            job.output = dir.file("stacked" + std::to_string(n) + "-" + std::to_string(i) + ".pdf");
            job.left = 10, job.bottom = 100, job.width = 100, job.height = 50;
            job.description = "Stacked";
            uint32_t expected = i < 2 ? 0 : c.third;
            ASSERT_EQ(expected, sign(job)) << vt::readFile(log);
            if (expected != 0) {
                EXPECT_FALSE(vt::fileExists(job.output));
                EXPECT_NE(std::string::npos, vt::readFile(log).find("would stand at bottom -70, below page 1's box"));
                for (const std::string& name : vt::listDir(dir.path()))
                    EXPECT_EQ(std::string::npos, name.find(".vantor-"));
            } else {
                checkOutput(job.input, job.output, "", "adbe.pkcs7.detached");
            }
            input = job.output;
        }
        ++n;
    }
}

}  // namespace
