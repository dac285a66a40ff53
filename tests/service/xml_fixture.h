// The shared fixture of the XML tests (test_xml_*.cpp), which sign and
// verify through libvantor.so as a host loads it: a test PKI, xmlsec1's
// signatures and the hostile shapes made once per program
// (tests/tools/make_xml_fixtures.sh, tests/tools/make_xml_coverage.py), a
// SoftHSM2 token per case, and the helpers that sign, verify and run
// xmlsec1 in its own process.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace vtx {

using vt::api;

const char* const kToken = "vantor-xml";
const char* const kPin = "pin-4711-Xm";
const char* const kSha1 = "1.3.14.3.2.26";
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const uint32_t kXadesBits =
    VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST | VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
// The qualified signer of the test PKI, its CA in the store.
const uint32_t kCertBits = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_QUALIFIED | VANTOR_STATUS_NON_REPUDIATION |
                           VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_CA_VALID;

// Input layouts of real invoices.
struct Layout {
    const char* name;
    const char* xml;
};
inline const Layout kLayouts[] = {
    {"default namespace on the root, blanks between elements",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns=\"urn:example:invoice\">\n  <ID>INV-7</ID>\n"
     "  <Line>\n    <Amount currency=\"EUR\">100</Amount>\n  </Line>\n</Invoice>\n"},
    {"prefixed declarations on root and child",
     "<inv:Invoice xmlns:inv=\"urn:example:invoice\"><inv:Party xmlns:cac=\"urn:example:aggregate\">"
     "<cac:Name>ACME &amp; Sons</cac:Name></inv:Party><inv:Amount>100</inv:Amount></inv:Invoice>"},
    {"root declares ds itself",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Doc xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\" xmlns=\"urn:example:doc\">\r\n"
     "<Text>caf\xc3\xa9 100</Text><!-- note -->\r\n</Doc>"},
    {"one empty root element", "<Empty/>"},
};

// tests/tools/make_xml_coverage.py with these arguments, by Debian's python3
// when present (a version manager's shim on PATH takes seconds to start).
inline int makeXmlCoverage(const std::string& arguments, std::string* out) {
    const std::string python = vt::fileExists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
    return vt::run(python + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_xml_coverage.py") + " " + arguments +
                       " 2>&1",
                   out);
}

// The error lines (level 1) of a log.
inline std::vector<std::string> errorLines(const std::string& log) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        const std::string line = log.substr(at, end - at);
        if (line.find("], 1, ") != std::string::npos) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// A result record filled through the exported functions, released at the end.
struct Verified {
    VerifyResult result{};
    uint32_t code = 0;
    Verified(const std::string& input, const std::string& plain = "", const std::string& report = "") {
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_XML);
        if (!plain.empty()) api().verify_set_string(ctx, VANTOR_OPT_PLAINTEXT, plain.c_str());
        if (!report.empty()) api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
        code = api().verify_verify(ctx, &result);
        api().verify_cleanup(ctx);
    }
    ~Verified() { api().verify_cleanup_result(&result); }
    Verified(const Verified&) = delete;
    Verified& operator=(const Verified&) = delete;
    int count() const { return result.signerList ? result.signerList->count : -1; }
    const SignerRecord& rec(int i) const { return result.signerList->records[i]; }
};

class XmlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        fixtures = new vt::TempDir();
        std::string out;
        std::string cmd = "bash " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_xml_fixtures.sh") + " " +
                          vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) + " " +
                          vt::shq(fixtures->path()) + " " + vt::shq(pki->cert("plain")) + " 2>&1";
        if (vt::run(cmd, &out) != 0) throw std::runtime_error("make_xml_fixtures.sh: " + out);
        if (makeXmlCoverage(vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) + " " +
                                vt::shq(fixtures->path()),
                            &out) != 0)
            throw std::runtime_error("make_xml_coverage.py: " + out);
    }
    static void TearDownTestSuite() {
        delete fixtures;
        fixtures = nullptr;
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        hsm = std::make_unique<vt::SoftHsm>();
        hsm->init(kToken, kPin);
        hsm->key(kToken, kPin, pki->key("qualified"), "signer", "01");
        hsm->cert(kToken, kPin, pki->certDer("qualified"), "signer", "01");
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
    }

    // vantor_sign_sign with file type 7; output and tsaUrl "" leave their
    // options unset.
    static uint32_t sign(const std::string& input, const std::string& output, bool cades, bool detached,
                         const std::string& tsaUrl = "") {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        if (!output.empty()) api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        if (!tsaUrl.empty()) api().sign_set_string(ctx, VANTOR_OPT_TSA_URL, tsaUrl.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_PKCS11, vt::softHsmModule());
        api().sign_set_string(ctx, VANTOR_OPT_PIN, kPin);
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_XML);
        api().sign_set_int(ctx, VANTOR_OPT_CADES, cades);
        api().sign_set_int(ctx, VANTOR_OPT_DETACHED, detached);
        uint32_t rv = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return rv;
    }

    // xmlsec1 in its own process, run in the folder of the signature (where
    // its relative references resolve), trusting the test PKI's CAs, on the
    // n-th signature of the file (from 1; 0 for xmlsec1's choice, the
    // first); 0 when it accepts it.
    static int xmlsecVerify(const std::string& file, std::string* log, int n = 0, const std::string& extra = "") {
        const size_t slash = file.rfind('/');
        std::string cmd = (slash == std::string::npos ? "" : "cd " + vt::shq(file.substr(0, slash)) + " && ") +
                          "xmlsec1 --verify --trusted-pem " + vt::shq(pki->rootCert()) + " --trusted-pem " +
                          vt::shq(pki->issuerCert()) +
                          " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties" +
                          " --id-attr:Id http://uri.etsi.org/01903/v1.2.2#:SignedProperties" +
                          " --id-attr:Id urn:example:invoice:Invoice " +
                          (n > 0 ? "--node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(n) + "]\" " : "") +
                          (extra.empty() ? "" : extra + " ") +
                          vt::shq(file) + " 2>&1";
        return vt::run(cmd, log);
    }

    // The library's log (debug level) of what fn does through the .so.
    std::string logged(const std::string& name, const std::function<void()>& fn) {
        const std::string log = dir.file(name + ".log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
        fn();
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
        return vt::fileExists(log) ? vt::readFile(log) : std::string();
    }

    // The file parsed and written again by xmllint, without --format.
    std::string reserialised(const std::string& file) {
        std::string out = file + ".xmllint.xml";
        EXPECT_EQ(0, vt::run("xmllint --output " + vt::shq(out) + " " + vt::shq(file)));
        return out;
    }

    std::string write(const std::string& name, const std::string& data) {
        std::string path = dir.file(name);
        vt::writeFile(path, data);
        return path;
    }

    // A copy of a fixture with the first occurrence of from replaced.
    std::string tampered(const std::string& fixture, const std::string& from, const std::string& to) {
        std::string text = vt::readFile(fixtures->file(fixture));
        size_t at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error(from + " not in " + fixture);
        return write("t-" + fixture, text.replace(at, from.size(), to));
    }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* fixtures = nullptr;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
};

}  // namespace vtx
