// A reason for every failure, through libvantor.so as a host loads it: each
// refusal returns its code, writes exactly one error line that says in words
// what was wrong, and the report's errorMessage carries the same words beside
// the code; a signature found not valid for a reason its status word cannot
// carry says it the same way beside its verdict. Inputs are made by openssl,
// qpdf, the library itself and tests/tools (make_hostile_pdfs.py,
// make_countersig.py, make_tsd.py, make_m7m.py, tsa_server.py).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "support/xml_doc.h"
#include "vantor.h"

namespace {

using vt::api;

const char* const kToken = "vantor-reasons";
const char* const kPin = "pin-2468-Rs";

// One line of the log without its time stamp: "level, code, tag, message".
struct LogLine {
    int level = 0;
    std::string code, tag, message;
};

LogLine parseLine(const std::string& line) {
    LogLine l;
    std::string rest = line.substr(line.find("], ") + 3);
    std::vector<std::string> fields;
    for (int i = 0; i < 3; ++i) {
        size_t comma = rest.find(", ");
        fields.push_back(rest.substr(0, comma));
        rest = comma == std::string::npos ? "" : rest.substr(comma + 2);
    }
    l.level = std::stoi(fields[0]);
    l.code = fields[1];
    l.tag = fields[2];
    l.message = rest;
    return l;
}

std::string hexCode(uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", code);
    return buffer;
}

// The texts of every element of that name in the report, in order.
std::vector<std::string> elements(const std::string& report, const std::string& name) {
    std::vector<std::string> out;
    std::regex pattern("<" + name + ">([^<]*)</" + name + ">");
    for (std::sregex_iterator it(report.begin(), report.end(), pattern), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The calling thread without the capabilities that let root read a file
// whatever its mode (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) while this lives,
// so that a file of mode 000 cannot be read by it, as by any other user.
// capset(2) changes the calling thread only, the one the library's call
// runs on; the capabilities stay permitted and come back at the end.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutReadOverride() {
        if (m_lowered) ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_lowered = false;
};

// A file this thread cannot open for reading (a file of mode 000, read
// without the capabilities above).
bool unreadable(const std::string& path) {
    WithoutReadOverride lowered;
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

class FailureReasons : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        hsm = std::make_unique<vt::SoftHsm>();
        hsm->init(kToken, kPin);
        hsm->key(kToken, kPin, pki->key("qualified"), "signer", "01");
        hsm->cert(kToken, kPin, pki->certDer("qualified"), "signer", "01");
        log = dir.file("vantor.log");
    }

    std::string file(const std::string& name, const std::string& data) {
        vt::writeFile(dir.file(name), data);
        return dir.file(name);
    }

    // An envelope signed by openssl over "content", attached or detached.
    std::string opensslEnvelope(const std::string& name, bool attached) {
        const std::string content = file("content.txt", "content");
        const std::string out = dir.file(name);
        EXPECT_EQ(vt::run("openssl cms -sign -binary -outform DER -in " + vt::shq(content) + " -signer " +
                          vt::shq(pki->cert("qualified")) + " -inkey " + vt::shq(pki->key("qualified")) +
                          (attached ? " -nodetach" : "") + " -out " + vt::shq(out)),
                  0);
        return out;
    }

    // Runs one call with the log at debug level; the error lines it wrote.
    std::vector<LogLine> errorLinesOf(const std::function<void()>& call) {
        vt::writeFile(log, "");
        {
            vt::DebugLog debug(log);
            call();
        }
        std::vector<LogLine> errors;
        for (const std::string& line : vt::readLines(log)) {
            LogLine l = parseLine(line);
            if (l.level == 1) errors.push_back(l);
        }
        return errors;
    }

    // One verification that fails: its input, the code (0: any but 0), the
    // words its one error line begins with (which the report repeats), and
    // the number of error forms in the report.
    struct VerifyRow {
        const char* name;
        std::string input;
        int type;
        uint32_t code;
        std::string words;
        size_t forms;
    };

    // The error line of each row.
    std::vector<LogLine> expectVerificationReasons(const std::vector<VerifyRow>& rows) {
        const std::string reportFile = dir.file("report.xml");
        std::vector<LogLine> lines;
        for (const VerifyRow& row : rows) {
            SCOPED_TRACE(std::string(row.name) + ": " + row.input);
            std::unique_ptr<vt::SoVerification> v;
            auto errors = errorLinesOf([&] { v.reset(new vt::SoVerification(row.input, row.type, "", reportFile)); });
            const uint32_t code = row.code ? row.code : v->code;
            EXPECT_NE(v->code, 0u);
            EXPECT_EQ(v->code, code);
            api().verify_cleanup_result(&v->result);
            if (errors.size() != 1u) {
                ADD_FAILURE() << errors.size() << " error lines: " << vt::readFile(log);
                continue;
            }
            lines.push_back(errors[0]);
            EXPECT_EQ(errors[0].code, hexCode(code));
            EXPECT_EQ(errors[0].message.find(row.words), 0u) << errors[0].message;
            // Each error form of the report (none for a type that has no
            // element, nor without an input file) is the code, then the
            // line's words.
            const std::vector<std::string> messages = elements(v->report, "errorMessage");
            EXPECT_EQ(messages.size(), row.forms) << v->report;
            for (std::string message : messages) {
                for (char& c : message) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                std::string expected = "error n: 0x" + hexCode(code) + ": " + errors[0].message;
                for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                EXPECT_EQ(message, expected);
            }
        }
        return lines;
    }

    // One signing by the token or a PKCS#12 file, with further options by
    // number.
    struct Job {
        std::string input, output, module, pin, alias, p12, p12Password;
        std::map<int, std::string> texts = {};
        std::map<int, int> numbers = {};
    };
    Job tokenJob(const std::string& input, const std::string& output) {
        return Job{input, output, vt::softHsmModule(), kPin, "", "", ""};
    }
    uint32_t sign(const Job& job) {
        SignContext* ctx = api().sign_init();
        auto set = [&](int option, const std::string& value) {
            if (!value.empty()) {
                EXPECT_EQ(api().sign_set_string(ctx, option, value.c_str()), 0u);
            }
        };
        set(VANTOR_OPT_INPUTFILE, job.input);
        set(VANTOR_OPT_OUTPUTFILE, job.output);
        set(VANTOR_OPT_PKCS11, job.module);
        set(VANTOR_OPT_PIN, job.pin);
        set(VANTOR_OPT_ALIAS, job.alias);
        set(70, job.p12);
        set(71, job.p12Password);
        for (const auto& t : job.texts) set(t.first, t.second);
        EXPECT_EQ(api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_AUTO), 0u);
        for (const auto& n : job.numbers) EXPECT_EQ(api().sign_set_int(ctx, n.first, n.second), 0u);
        uint32_t rc = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return rc;
    }

    // A signing that fails: its code, exactly one error line, whose words
    // begin with words, and no output written.
    struct SignRow {
        const char* name;
        Job job;
        uint32_t code;
        std::string words;
    };
    void expectSigningReasons(const std::vector<SignRow>& rows) {
        for (const SignRow& row : rows) {
            expectCallReasons({{row.name, [&] { return sign(row.job); }, row.code, row.words}});
            EXPECT_FALSE(vt::fileExists(row.job.output)) << row.name;
        }
    }

    // Any other call that fails: its code and exactly one error line, whose
    // words begin with words.
    struct Call {
        const char* name;
        std::function<uint32_t()> run;
        uint32_t code;
        std::string words;
    };
    void expectCallReasons(const std::vector<Call>& calls) {
        for (const Call& call : calls) {
            SCOPED_TRACE(call.name);
            uint32_t rc = 0;
            auto errors = errorLinesOf([&] { rc = call.run(); });
            EXPECT_EQ(rc, call.code);
            ASSERT_EQ(errors.size(), 1u) << vt::readFile(log);
            EXPECT_EQ(errors[0].code, hexCode(call.code));
            EXPECT_EQ(errors[0].message.find(call.words), 0u) << errors[0].message;
        }
    }

    // Extraction of input to output ("": none set).
    static uint32_t extract(const std::string& input, const std::string& output) {
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        if (!output.empty()) api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        uint32_t rc = api().read_read(ctx);
        api().read_cleanup(ctx);
        return rc;
    }

    static vt::TestPki* pki;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
    std::string log;
};

vt::TestPki* FailureReasons::pki = nullptr;

TEST_F(FailureReasons, VerificationAndExtraction) {
    const std::string signedFile = opensslEnvelope("signed.p7m", true);
    const std::string whole = vt::readFile(signedFile);
    const std::string truncated = file("truncated.p7m", whole.substr(0, whole.size() / 2));
    const std::string detached = opensslEnvelope("detached.p7m", false);
    const std::string certsOnly = dir.file("certs.p7m");
    ASSERT_EQ(vt::run("openssl crl2pkcs7 -nocrl -outform DER -certfile " + vt::shq(pki->cert("qualified")) +
                      " -out " + vt::shq(certsOnly)),
              0);
    const std::string notSigned = file("letter.p7m", "this is not a signed document\n");
    const std::string garbage(300, 'G');
    const std::string longName = dir.file(std::string(300, 'n') + ".p7m");

    expectVerificationReasons({
        {"not a signature", notSigned, VANTOR_FILETYPE_AUTO, VANTOR_ERROR_INVALID_FILE,
         notSigned + ": not a CMS SignedData (a DER SEQUENCE with a long-form length expected at offset 0)", 1},
        {"truncated DER", truncated, VANTOR_FILETYPE_AUTO, VANTOR_ERROR_INVALID_FILE,
         truncated + ": not a CMS SignedData (malformed or truncated DER)", 1},
        {"no SignerInfo", certsOnly, VANTOR_FILETYPE_AUTO, VANTOR_ERROR_INVALID_FILE,
         certsOnly + ": a CMS SignedData without any SignerInfo", 1},
        {"detached without its content", detached, VANTOR_FILETYPE_AUTO, VANTOR_ERROR_DETACHED_PKCS7,
         detached + ": a detached signature, and no file of the signed content is set", 1},
        {".tsr that is not one", file("reply.tsr", garbage), VANTOR_FILETYPE_AUTO, VANTOR_ERROR_GENERIC,
         dir.file("reply.tsr") + ": not an RFC 3161 TimeStampResp", 1},
        {".tst that is not one", file("token.tst", garbage), VANTOR_FILETYPE_AUTO, VANTOR_ERROR_GENERIC,
         dir.file("token.tst") + ": not an RFC 3161 TimeStampToken", 1},
        {".tsd that is not one", file("data.tsd", garbage), VANTOR_FILETYPE_AUTO, VANTOR_ERROR_GENERIC,
         dir.file("data.tsd") + ": not an RFC 5544 TimeStampedData", 2},
        {".m7m that is not MIME", file("mail.m7m", garbage), VANTOR_FILETYPE_AUTO, 0xFFFFFFFFu,
         dir.file("mail.m7m") + ": not an S/MIME message of two parts", 2},
    });

    // A value that does not fit its field, and extraction.
    expectCallReasons({
        {"path longer than its field",
         [&] {
             VerifyContext* ctx = api().verify_init();
             uint32_t rc = api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, longName.c_str());
             api().verify_cleanup(ctx);
             return rc;
         },
         VANTOR_ERROR_GENERIC, "VANTOR_OPT_INPUTFILE: value of " + std::to_string(longName.size()) +
                                   " characters refused, the field holds 259"},
        {"configuration file missing",
         [&] { return api().set_string(VANTOR_OPT_CONFIG_FILE, dir.file("missing.conf").c_str()); }, 2u,
         dir.file("missing.conf") + ": properties file cannot be read (No such file or directory)"},
        {"extraction of no envelope", [&] { return extract(notSigned, dir.file("out.txt")); },
         VANTOR_ERROR_INVALID_FILE, notSigned + ": not a CMS SignedData (a DER SEQUENCE"},
        {"extraction of a type without content", [&] { return extract(dir.file("reply.tsr"), ""); },
         VANTOR_ERROR_INVALID_FILE, dir.file("reply.tsr") + ": file type 4 has no signed content to extract"},
        {"extraction into a missing directory", [&] { return extract(signedFile, dir.file("nodir/out.txt")); },
         VANTOR_ERROR_FILE_NOT_FOUND, "output " + dir.file("nodir/out.txt") + ": cannot be written (No such file"},
    });
}

TEST_F(FailureReasons, Signing) {
    const std::string input = file("in.txt", "content");
    const std::string notSigned = file("letter.p7m", "this is not a signed document\n");

    auto token = [&](const std::function<void(Job&)>& change) {
        Job j = tokenJob(input, dir.file("out.p7m"));
        change(j);
        return j;
    };
    expectSigningReasons({
        {"wrong PIN", token([](Job& j) { j.pin = "wrong-pin"; }), static_cast<uint32_t>(CKR_PIN_INCORRECT),
         std::string("PKCS#11 module ") + vt::softHsmModule() + ": login refused: CKR_PIN_INCORRECT"},
        {"alias not on the token", token([](Job& j) { j.alias = "nobody"; }), VANTOR_ERROR_CERT_NOT_FOUND,
         "no certificate labelled \"nobody\" on the token"},
        {"module cannot be loaded", token([](Job& j) { j.module = "/nonexistent/libp11.so"; }),
         VANTOR_ERROR_FILE_NOT_FOUND, "PKCS#11 module cannot be loaded: /nonexistent/libp11.so"},
        {"no signer configured", token([](Job& j) { j.module = ""; }), VANTOR_ERROR_INVALID_SIGOPT,
         "no signer configured: set a PKCS#12 file (option 70)"},
        {"missing input", token([&](Job& j) { j.input = dir.file("missing.txt"); }), VANTOR_ERROR_FILE_NOT_FOUND,
         dir.file("missing.txt") + ": cannot be read"},
        {"no input file", token([](Job& j) { j.input = ""; }), VANTOR_ERROR_INVALID_FILE,
         "no input file set (option 7)"},
        {"parallel signature on no envelope", token([&](Job& j) { j.input = notSigned; }), VANTOR_ERROR_INVALID_FILE,
         "the input to add a signature to is not a CMS SignedData (a DER SEQUENCE"},
        {"output directory missing", token([&](Job& j) { j.output = dir.file("nodir/out.p7m"); }),
         VANTOR_ERROR_FILE_NOT_FOUND, "output " + dir.file("nodir/out.p7m") + ": cannot be written"},
        {"PKCS#12 wrong password",
         token([&](Job& j) {
             j.module = "";
             j.p12 = pki->p12("qualified", true);
             j.p12Password = "not-the-password";
         }),
         VANTOR_ERROR_GENERIC, "PKCS#12 integrity check failed: wrong password or damaged file"},
    });

    // The certificate listing fails the same way.
    uint32_t rc = 0;
    auto errors = errorLinesOf([&] {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_PKCS11, "/nonexistent/libp11.so");
        CertList list{};
        rc = api().sign_getcertificates(ctx, &list);
        api().sign_freecertificates(&list);
        api().sign_cleanup(ctx);
    });
    EXPECT_EQ(rc, VANTOR_ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(errors.size(), 1u) << vt::readFile(log);
    EXPECT_EQ(errors[0].message.find("PKCS#11 module cannot be loaded: /nonexistent/libp11.so"), 0u)
        << errors[0].message;
}

}  // namespace

namespace {

// PDF and XML documents: a file that is not one, one without what the
// operation needs, and PDFs that end the helper program that reads them
// (tests/tools/make_hostile_pdfs.py); verification, extraction and signing.
TEST_F(FailureReasons, PdfAndXml) {
    const std::string text = "this is a letter, not a document of that type\n";
    const std::string notPdf = file("letter.pdf", text), emptyPdf = file("empty.pdf", "");
    const std::string notXml = file("letter.xml", text);
    const std::string unsignedXml = file("plain.xml", "<?xml version=\"1.0\"?><doc><p>content</p></doc>");
    const std::string noForm = dir.file("no-form.pdf");
    ASSERT_EQ(vt::run("qpdf --empty " + vt::shq(noForm)), 0);
    const std::string hostile = dir.file("hostile");
    std::string made;
    ASSERT_EQ(vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_hostile_pdfs.py") + " " +
                          vt::shq(hostile) + " 2>&1",
                      &made),
              0)
        << made;

    std::vector<VerifyRow> rows = {
        {"not a PDF", notPdf, VANTOR_FILETYPE_AUTO, 0xFFFFFFFFu, notPdf + ": not a PDF document", 1},
        {"empty PDF", emptyPdf, VANTOR_FILETYPE_AUTO, 0xFFFFFFFFu, emptyPdf + ": not a PDF document", 1},
        {"missing PDF", dir.file("missing.pdf"), VANTOR_FILETYPE_AUTO, VANTOR_ERROR_FILE_NOT_FOUND,
         dir.file("missing.pdf") + ": cannot be read", 1},
        {"not XML", notXml, VANTOR_FILETYPE_AUTO, VANTOR_ERROR_INVALID_FILE,
         notXml + ": not a well-formed XML document", 1},
        {"XML without a signature", unsignedXml, VANTOR_FILETYPE_AUTO, VANTOR_ERROR_INVALID_FILE,
         unsignedXml + ": an XML document without any XML Signature (no ds:Signature element)", 1},
        {"missing XML", dir.file("missing.xml"), VANTOR_FILETYPE_AUTO, VANTOR_ERROR_INVALID_FILE,
         dir.file("missing.xml") + ": cannot be read", 1},
    };
    expectVerificationReasons(rows);

    // Every hostile PDF fails with one line that names the file; those that
    // end the helper say how it ended.
    std::vector<VerifyRow> hostileRows;
    for (const std::string& name : vt::listDir(hostile))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0)
            hostileRows.push_back({"hostile PDF", hostile + "/" + name, VANTOR_FILETYPE_AUTO, 0, hostile + "/" + name + ": ",
                                   1});
    ASSERT_FALSE(hostileRows.empty());
    int helperEnded = 0;
    for (const LogLine& line : expectVerificationReasons(hostileRows))
        if (line.code == hexCode(VANTOR_ERROR_PDF_UNREADABLE)) {
            ++helperEnded;
            EXPECT_NE(line.message.find(": the PDF helper "), std::string::npos) << line.message;
        }
    EXPECT_GT(helperEnded, 0);

    expectCallReasons({
        {"extraction of no PDF", [&] { return extract(notPdf, ""); }, 0xFFFFFFFFu, notPdf + ": not a PDF document"},
        {"extraction of a PDF without a form", [&] { return extract(noForm, ""); }, static_cast<uint32_t>(-4),
         noForm + ": no first PDF signature can be read (no /AcroForm"},
    });

    // Signing. A detached XML signature made here is a document that is
    // itself a signature: signing it enveloped is refused.
    const std::string content = file("content.xml", "<?xml version=\"1.0\"?><doc>content</doc>");
    const std::string signatureXml = dir.file("signature.xml");
    {
        Job job = tokenJob(content, signatureXml);
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, job.input.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, job.output.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_PKCS11, job.module.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_PIN, job.pin.c_str());
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_AUTO);
        api().sign_set_int(ctx, VANTOR_OPT_DETACHED, 1);
        ASSERT_EQ(api().sign_sign(ctx), 0u);
        api().sign_cleanup(ctx);
    }
    expectSigningReasons({
        {"signing no PDF", tokenJob(notPdf, dir.file("out.pdf")), VANTOR_ERROR_INVALID_FILE,
         notPdf + ": not a PDF document"},
        {"signing an empty PDF", tokenJob(emptyPdf, dir.file("out.pdf")), VANTOR_ERROR_INVALID_FILE,
         emptyPdf + ": not a PDF document"},
        {"signing no XML", tokenJob(notXml, dir.file("out.xml")), VANTOR_ERROR_INVALID_FILE,
         notXml + ": not a well-formed XML document"},
        {"signing a signature enveloped", tokenJob(signatureXml, dir.file("out.xml")), VANTOR_ERROR_INVALID_FILE,
         signatureXml + ": the document is itself a signature: nothing to sign"},
    });
}

}  // namespace

namespace {

// Why, in the log and in the report: signatures made with digests the
// library does not compute (SHA-384, SHA-512, any other by its number) in
// every place a CMS signature sits, a time-stamp token without its TSA
// certificate, verifications refused before any flow ran, inputs that are
// missing, a directory or not readable, time-stamping authorities that do
// not give a token, and a PDF page that is not there. Each row: the code,
// the whole message of the call's one error line, the report's words, and
// the output the call was to write left as it was.
TEST_F(FailureReasons, WhyInLogAndReport) {
    const std::string tools = std::string(VANTOR_TOOLS_DIR);
    const std::string fx = dir.file("fx");
    ASSERT_EQ(vt::run("mkdir -p " + vt::shq(fx)), 0);
    auto at = [&](const std::string& name) { return fx + "/" + name; };
    // SHA-1/SHA-256 envelopes and stamps are made elsewhere; here openssl
    // signs with the digests the library names as not supported. A query
    // without -cert gets a token without the TSA certificate (RFC 3161
    // §2.4.1 certReq).
    const std::string q = vt::shq(pki->cert("qualified")), qk = vt::shq(pki->key("qualified"));
    const std::string reply = "openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) + " -section tsa_signer";
    const std::string script =
        "set -e; cd " + vt::shq(fx) + "\n"
        "printf 'content' > content.txt\n"
        "for md in sha224 sha384 sha512 sha256; do openssl cms -sign -binary -nodetach -outform DER -md $md"
        " -in content.txt -signer " + q + " -inkey " + qk + " -out $md.p7m; done\n"
        "/usr/bin/python3 " + vt::shq(tools + "/make_countersig.py") + " sha256.p7m countersigned.p7m " + q + " " +
        qk + " --digest sha512\n"
        "openssl ts -query -data content.txt -sha256 -cert -out c.tsq 2>/dev/null\n" +
        reply + " -queryfile c.tsq -sha512 -out sha512.tsr 2>/dev/null\n" +
        reply + " -queryfile c.tsq -sha512 -token_out -out sha512.tst 2>/dev/null\n"
        "/usr/bin/python3 " + vt::shq(tools + "/make_tsd.py") + " sha512.tsd --token sha512.tst --content content.txt\n"
        "openssl ts -query -data content.txt -sha256 -out n.tsq 2>/dev/null\n" +
        reply + " -queryfile n.tsq -out nocert.tsr 2>/dev/null\n"
        "openssl ts -query -data sha256.p7m -sha256 -cert -out e.tsq 2>/dev/null\n" +
        reply + " -queryfile e.tsq -sha512 -out e.tsr 2>/dev/null\n"
        "/usr/bin/python3 " + vt::shq(tools + "/make_m7m.py") + " sha512.m7m --envelope sha256.p7m --reply e.tsr\n"
        "printf 'no key' > unreadable.p7m; chmod 000 unreadable.p7m; mkdir -p out\n";
    std::string made;
    ASSERT_EQ(vt::run(script + " 2>&1", &made), 0) << made;
    ASSERT_TRUE(vt::fileExists(at("sha512.m7m"))) << made;
    vt::writeBlankPdf(at("blank.pdf"));

    // A signature whose time stamp the TSA signed with SHA-512 (the
    // library's own client refuses a token it cannot verify).
    const std::string countersig = "/usr/bin/python3 " + vt::shq(tools + "/make_countersig.py");
    ASSERT_EQ(vt::run("set -e; cd " + vt::shq(fx) + "\n" + countersig +
                          " sha256.p7m value.bin --signature-value\n"
                          "openssl ts -query -data value.bin -sha256 -cert -out s.tsq 2>/dev/null\n" +
                          reply + " -queryfile s.tsq -sha512 -token_out -out s.tst 2>/dev/null\n" + countersig +
                          " sha256.p7m stamped.p7m --stamp s.tst 2>&1",
                      &made),
              0)
        << made;

    const std::string sha512 = "digest algorithm SHA-512 (2.16.840.1.101.3.4.2.3) is not supported";
    const std::string report = dir.file("report.xml");
    auto verify = [&](const std::string& input, int type) {
        return [&, input, type] { return vt::SoVerification(input, type, "", report).code; };
    };
    auto signing = [&](Job job) { return [&, job] { return sign(job); }; };
    // The process-wide HTTP time-out for one call.
    auto withTimeout = [&](int ms, std::function<uint32_t()> call) {
        return [&, ms, call] {
            api().set_int(VANTOR_OPT_TIMEOUT, ms);
            uint32_t rc = call();
            api().set_int(VANTOR_OPT_TIMEOUT, -1);
            return rc;
        };
    };
    auto withoutReadOverride = [](std::function<uint32_t()> call) {
        return [call] {
            WithoutReadOverride lowered;
            return call();
        };
    };

    auto closed = "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/";
    auto failing = pki->startTsa("error");
    auto silent = pki->startTsa("silent");
    // glibc's resolver refuses a label of more than 63 octets (RFC 1035
    // §2.3.4) before it builds a query: the name is not found, and no
    // packet leaves this host (checked with strace: no connect, no send).
    const std::string nowhere = "http://" + std::string(64, 'x') + ".invalid/";
    auto stamped = [&](const std::string& url) {
        Job job = tokenJob(at("content.txt"), at("out/stamped.p7m"));
        job.texts[VANTOR_OPT_TSA_URL] = url;
        return job;
    };
    Job page5 = tokenJob(at("blank.pdf"), at("out/signed.pdf"));
    page5.numbers = {{VANTOR_OPT_PDF_PAGE, 5}, {VANTOR_OPT_PDF_LEFT, 50}, {VANTOR_OPT_PDF_BOTTOM, 50},
                     {VANTOR_OPT_PDF_WIDTH, 200}, {VANTOR_OPT_PDF_HEIGHT, 60}};
    const std::string unreadableWords = at("unreadable.p7m") + ": cannot be read (Permission denied)";

    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t code;
        std::string words;    // the whole message of the one error line
        std::string judged;   // code 0: the report element whose verdict the words follow
        std::string verdict;  // its message before them
        std::string output;   // the file the call writes: left as it was ("" none)
        bool existing;        // output holds an earlier file before the call
    };
    const Row rows[] = {
        {"SHA-512 signer", verify(at("sha512.p7m"), VANTOR_FILETYPE_AUTO), 0, sha512, "/Vantor/signedData/signer",
         "Signature not valid", "", false},
        {"SHA-384 signer", verify(at("sha384.p7m"), VANTOR_FILETYPE_AUTO), 0,
         "digest algorithm SHA-384 (2.16.840.1.101.3.4.2.2) is not supported", "/Vantor/signedData/signer",
         "Signature not valid", "", false},
        {"another digest", verify(at("sha224.p7m"), VANTOR_FILETYPE_AUTO), 0,
         "digest algorithm 2.16.840.1.101.3.4.2.4 is not supported", "/Vantor/signedData/signer",
         "Signature not valid", "", false},
        {"SHA-512 countersigner", verify(at("countersigned.p7m"), VANTOR_FILETYPE_AUTO), 0, sha512,
         "/Vantor/signedData/signer/countersigner", "Signature not valid", "", false},
        {"SHA-512 signature time stamp", verify(at("stamped.p7m"), VANTOR_FILETYPE_AUTO), 0, sha512,
         "/Vantor/signedData/signer/signatureTimeStamp", "Timestamp signature not valid", "", false},
        {"SHA-512 .tsr", verify(at("sha512.tsr"), VANTOR_FILETYPE_AUTO), 0, sha512, "/Vantor/timeStamp",
         "Timestamp signature not valid", "", false},
        {"SHA-512 .tst", verify(at("sha512.tst"), VANTOR_FILETYPE_AUTO), 0, sha512, "/Vantor/timeStamp",
         "Timestamp signature not valid", "", false},
        {"SHA-512 .tsd", verify(at("sha512.tsd"), VANTOR_FILETYPE_AUTO), 0, sha512, "/Vantor/timeStamp",
         "Timestamp signature not valid", "", false},
        {"SHA-512 .m7m stamp", verify(at("sha512.m7m"), VANTOR_FILETYPE_AUTO), 0, sha512, "/Vantor/timeStamp",
         "Timestamp signature not valid", "", false},
        {"token without certificate", verify(at("nocert.tsr"), VANTOR_FILETYPE_AUTO), 0,
         "the time-stamp token carries no TSA certificate", "/Vantor/timeStamp", "Timestamp signature not valid", "",
         false},
        {"no input file", verify("", VANTOR_FILETYPE_AUTO), VANTOR_ERROR_INVALID_FILE,
         "no input file set (option 7)", "", "", "", false},
        {"unknown extension", verify(file("archive.tar", "tar"), VANTOR_FILETYPE_AUTO), VANTOR_ERROR_INVALID_FILE,
         dir.file("archive.tar") +
             ": file type 0 is not a type that can be verified (the name's extension or option 9 gives the type)",
         "", "", "", false},
        {"type 9", verify(at("sha256.p7m"), 9), VANTOR_ERROR_INVALID_FILE,
         at("sha256.p7m") +
             ": file type 9 is not a type that can be verified (the name's extension or option 9 gives the type)",
         "", "", "", false},
        {"missing input", verify(at("missing.p7m"), VANTOR_FILETYPE_AUTO), VANTOR_ERROR_FILE_NOT_FOUND,
         at("missing.p7m") + ": cannot be read (No such file or directory)", "", "", "", false},
        {"input a directory", verify(fx, VANTOR_FILETYPE_P7M), VANTOR_ERROR_FILE_NOT_FOUND,
         fx + ": cannot be read (a directory, not a regular file)", "", "", "", false},
        {"input not readable", withoutReadOverride(verify(at("unreadable.p7m"), VANTOR_FILETYPE_AUTO)),
         VANTOR_ERROR_FILE_NOT_FOUND, unreadableWords, "", "", "", false},
        {"signing a directory", signing(tokenJob(fx, at("out/dir.p7m"))), VANTOR_ERROR_FILE_NOT_FOUND,
         fx + ": cannot be read (a directory, not a regular file)", "", "", at("out/dir.p7m"), true},
        {"extracting an unreadable input",
         withoutReadOverride([&] { return extract(at("unreadable.p7m"), at("out/extracted.txt")); }),
         VANTOR_ERROR_FILE_NOT_FOUND, unreadableWords, "", "", at("out/extracted.txt"), false},
        {"TSA port closed", signing(stamped(closed)), VANTOR_ERROR_TSA,
         "time-stamping authority " + closed + ": connection refused", "", "", at("out/stamped.p7m"), true},
        {"TSA answers HTTP 500", signing(stamped(failing->url())), VANTOR_ERROR_TSA,
         "time-stamping authority " + failing->url() + ": HTTP 500", "", "", at("out/stamped.p7m"), false},
        {"TSA silent", withTimeout(1000, signing(stamped(silent->url()))), VANTOR_ERROR_TSA,
         "time-stamping authority " + silent->url() + ": no answer within 1 s", "", "", at("out/stamped.p7m"),
         true},
        {"TSA host not found", signing(stamped(nowhere)), VANTOR_ERROR_TSA,
         "time-stamping authority " + nowhere + ": host not found", "", "", at("out/stamped.p7m"), true},
        {"PDF page out of range", signing(page5), VANTOR_ERROR_GENERIC,
         at("blank.pdf") + ": the document has no page 5 for the signature field (option 28 counts pages from 0)",
         "", "", at("out/signed.pdf"), true},
    };
    const bool canDenyReading = unreadable(at("unreadable.p7m"));
    std::string skipped;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!canDenyReading && row.words == unreadableWords) {
            skipped += std::string(skipped.empty() ? "" : ", ") + row.name;
            continue;
        }
        const std::string earlier = "an earlier output\n";
        if (!row.output.empty()) {
            std::remove(row.output.c_str());
            if (row.existing) vt::writeFile(row.output, earlier);
        }
        std::remove(report.c_str());
        uint32_t rc = 0;
        auto errors = errorLinesOf([&] { rc = row.call(); });
        EXPECT_EQ(rc, row.code) << std::hex << rc;
        ASSERT_EQ(errors.size(), 1u) << vt::readFile(log);
        EXPECT_EQ(errors[0].code, hexCode(row.code));
        EXPECT_EQ(errors[0].message, row.words);
        if (!row.output.empty()) {
            // Nothing written: an earlier output stays whole, none appears,
            // and no temporary file is left beside it.
            if (row.existing) {
                EXPECT_EQ(vt::readFile(row.output), earlier);
                EXPECT_EQ(vt::listDir(at("out")).size(), 1u);
                std::remove(row.output.c_str());
            } else {
                EXPECT_FALSE(vt::fileExists(row.output));
            }
            EXPECT_TRUE(vt::listDir(at("out")).empty());
        }
        if (!vt::fileExists(report)) continue;
        vt::XmlDoc doc(vt::readFile(report));
        if (row.code != 0) {
            // Every outcome has its code and words, early refusals included.
            char code[16];
            std::snprintf(code, sizeof code, "0x%X", row.code);
            EXPECT_EQ(doc.all("/Vantor/*/errorCode"), std::vector<std::string>{code});
            EXPECT_EQ(doc.all("/Vantor/*/errorMessage"),
                      std::vector<std::string>{"error n: " + std::string(code) + ": " + row.words});
        } else {
            EXPECT_EQ(doc.all(row.judged + "/errorMessage"), std::vector<std::string>{row.verdict + ": " + row.words});
            EXPECT_EQ(doc.one(row.judged + "/status"), "KO");
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped << ": this thread reads a file of mode 000 (no way to drop the capability)";
}

}  // namespace
