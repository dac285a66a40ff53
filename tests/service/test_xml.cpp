// XML signing and verification through libvantor.so as a host loads it.
// Every signature we make is checked by xmlsec1 in its own process, also
// after xmllint has re-serialised the file; we verify xmlsec1's signatures
// (tests/tools/make_xml_fixtures.sh) and hostile inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/asn1/ASN1.h"
#include "pki/AlgorithmOids.h"
#include "pki/CSignerInfoGenerator.h"
#include "service/formats/CSignatureGenerator.h"
#include "service/formats/CXAdESGenerator.h"
#include "service/signers/CCryptoki.h"
#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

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
const Layout kLayouts[] = {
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
int makeXmlCoverage(const std::string& arguments, std::string* out) {
    const std::string python = vt::fileExists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
    return vt::run(python + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_xml_coverage.py") + " " + arguments +
                       " 2>&1",
                   out);
}

// The error lines (level 1) of a log.
std::vector<std::string> errorLines(const std::string& log) {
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

    static vt::TestPki* pki;
    static vt::TempDir* fixtures;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
};
vt::TestPki* XmlTest::pki = nullptr;
vt::TempDir* XmlTest::fixtures = nullptr;

// Every layout, enveloped and detached, with and without the CAdES option:
// xmlsec1 accepts each signature as written and after xmllint re-serialised
// it, and our verification gives the bits that go with the mode.
TEST_F(XmlTest, SignaturesXmlsecAccepts) {
    int n = 0;
    for (const Layout& layout : kLayouts) {
        for (bool cades : {true, false}) {
            for (bool detached : {false, true}) {
                SCOPED_TRACE(std::string(layout.name) + (cades ? ", XAdES" : ", plain") +
                             (detached ? ", detached" : ", enveloped"));
                std::string input = write("in" + std::to_string(n) + ".xml", layout.xml);
                std::string output = dir.file("out" + std::to_string(n++) + ".xml");
                ASSERT_EQ(0u, sign(input, output, cades, detached));
                const std::string text = vt::readFile(output);

                std::string log;
                EXPECT_EQ(0, xmlsecVerify(output, &log)) << log << text;
                EXPECT_EQ(0, xmlsecVerify(reserialised(output), &log)) << log;

                EXPECT_EQ(cades, text.find("<ds:Object>") != std::string::npos);
                EXPECT_NE(std::string::npos, text.find(cades ? "xmldsig-more#rsa-sha256" : "xmldsig#rsa-sha1"));
                EXPECT_NE(std::string::npos, text.find(cades ? "xmlenc#sha256" : "xmldsig#sha1\""));
                if (detached) {
                    EXPECT_EQ(0u, text.find("<?xml version=\"1.0\"?>\n<ds:Signature "));
                    EXPECT_NE(std::string::npos, text.find("URI=\"in" + std::to_string(n - 1) + ".xml\""));
                } else {
                    // The input is written as it was, the signature appended
                    // to the root without added white space.
                    // (XML 1.0 §2.11: a parser reads CR LF as LF.)
                    std::string body = layout.xml;
                    for (size_t at; (at = body.find("\r\n")) != std::string::npos;) body.erase(at, 1);
                    size_t close = body.rfind("</");
                    if (close != std::string::npos) {
                        size_t start = body.find('<', body.find("?>") == std::string::npos ? 0 : body.find("?>"));
                        EXPECT_NE(std::string::npos, text.find(body.substr(start, close - start) + "<ds:Signature"));
                    }
                    EXPECT_EQ(std::string::npos, text.find(">\n<ds:SignedInfo"));
                }

                Verified v(output, detached ? input : "");
                ASSERT_EQ(0u, v.code);
                ASSERT_EQ(1, v.count());
                uint32_t s = v.rec(0).status;
                EXPECT_EQ(kCertBits, s & kCertBits);
                EXPECT_TRUE(s & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << s;
                EXPECT_EQ(cades, (s & VANTOR_STATUS_SHA256) != 0);
                EXPECT_EQ(cades ? kXadesBits : 0u, s & kXadesBits);
                EXPECT_EQ(0u, s & (VANTOR_STATUS_PARTIAL_COVERAGE | VANTOR_STATUS_SIGNING_CERT_MISMATCH));
                EXPECT_STREQ(cades ? kSha256 : kSha1, v.rec(0).digestAlgorithm);
            }
        }
    }
}
// Signatures made by xmlsec1 (enveloped and by Id, RSA-SHA256 and RSA-SHA1):
// each verifies, and loses exactly VANTOR_STATUS_SIGNATURE_VALID when one
// character of the signed content changes, and VANTOR_STATUS_SHA256 with it
// when one of the signature value does (nothing was then verified as
// SHA-256); with the certificate of another key of the PKI the signature is
// not valid.
TEST_F(XmlTest, XmlsecSignaturesAndTampering) {
    const std::string otherCert = [] {
        std::string pem = vt::readFile(pki->cert("plain")), body;
        size_t from = pem.find('\n') + 1, to = pem.find("-----END");
        for (char c : pem.substr(from, to - from))
            if (c != '\n') body += c;
        return body;
    }();
    for (const char* fixture : {"enveloped-sha256.xml", "enveloped-sha1.xml", "id-sha256.xml", "id-sha1.xml"}) {
        SCOPED_TRACE(fixture);
        const bool sha256 = std::string(fixture).find("sha256") != std::string::npos;
        Verified original(fixtures->file(fixture));
        ASSERT_EQ(0u, original.code);
        ASSERT_EQ(1, original.count());
        const uint32_t s = original.rec(0).status;
        EXPECT_EQ(kCertBits | VANTOR_STATUS_SIGNATURE_VALID, s & (kCertBits | VANTOR_STATUS_SIGNATURE_VALID))
            << std::hex << s;
        EXPECT_EQ(sha256, (s & VANTOR_STATUS_SHA256) != 0);
        EXPECT_EQ(0u, s & kXadesBits);
        EXPECT_STREQ(sha256 ? kSha256 : kSha1, original.rec(0).digestAlgorithm);

        const std::string text = vt::readFile(fixtures->file(fixture));
        size_t value = text.find('\n', text.find("<ds:SignatureValue>")) + 5;
        std::string changedValue = text.substr(value, 4);
        changedValue[0] = changedValue[0] == 'A' ? 'B' : 'A';
        size_t certFrom = text.find("<ds:X509Certificate>") + 20;
        size_t certTo = text.find("</ds:X509Certificate>");
        struct Change {
            const char* what;
            std::string from, to;
        };
        const Change changes[] = {
            {"signed content", "Amount>100<", "Amount>101<"},
            {"signature value", text.substr(value, 4), changedValue},
            {"certificate", text.substr(certFrom, certTo - certFrom), otherCert},
        };
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            Verified v(tampered(fixture, change.from, change.to));
            ASSERT_EQ(0u, v.code);
            ASSERT_EQ(1, v.count());
            if (std::string(change.what) == "certificate") {
                EXPECT_EQ(0u, v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
                EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_CA_FOUND);
            } else {
                const uint32_t lost = std::string(change.what) == "signature value"
                                          ? VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_SHA256
                                          : VANTOR_STATUS_SIGNATURE_VALID;
                // A signature that does not verify covers nothing.
                EXPECT_EQ((s & ~lost) | VANTOR_STATUS_PARTIAL_COVERAGE, v.rec(0).status)
                    << std::hex << v.rec(0).status;
            }
        }
    }
}

// Hostile and unusual documents: each is refused or read without
// expanding entities, and a signature is valid only for what it signed.
TEST_F(XmlTest, HostileAndUnusualDocuments) {
    {
        SCOPED_TRACE("two signatures, in document order");
        Verified v(fixtures->file("two-signatures.xml"));
        ASSERT_EQ(0u, v.code);
        ASSERT_EQ(2, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_TRUE(v.rec(1).status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_STREQ(kSha256, v.rec(0).digestAlgorithm);
        EXPECT_STREQ(kSha1, v.rec(1).digestAlgorithm);
    }
    // A second element with the signed Id (before the signed one, or with
    // the signed one moved into a ds:Object): the reference resolves to
    // neither.
    for (const char* fixture : {"duplicate-id.xml", "wrapped.xml"}) {
        SCOPED_TRACE(fixture);
        Verified v(fixtures->file(fixture));
        ASSERT_EQ(0u, v.code);
        ASSERT_EQ(1, v.count());
        EXPECT_EQ(kCertBits, v.rec(0).status & kCertBits);
        EXPECT_EQ(0u, v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
    }
    {
        // The external entity stays an unexpanded reference: the signature
        // is read, and is not valid.
        Verified v(fixtures->file("xxe.xml"));
        ASSERT_EQ(0u, v.code);
        ASSERT_EQ(1, v.count());
        EXPECT_EQ(0u, v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
    }
    {
        // libxml2's amplification limit refuses the document.
        Verified v(fixtures->file("billion-laughs.xml"));
        EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, v.code);
        EXPECT_EQ(nullptr, v.result.signerList);
    }
    const std::string report = dir.file("report.xml");
    for (const std::string& file : {fixtures->file("nosig.xml"), write("text.xml", "not < xml"),
                                    dir.file("missing.xml")}) {
        SCOPED_TRACE(file);
        Verified v(file, "", report);
        EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, v.code);
        EXPECT_EQ(nullptr, v.result.signerList);
        EXPECT_NE(std::string::npos, vt::readFile(report).find("84000005"));
    }
}

// Our own signatures: a change of the signed content costs only the
// signature bit; qualifying properties that no reference covers prove
// nothing; a detached signature needs its content.
TEST_F(XmlTest, OwnSignaturesTamperedAndUnsignedProperties) {
    const std::string input = write("invoice.xml", kLayouts[0].xml);
    const std::string xades = dir.file("xades.xml"), plain = dir.file("plain.xml");
    ASSERT_EQ(0u, sign(input, xades, true, false));
    ASSERT_EQ(0u, sign(input, plain, false, false));
    {
        const std::string report = dir.file("report.xml");
        Verified v(xades, "", report);
        ASSERT_EQ(1, v.count());
        const uint32_t s = v.rec(0).status;
        EXPECT_EQ(kXadesBits, s & kXadesBits);
        EXPECT_NE(std::string::npos, vt::readFile(report).find("xadesCompliant=\"true\""));

        std::string text = vt::readFile(xades);
        text.replace(text.find(">100<"), 5, ">900<");
        Verified changed(write("changed.xml", text));
        ASSERT_EQ(1, changed.count());
        EXPECT_EQ((s & ~VANTOR_STATUS_SIGNATURE_VALID) | VANTOR_STATUS_PARTIAL_COVERAGE, changed.rec(0).status);
    }
    {
        // The ds:Object of the XAdES signature copied into the plain one: the
        // signature stays valid, its properties are not signed.
        std::string x = vt::readFile(xades), p = vt::readFile(plain);
        size_t from = x.find("<ds:Object>"), to = x.find("</ds:Object>") + 12;
        p.insert(p.find("</ds:Signature>"), x.substr(from, to - from));
        Verified v(write("unsigned-properties.xml", p));
        ASSERT_EQ(1, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_EQ(0u, v.rec(0).status & kXadesBits);
    }
    {
        const std::string detached = dir.file("detached.xml");
        ASSERT_EQ(0u, sign(input, detached, true, true));
        struct Row {
            const char* what;
            std::string content;
            bool valid;
        };
        const Row rows[] = {
            {"the signed file", input, true},
            {"no content file", "", false},
            {"another document", write("other.xml", "<Invoice xmlns=\"urn:example:invoice\"/>"), false},
            {"a missing file", dir.file("missing.xml"), false},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            Verified v(detached, row.content);
            ASSERT_EQ(1, v.count());
            EXPECT_EQ(row.valid, (v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID) != 0);
        }
    }
}

// Detached content is digested as its octets when the reference has no
// transforms, and as its canonical form after a Canonical XML transform
// (XMLDSig §4.4.3.2): the same document in canonical form (other octets)
// verifies only in the second case. xmlsec1, run beside each signature with
// the row's content under the referenced name, gives the same verdict.
TEST_F(XmlTest, DetachedContentOctetsOrCanonicalForm) {
    const std::string content = vt::readFile(fixtures->file("detached-content.xml"));
    std::string canonical;
    ASSERT_EQ(0, vt::run("xmllint --c14n " + vt::shq(fixtures->file("detached-content.xml")), &canonical));
    ASSERT_NE(content, canonical);
    std::string changed = content;
    changed.replace(changed.find(">100<"), 5, ">101<");
    struct Row {
        const char* what;
        const char* signature;
        std::string content;
        bool valid;
    };
    const Row rows[] = {
        {"no transforms, the signed octets", "detached-octets.xml", content, true},
        {"no transforms, the canonical form", "detached-octets.xml", canonical, false},
        {"C14N, the signed octets", "detached-c14n.xml", content, true},
        {"C14N, the canonical form", "detached-c14n.xml", canonical, true},
        {"C14N, another amount", "detached-c14n.xml", changed, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = dir.file("row" + std::to_string(n++));
        ASSERT_EQ(0, vt::run("mkdir " + vt::shq(folder)));
        const std::string signature = folder + "/signature.xml", contentFile = folder + "/detached-content.xml";
        vt::writeFile(signature, vt::readFile(fixtures->file(row.signature)));
        vt::writeFile(contentFile, row.content);
        std::string log;
        EXPECT_EQ(row.valid, xmlsecVerify(signature, &log) == 0) << log;
        Verified v(signature, contentFile);
        ASSERT_EQ(1, v.count());
        const uint32_t s = v.rec(0).status;
        EXPECT_EQ(kCertBits, s & kCertBits);
        EXPECT_EQ(row.valid, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        // A detached signature covers the whole of its content; one that
        // does not verify covers nothing.
        EXPECT_EQ(row.valid ? 0u : VANTOR_STATUS_PARTIAL_COVERAGE, s & VANTOR_STATUS_PARTIAL_COVERAGE);
    }
}

// XML Signature Best Practices: nothing a signature refers to is
// dereferenced or transformed before its value verified, and an XPath
// filter is evaluated only in a form of bounded cost, within libxml2's
// operation limit. The filters below are signed by xmlsec1, which accepts
// each signature; ours are not valid, and the log says which bound held.
// The hand-made file carries the cubic filter over 3000 elements (hours of
// evaluation) under a junk signature value: neither verifying nor reading it
// dereferences a reference, which only the log can show, as the bounds
// would stop the filter early too.
TEST_F(XmlTest, XPathFiltersRunOnlyAuthenticatedAndBounded) {
    // Filters of other forms than the one that subtracts the signatures are
    // refused before anything is dereferenced, whatever they would cost.
    for (const char* fixture : {"filter-nested.xml", "filter-union.xml", "filter-predicates.xml"}) {
        SCOPED_TRACE(fixture);
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(fixtures->file(fixture), &log)) << log;
        uint32_t status = 0;
        log = logged(fixture, [&] {
            Verified v(fixtures->file(fixture));
            ASSERT_EQ(1, v.count());
            status = v.rec(0).status;
        });
        EXPECT_EQ(kCertBits, status & kCertBits);
        EXPECT_EQ(0u, status & VANTOR_STATUS_SIGNATURE_VALID);
        EXPECT_NE(std::string::npos,
                  log.find(", 1, 0, validate, Signature 0, reference 1: XPath Filter 2.0 \"subtract\" expression \""))
            << log;
        EXPECT_EQ(std::string::npos, log.find("dereferenced and transformed")) << log;
    }

    const std::string junk = fixtures->file("filter-junk.xml");
    std::string log = logged("junk-verify", [&] {
        Verified v(junk);
        ASSERT_EQ(1, v.count());
        EXPECT_EQ(0u, v.rec(0).status);
    });
    EXPECT_NE(std::string::npos, log.find("Signature 0: its value does not verify; no reference is dereferenced"))
        << log;
    EXPECT_EQ(std::string::npos, log.find("dereferenced and transformed")) << log;
    EXPECT_EQ(std::string::npos, log.find("XPath")) << log;

    log = logged("junk-read", [&] {
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, junk.c_str());
        EXPECT_EQ(0u, api().read_read(ctx));
        api().read_cleanup(ctx);
    });
    EXPECT_NE(std::string::npos, log.find("<-- getFrom_xml")) << log;
    EXPECT_EQ(std::string::npos, log.find("does not verify")) << log;
    EXPECT_EQ(std::string::npos, log.find("dereferenced and transformed")) << log;
    EXPECT_EQ(std::string::npos, log.find("XPath")) << log;
}

// XAdES SigningCertificate (ETSI TS 101 903 §7.2.2): its CertDigest names
// the certificate the signature verifies with, and decides. Each fixture is
// a sound signature by xmlsec1's verdict (which does not read the
// property). A CertDigest (SHA-256, SHA-384 or SHA-512) of another
// certificate makes the signature not valid, with the mismatch bit, no
// signed-property bits and the reason in the report, wherever the signed
// properties sit and whether or not their reference carries Type; an
// IssuerSerial naming another serial or issuer beside a matching CertDigest
// leaves it valid with a warning. Of two KeyInfo certificates of one key,
// the one the CertDigest names is the signer, whatever their order. The
// bound one names its issuer as openssl prints it (RFC 2253).
TEST_F(XmlTest, SigningCertificateBinding) {
    enum Verdict { BOUND, ISSUER_SERIAL_WARNING, OTHER_CERTIFICATE };
    struct Row {
        const char* fixture;
        Verdict verdict;
    };
    const Row rows[] = {
        {"xades-bound.xml", BOUND},
        {"xades-wrapped-notype-bound.xml", BOUND},
        {"xades-sha384-bound.xml", BOUND},
        {"xades-sha512-bound.xml", BOUND},
        // KeyInfo: a second certificate of the key first; the signer is the
        // one the CertDigest names (its CA bits in kCertBits show it).
        {"xades-samekey-first.xml", BOUND},
        {"xades-other-serial.xml", ISSUER_SERIAL_WARNING},
        {"xades-other-issuer.xml", ISSUER_SERIAL_WARNING},
        {"xades-other-cert.xml", OTHER_CERTIFICATE},
        {"xades-wrapped-other.xml", OTHER_CERTIFICATE},
        {"xades-notype-other.xml", OTHER_CERTIFICATE},
        {"xades-sha512-other.xml", OTHER_CERTIFICATE},
    };
    const std::string report = dir.file("report.xml");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(fixtures->file(row.fixture), &log)) << log;
        const bool bound = row.verdict != OTHER_CERTIFICATE;
        const bool warned = row.verdict == ISSUER_SERIAL_WARNING;
        uint32_t s = 0;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture), "", report);
            ASSERT_EQ(1, v.count());
            s = v.rec(0).status;
        });
        const std::string text = vt::readFile(report);
        EXPECT_EQ(kCertBits, s & kCertBits);
        EXPECT_EQ(bound, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        EXPECT_EQ(!bound, (s & VANTOR_STATUS_SIGNING_CERT_MISMATCH) != 0) << std::hex << s;
        EXPECT_EQ(warned, (s & VANTOR_STATUS_ISSUER_SERIAL_MISMATCH) != 0) << std::hex << s;
        EXPECT_EQ(bound ? kXadesBits : 0u, s & kXadesBits);
        EXPECT_EQ(bound, text.find("<status>OK</status>") != std::string::npos) << text;
        EXPECT_EQ(!bound, text.find("<errorMessage>Signing certificate attribute names another certificate<") !=
                              std::string::npos)
            << text;
        EXPECT_EQ(warned, text.find("<warningMessage>The signing certificate reference names another issuer and "
                                    "serial number<") != std::string::npos)
            << text;
        EXPECT_NE(std::string::npos, text.find(bound ? "xadesCompliant=\"true\"" : "xadesCompliant=\"false\""));
        EXPECT_EQ(warned, log.find(", 2, 0, judgeSigningCertificate, signing-certificate reference: the certificate "
                                   "digest matches") != std::string::npos)
            << log;
        EXPECT_EQ(!bound, log.find(", 1, 0, judgeSigningCertificate, Signature 0: SigningCertificate names another") !=
                              std::string::npos)
            << log;
    }
}

// The signature value is checked as its SignatureMethod says: an RSA
// PKCS#1 v1.5 method supported here whose hash the DigestInfo inside the
// value names. Each fixture carries a genuine RSA value over the canonical
// SignedInfo (tests/tools/make_xml_fixtures.sh, relabel); only the control
// matches its label, and xmlsec1 agrees on every row. The digest reported
// and the SHA-256 bit are what the value holds, and a refusal is logged at
// error level.
TEST_F(XmlTest, AlgorithmsAsVerified) {
    struct Row {
        const char* fixture;
        bool valid;
        const char* digest;
        bool sha256Bit;
        const char* logLine;
    };
    const Row rows[] = {
        {"alg-control.xml", true, kSha256, true, nullptr},
        {"alg-sha256-over-sha1.xml", false, kSha1, false, "does not name the digest of SignatureMethod"},
        {"alg-sha1-over-sha256.xml", false, kSha256, false, "does not name the digest of SignatureMethod"},
        {"alg-hmac-sha256.xml", false, kSha256, false,
         ", 1, 0, validate, Signature 0: signature method http://www.w3.org/2001/04/xmldsig-more#hmac-sha256 not "
         "supported"},
        {"alg-ecdsa-sha256.xml", false, kSha256, false,
         ", 1, 0, validate, Signature 0: signature method http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256 not "
         "supported"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        std::string log;
        EXPECT_EQ(row.valid, xmlsecVerify(fixtures->file(row.fixture), &log) == 0) << log;
        uint32_t s = 0;
        std::string digest;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture));
            ASSERT_EQ(1, v.count());
            s = v.rec(0).status;
            digest = v.rec(0).digestAlgorithm;
        });
        EXPECT_EQ(kCertBits, s & kCertBits);
        EXPECT_EQ(row.valid, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        EXPECT_EQ(row.sha256Bit, (s & VANTOR_STATUS_SHA256) != 0) << std::hex << s;
        EXPECT_EQ(row.digest, digest);
        EXPECT_EQ(row.logLine != nullptr, row.logLine && log.find(row.logLine) != std::string::npos) << log;
        EXPECT_EQ(row.logLine ? 1u : 0u, errorLines(log).size()) << log;
    }
}

// What a signature asks beyond Canonical XML 1.0, RSA with SHA-1 or
// SHA-256, the transforms known here and the digests computed here makes it
// not valid with one error line naming the algorithm (or expression), whose
// words the report gives after "Signature not valid". Each is a sound
// signature by xmlsec1's verdict (made by it, tests/tools/make_xml_fixtures.sh;
// xmlsec1 does not read the XAdES CertDigest), and the call itself succeeds.
TEST_F(XmlTest, UnsupportedAlgorithmsAreNamed) {
    struct Row {
        const char* fixture;
        const char* words;
    };
    const Row rows[] = {
        {"unsupported-exc-c14n.xml",
         "Signature 0: canonicalisation method http://www.w3.org/2001/10/xml-exc-c14n# not supported"},
        {"unsupported-c14n11.xml",
         "Signature 0: canonicalisation method http://www.w3.org/2006/12/xml-c14n11 not supported"},
        {"unsupported-rsa-sha512.xml",
         "Signature 0: signature method http://www.w3.org/2001/04/xmldsig-more#rsa-sha512 not supported"},
        {"unsupported-ecdsa.xml",
         "Signature 0: signature method http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256 not supported"},
        {"unsupported-digest.xml",
         "Signature 0, reference 1: digest method http://www.w3.org/2001/04/xmlenc#sha512 not supported"},
        {"unsupported-transform.xml",
         "Signature 0, reference 1: transform http://www.w3.org/2001/10/xml-exc-c14n# not supported"},
        {"unsupported-base64.xml",
         "Signature 0, reference 1: transform http://www.w3.org/2000/09/xmldsig#base64 not supported"},
        {"filter-amount.xml",
         "Signature 0, reference 1: XPath Filter 2.0 \"subtract\" expression \"/descendant::inv:Amount\" not "
         "supported (only the signatures may be subtracted)"},
        {"xades-sha224.xml",
         "Signature 0: signing certificate digest algorithm http://www.w3.org/2001/04/xmldsig-more#sha224 not "
         "supported"},
        {"xades-sha3-256.xml",
         "Signature 0: signing certificate digest algorithm http://www.w3.org/2007/05/xmldsig-more#sha3-256 not "
         "supported"},
        {"xades-more-sha512.xml",
         "Signature 0: signing certificate digest algorithm http://www.w3.org/2001/04/xmldsig-more#sha512 not "
         "supported"},
    };
    const std::string report = dir.file("report.xml");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        const bool ecdsa = std::string(row.fixture) == "unsupported-ecdsa.xml";
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(fixtures->file(row.fixture), &log, 0,
                                  ecdsa ? "--trusted-pem " + vt::shq(fixtures->file("ec-cert.pem")) : ""))
            << log;
        uint32_t code = 1, status = 0;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture), "", report);
            code = v.code;
            ASSERT_EQ(1, v.count());
            status = v.rec(0).status;
        });
        EXPECT_EQ(0u, code);
        EXPECT_EQ(0u, status & (VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_SIGNING_CERT_MISMATCH)) << std::hex
                                                                                                      << status;
        if (!ecdsa) {
            EXPECT_EQ(kCertBits, status & kCertBits);
        }
        const std::vector<std::string> errors = errorLines(log);
        ASSERT_EQ(1u, errors.size()) << log;
        EXPECT_NE(std::string::npos, errors[0].find(std::string(", 1, 0, validate, ") + row.words)) << errors[0];
        const std::string words = std::string(row.words).substr(std::string(row.words).find(": ") + 2);
        EXPECT_NE(std::string::npos, vt::readFile(report).find("<errorMessage>Signature not valid: " + words + "<"))
            << vt::readFile(report);
    }
}

// No libxml2 message reaches the host's standard error stream (descriptor
// 2), whatever part of libxml2 reports it: the parser stopping at a text
// node over its limit (verification and signing refuse the file with words
// of their own), the parser's errors on a document that is not XML, and a
// namespace name that is not absolute (a parser warning, then Canonical
// XML's refusal of the signed info). Each message is in the log instead.
TEST_F(XmlTest, LibxmlMessagesGoToTheLog) {
    std::string made;
    ASSERT_EQ(0, makeXmlCoverage(vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) + " " +
                                     vt::shq(dir.path()) + " --shape hugetext 11",
                                 &made))
        << made;
    const std::string huge = dir.file("hugetext-11.xml");
    const std::string notXml = write("not-xml.xml", "<Invoice><Amount>100</Invoice>");
    const std::string relative =
        tampered("enveloped-sha256.xml", "<Invoice xmlns=", "<Invoice xmlns:r=\"relative/name\" xmlns=");
    const std::string relativeInContent =
        write("relative-content.xml", std::regex_replace(vt::readFile(fixtures->file("enveloped-sha256.xml")),
                                                         std::regex("<cbc:ID>"), "<cbc:ID xmlns:r=\"relative/name\">"));
    const std::string beyond = "beyond the XML parser's limits (a text node over 10,000,000 bytes)";

    // What the process writes on descriptor 2 while fn runs.
    auto stderrOf = [this](const std::function<void()>& fn) {
        const std::string path = dir.file("stderr.txt");
        std::fflush(stderr);
        const int saved = dup(2);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        close(fd);
        fn();
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
        return vt::readFile(path);
    };
    struct Row {
        const char* name;
        std::function<uint32_t()> call;
        uint32_t code;
        std::string errorLine;  // "" none
        const char* libxml2;    // a message of libxml2's in the log
    };
    const std::string report = dir.file("report.xml");
    const std::vector<Row> rows = {
        {"verify, huge text", [&] { return Verified(huge, "", report).code; }, VANTOR_ERROR_INVALID_FILE,
         huge + ": " + beyond, "xmlSAX2Characters: huge text node"},
        {"sign, huge text", [&] { return sign(huge, dir.file("signed.xml"), true, false); }, VANTOR_ERROR_INVALID_FILE,
         huge + ": " + beyond, "xmlSAX2Characters: huge text node"},
        {"verify, not XML", [&] { return Verified(notXml).code; }, VANTOR_ERROR_INVALID_FILE,
         notXml + ": not a well-formed XML document", "Opening and ending tag mismatch"},
        {"verify, relative namespace name", [&] { return Verified(relative).code; }, 0,
         "Signature 0: its SignedInfo cannot be put in canonical form (Canonical XML 1.0)", "Relative namespace UR"},
        {"verify, relative namespace name in the content", [&] { return Verified(relativeInContent).code; }, 0,
         "Signature 0, reference 1: the referenced data cannot be put in canonical form (Canonical XML 1.0)",
         "Relative namespace UR"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t code = 1;
        std::string printed;
        const std::string log = logged(row.name, [&] { printed = stderrOf([&] { code = row.call(); }); });
        EXPECT_EQ("", printed);
        EXPECT_EQ(row.code, code);
        EXPECT_NE(std::string::npos, log.find(std::string(", 2, 0, libxml2, ")) ) << log;
        EXPECT_NE(std::string::npos, log.find(row.libxml2)) << log;
        const std::vector<std::string> errors = errorLines(log);
        if (!row.errorLine.empty()) {
            ASSERT_EQ(1u, errors.size()) << log;
            EXPECT_NE(std::string::npos, errors[0].find(row.errorLine)) << errors[0];
        }
    }
    Verified v(huge, "", report);
    EXPECT_NE(std::string::npos, vt::readFile(report).find(beyond));
}

// VANTOR_STATUS_PARTIAL_COVERAGE from what the validated references
// selected: real shapes that sign all the content (an enveloping signature,
// a root around the signature and its signed Object, a list of signatures,
// the XPath transform that leaves out the signatures, XAdES 1.2.2 and 1.3.2
// with signed and unsigned qualifying properties) read whole. What a reader
// sees and no signature signs does not: the root around signed parts (its
// name, and the order of the parts it holds), an element wrapped around the
// signed root, a processing instruction, a document type that declares
// something, a reference to a part, the moved element, a copy of a valid
// signature whose own ds:Object holds a forged amount, a signature over
// nothing, a filter that takes content out, and anything in a signature's
// machinery that verification does not read (a KeyName, also in a
// signature inserted into signed content, an element in SignatureValue,
// a note among the unsigned properties). The report and a warning line name
// the first part left unsigned. Every signature verifies in xmlsec1, except one with an
// element in its ds:Signature; one whose value goes on inside an element is
// not valid in ours.
TEST_F(XmlTest, CoverageOfTheDocument) {
    struct Row {
        const char* fixture;
        int index;
        bool partial;
        const char* uncovered;  // the part the report names; "" none
        bool valid = true;      // in ours
        bool xmlsecValid = true;
        const char* content = "";  // the detached content
    };
    const char* const keyName = "/Invoice/ds:Signature[1]/ds:KeyInfo[1]/ds:KeyName[1]";
    const Row rows[] = {
        {"enveloped-sha256.xml", 0, false, ""},
        {"root-id.xml", 0, false, ""},
        {"signed-root.xml", 0, false, ""},
        {"two-signatures.xml", 0, false, ""},
        {"enveloping.xml", 0, false, ""},
        {"root-object.xml", 0, false, ""},
        {"signature-list.xml", 0, false, "", true, true, "list-content.xml"},
        {"signature-list.xml", 1, false, "", true, true, "list-content.xml"},
        {"xpath-enveloped.xml", 0, false, ""},
        {"xades-bound.xml", 0, false, ""},
        {"xades-122.xml", 0, false, ""},
        {"xades-unsigned.xml", 0, false, ""},
        {"id-sha256.xml", 0, true, "/Envelope"},
        {"two-signatures.xml", 1, true, "/Envelope"},
        {"four-parts.xml", 0, true, "/inv:Batch"},
        {"four-parts-swapped.xml", 0, true, "/inv:Batch"},
        {"voided-root.xml", 0, true, "/VoidedRoot"},
        {"sub-element.xml", 0, true, "/inv:Batch"},
        {"wrapped-unique.xml", 0, true, "/Envelope"},
        {"cancelled.xml", 0, true, "/Cancelled"},
        {"draft-void.xml", 0, true, "/Draft"},
        {"root-object-attribute.xml", 0, true, "/Document"},
        {"root-object-pi.xml", 0, true, "/Document/processing-instruction('render')[1]"},
        {"stylesheet.xml", 0, true, "/processing-instruction('xml-stylesheet')"},
        {"dtd-attlist.xml", 0, true, "&lt;!ATTLIST Amount discount&gt;"},
        {"dtd-entity.xml", 0, true, "&lt;!ENTITY terms&gt;"},
        {"dtd-system.xml", 0, true, "&lt;!DOCTYPE Invoice SYSTEM \"invoice-defaults.dtd\"&gt;"},
        {"keyname.xml", 0, true, keyName},
        {"inserted-signature.xml", 1, true, keyName},
        {"value-child.xml", 0, true, "/Invoice/ds:Signature[1]/ds:SignatureValue[1]/Approved[1]"},
        {"value-split.xml", 0, true, "", false},
        {"xades-note.xml", 0, true,
         "/Invoice/ds:Signature[1]/ds:Object[1]/xades:QualifyingProperties[1]/xades:UnsignedProperties[1]/"
         "xades:Note[1]"},
        {"copied-signature.xml", 0, true, "/Invoice/ds:Signature[1]/ds:Object[1]"},
        {"copied-signature.xml", 1, true, "/Invoice/ds:Signature[1]/ds:Object[1]"},
        {"over-nothing.xml", 0, true, ""},
    };
    const std::string report = dir.file("report.xml");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.fixture) + " #" + std::to_string(row.index));
        std::string log;
        EXPECT_EQ(row.xmlsecValid, xmlsecVerify(fixtures->file(row.fixture), &log, row.index + 1) == 0) << log;
        uint32_t s = 0;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture), *row.content ? fixtures->file(row.content) : "", report);
            ASSERT_LT(row.index, v.count());
            s = v.rec(row.index).status;
        });
        EXPECT_EQ(row.valid, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        EXPECT_EQ(row.partial, (s & VANTOR_STATUS_PARTIAL_COVERAGE) != 0) << std::hex << s;
        // The warning line names the same part (the report escapes it).
        std::string part = row.uncovered;
        for (const auto& escape : {std::make_pair("&lt;", "<"), std::make_pair("&gt;", ">")})
            for (size_t at; (at = part.find(escape.first)) != std::string::npos;) part.replace(at, 4, escape.second);
        if (!part.empty()) {
            EXPECT_NE(std::string::npos, log.find(", 2, 0, judgeCoverage, Signature " + std::to_string(row.index) +
                                                  " does not cover " + part + "\n"))
                << log;
        }
        const std::string text = vt::readFile(report);
        const size_t signer = [&] {
            size_t at = 0;
            for (int i = 0; i <= row.index; ++i) at = text.find("<signer ", at + 1);
            return at;
        }();
        const std::string expected = std::string("<warningMessage>The signature covers only part of the document") +
                                     (*row.uncovered ? std::string(": ") + row.uncovered + " is not signed<" : "<");
        const size_t warning = text.find(expected, signer);
        EXPECT_EQ(row.partial, warning != std::string::npos && warning < text.find("</signer>", signer)) << text;
    }
}

// The work of a verification is bounded by its document, whoever signed the
// transforms (each file is made with a key of its own, so the signature
// value verifies). A thousand references to one element, or ten to the whole
// document, canonicalise it once and are valid; 200 references to nested
// elements stop at the work bound, 10,000 filter steps at the cap on
// transforms; of 100,000 empty ds:Signature elements after a valid signature
// only the first hundred get a record. The log tells which bound held.
TEST_F(XmlTest, WorkGrowsWithTheDocument) {
    std::string log;
    for (const char* control : {"references-1.xml", "same-references.xml"}) {
        EXPECT_EQ(0, xmlsecVerify(fixtures->file(control), &log)) << log;
        Verified v(fixtures->file(control));
        ASSERT_EQ(1, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID) << control;
        // The root around the signed element is not signed.
        if (std::string(control) == "references-1.xml") {
            EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_PARTIAL_COVERAGE);
        }
    }
    struct Row {
        const char* fixture;
        const char* logLine;  // nullptr: no error line
        int records;
        bool valid;
    };
    const Row rows[] = {
        {"references-1000.xml", nullptr, 1, true},
        {"same-references.xml", nullptr, 1, true},
        {"nested-references.xml", "the verification's work bound is reached", 1, false},
        {"predicates.xml", "XPath Filter 2.0 \"subtract\" expression \"/descendant::*[count(*)>=0]", 1, false},
        {"transforms.xml", "More than 16 transforms in one reference: refused", 1, false},
        {"empty-signatures.xml",
         "100000 ds:Signature elements without SignedInfo: those after the first 100 get no record", 101, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        uint32_t status = 0;
        log = logged(row.fixture, [&] {
            Verified v(fixtures->file(row.fixture));
            ASSERT_EQ(row.records, v.count());
            status = v.rec(0).status;
            for (int i = 1; i < v.count(); ++i) EXPECT_EQ(0u, v.rec(i).status);
        });
        EXPECT_EQ(kCertBits, status & kCertBits);
        EXPECT_EQ(row.valid, (status & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << status;
        if (row.logLine) {
            EXPECT_NE(std::string::npos, log.find(row.logLine)) << log.substr(0, 4000);
        }
        EXPECT_EQ(row.logLine ? 1u : 0u, errorLines(log).size()) << log.substr(0, 4000);
    }
}

// The shapes that cost minutes before (a filter of 48 string predicates
// around a large text; references with an unknown DigestMethod and filters
// over the document's own text; two thousand prefixes on the root around
// nested elements) are refused before anything is evaluated, or stop at the
// work bound, with one error line whose words the report repeats. Made at
// two sizes (tests/tools/make_xml_coverage.py --shape), the larger spends at
// most twice the node visits of the smaller (the "Work:" line), so their
// time grows no faster than the document.
TEST_F(XmlTest, HostileShapesCostInProportion) {
    std::string log;
    struct Shape {
        const char* name;
        int scale;
        const char* words;  // the error line's words, repeated by the report
    };
    const Shape shapes[] = {
        {"strings", 64, "XPath Filter 2.0 \"subtract\" expression \"/descendant::*[contains(.,'q0') or"},
        {"translate", 10, "digest method urn:example:unknown-digest not supported"},
        {"namespaces", 1000, "the verification's work bound is reached"},
    };
    const std::string report = dir.file("report.xml");
    for (const Shape& shape : shapes) {
        unsigned long long work[2] = {0, 0};
        for (int doubled = 0; doubled < 2; ++doubled) {
            const int scale = shape.scale << doubled;
            const std::string name = std::string(shape.name) + "-" + std::to_string(scale) + ".xml";
            SCOPED_TRACE(name);
            std::string made;
            ASSERT_EQ(0, makeXmlCoverage(vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) +
                                             " " + vt::shq(dir.path()) + " --shape " + shape.name + " " +
                                             std::to_string(scale),
                                         &made))
                << made;
            uint32_t status = 0;
            log = logged(name, [&] {
                Verified v(dir.file(name), "", report);
                ASSERT_EQ(1, v.count());
                status = v.rec(0).status;
            });
            EXPECT_EQ(kCertBits, status & kCertBits);
            EXPECT_EQ(0u, status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
            const std::vector<std::string> errors = errorLines(log);
            ASSERT_EQ(1u, errors.size()) << log.substr(0, 4000);
            EXPECT_NE(std::string::npos, errors[0].find(shape.words)) << errors[0];
            EXPECT_NE(std::string::npos,
                      vt::readFile(report).find(std::string("<errorMessage>Signature not valid: ") + shape.words));
            const size_t at = log.find(", Load, Work: ");
            ASSERT_NE(std::string::npos, at) << log.substr(0, 4000);
            work[doubled] = std::stoull(log.substr(at + 14));
        }
        EXPECT_GT(work[0], 0u);
        EXPECT_LE(work[1], 2 * work[0]) << shape.name;
    }
}

// The values of the Id attributes of a signed file, in document order.
std::vector<std::string> idsOf(const std::string& text) {
    std::vector<std::string> ids;
    for (size_t at = 0; (at = text.find(" Id=\"", at)) != std::string::npos;) {
        at += 5;
        ids.push_back(text.substr(at, text.find('"', at) - at));
    }
    return ids;
}

// Signing a signed document, twice and three times, XAdES and plain, in
// place (output = input) or to a new file, over our own signatures and over
// xmlsec1's that leave room for more: after each signing every signature
// verifies, in ours and one by one in xmlsec1, ours cover the whole
// document and the earlier ones what they covered before, each XAdES
// signature keeps its signed properties, and no two elements carry the same
// Id.
TEST_F(XmlTest, ResigningKeepsEverySignatureValid) {
    struct Row {
        const char* what;
        std::string start;        // the document signed first
        int earlier;              // the signatures it holds
        std::vector<bool> cades;  // a signing each, XAdES or plain
        bool inPlace;
    };
    const Row rows[] = {
        {"XAdES three times, in place", kLayouts[0].xml, 0, {true, true, true}, true},
        {"plain three times, each to a new file", kLayouts[1].xml, 0, {false, false, false}, false},
        {"XAdES, plain, XAdES over a root that declares ds", kLayouts[2].xml, 0, {true, false, true}, true},
        {"an element already carries the SignedProperties Id",
         "<doc><p Id=\"xadesSignedProperties\">100</p></doc>", 0, {true, true}, false},
        {"over xmlsec1's signature that subtracts every signature", vt::readFile(fixtures->file("cosign-sha256.xml")),
         1, {true, false}, true},
        {"over xmlsec1's signature by Id", vt::readFile(fixtures->file("id-sha256.xml")), 1, {false, true}, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string current = write("resign" + std::to_string(n++) + ".xml", row.start);
        // What the earlier signatures cover before: xmlsec1's by Id leaves
        // the root around its element unsigned, and signing adds nothing it
        // would have to cover.
        std::vector<uint32_t> earlierCoverage;
        {
            Verified before(current);
            for (int i = 0; i < row.earlier; ++i)
                earlierCoverage.push_back(before.rec(i).status & VANTOR_STATUS_PARTIAL_COVERAGE);
        }
        for (size_t signing = 0; signing < row.cades.size(); ++signing) {
            const int count = row.earlier + static_cast<int>(signing) + 1;
            SCOPED_TRACE("after signing " + std::to_string(signing + 1));
            const std::string output = row.inPlace ? current : dir.file("resign" + std::to_string(n++) + ".xml");
            ASSERT_EQ(0u, sign(current, output, row.cades[signing], false));
            current = output;
            const std::string text = vt::readFile(current);
            const std::vector<std::string> ids = idsOf(text);
            EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size()) << text;

            Verified v(current);
            ASSERT_EQ(count, v.count());
            for (int i = 0; i < count; ++i) {
                SCOPED_TRACE("signature " + std::to_string(i + 1));
                const uint32_t s = v.rec(i).status;
                EXPECT_TRUE(s & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << s;
                // The other signatures and their signed properties are no
                // unsigned content.
                EXPECT_EQ(i < row.earlier ? earlierCoverage[i] : 0u, s & VANTOR_STATUS_PARTIAL_COVERAGE)
                    << std::hex << s;
                if (i >= row.earlier) {
                    EXPECT_EQ(row.cades[i - row.earlier] ? kXadesBits : 0u, s & kXadesBits);
                }
                std::string log;
                EXPECT_EQ(0, xmlsecVerify(current, &log, i + 1)) << log;
            }
        }
    }
}

// A signature over the whole document that does not subtract later
// signatures (xmlsec1's enveloped-signature transform) cannot stay valid
// beside another enveloped one, and a document that is itself a signature
// leaves nothing to sign: signing is refused with an error line, nothing is
// written, and a file signed in place stays as it was. A detached signature
// of such a document is made as before.
TEST_F(XmlTest, ResigningRefusedWhereASignatureWouldBreak) {
    const std::string detached = dir.file("detached.xml");
    ASSERT_EQ(0u, sign(write("content.xml", kLayouts[0].xml), detached, true, true));
    const std::string logFile = dir.file("vantor.log");
    api().set_string(VANTOR_OPT_LOGFILE, logFile.c_str());
    for (const std::string& fixture : {fixtures->file("enveloped-sha256.xml"), fixtures->file("two-signatures.xml"),
                                       detached}) {
        for (bool inPlace : {true, false}) {
            SCOPED_TRACE(fixture + (inPlace ? ", in place" : ", to a new file"));
            const std::string original = vt::readFile(fixture);
            const std::string input = write("signed.xml", original), output = dir.file("refused.xml");
            EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, sign(input, inPlace ? input : output, true, false));
            EXPECT_EQ(original, vt::readFile(input));
            EXPECT_FALSE(vt::fileExists(output));
        }
    }
    api().set_string(VANTOR_OPT_LOGFILE, "");
    const std::string lines = vt::readFile(logFile);
    EXPECT_NE(std::string::npos, lines.find("signature 1 of the document would not verify beside another")) << lines;
    EXPECT_NE(std::string::npos, lines.find("the document is itself a signature: nothing to sign")) << lines;

    const std::string input = write("signed.xml", vt::readFile(fixtures->file("enveloped-sha256.xml")));
    const std::string signature = dir.file("beside.xml");
    ASSERT_EQ(0u, sign(input, signature, true, true));
    std::string log;
    EXPECT_EQ(0, xmlsecVerify(input, &log)) << log;
    EXPECT_EQ(0, xmlsecVerify(signature, &log)) << log;
}

// A detached reference is the path from the signature's folder to its
// input, percent-encoded as RFC 3986 asks, whatever the signer's working
// directory: xmlsec1, run in the signature's folder, finds the input. The
// derived name is signed_<base name>.xml beside the input.
TEST_F(XmlTest, DetachedReferencesResolve) {
    struct Row {
        const char* name;
        const char* uri;
        bool relativeInput;  // named from the signer's working directory
        bool outputElsewhere;
    };
    const Row rows[] = {
        {"a#b.xml", "a%23b.xml", true, false},
        {"with space.xml", "with%20space.xml", false, false},
        {"100%.xml", "100%25.xml", true, false},
        {"caf\xc3\xa9.xml", "caf%C3%A9.xml", false, false},
        {"a:b.xml", "a%3Ab.xml", true, false},
        {"a#b.xml", "../docs/a%23b.xml", true, true},
    };
    ASSERT_EQ(0, vt::run("mkdir -p " + vt::shq(dir.file("docs")) + " " + vt::shq(dir.file("out"))));
    // The signer works in the scratch folder; the test's own is restored.
    struct WorkingDirectory {
        std::string saved;
        explicit WorkingDirectory(const std::string& to) : saved(std::filesystem::current_path()) {
            std::filesystem::current_path(to);
        }
        ~WorkingDirectory() { std::filesystem::current_path(saved); }
    } cwd(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.outputElsewhere ? ", output in another folder" : ""));
        const std::string input = write("docs/" + std::string(row.name), kLayouts[0].xml);
        const std::string signature = row.outputElsewhere ? dir.file("out/signature.xml")
                                                          : dir.file("docs/signed_" + std::string(row.name) + ".xml");
        ASSERT_EQ(0u, sign(row.relativeInput ? "docs/" + std::string(row.name) : input,
                           row.outputElsewhere ? "out/signature.xml" : "", true, true));
        ASSERT_TRUE(vt::fileExists(signature));
        EXPECT_NE(std::string::npos, vt::readFile(signature).find("URI=\"" + std::string(row.uri) + "\""));
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(signature, &log)) << log;
        Verified v(signature, input);
        ASSERT_EQ(1, v.count());
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID);
    }
}

// XAdES-BES as this library writes it holds no time stamp: a TSA URL set
// for XML signing is not contacted, and a warning line says that no time
// stamp is added.
TEST_F(XmlTest, TsaUrlGetsAWarning) {
    const std::string logFile = dir.file("vantor.log");
    api().set_string(VANTOR_OPT_LOGFILE, logFile.c_str());
    api().set_int(VANTOR_OPT_LOGLEVEL, 2);
    const std::string url = "http://127.0.0.1:" + std::to_string(vt::closedPort()) + "/tsa";
    const uint32_t rv = sign(write("doc.xml", kLayouts[0].xml), dir.file("signed.xml"), true, false, url);
    api().set_string(VANTOR_OPT_LOGFILE, "");
    api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    EXPECT_EQ(0u, rv);
    const std::string log = vt::readFile(logFile);
    EXPECT_NE(std::string::npos, log.find("no time stamp is added to an XML signature (TSA URL " + url + ")")) << log;
}

// Output names when none is set: "<input>.xml" enveloped,
// "signed_<base name>.xml" beside a detached input; the context keeps its
// empty setting. Input that is not XML writes nothing.
TEST_F(XmlTest, OutputNamesAndRefusals) {
    const std::string input = write("doc.xml", "<doc>100</doc>");
    ASSERT_EQ(0u, sign(input, "", false, false));
    ASSERT_EQ(0u, sign(input, "", true, true));
    std::string log;
    EXPECT_EQ(0, xmlsecVerify(dir.file("doc.xml.xml"), &log)) << log;
    EXPECT_EQ(0, xmlsecVerify(dir.file("signed_doc.xml.xml"), &log)) << log;

    const std::string notXml = write("bad.xml", "<doc>unclosed");
    EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, sign(notXml, dir.file("bad-out.xml"), true, false));
    EXPECT_FALSE(vt::fileExists(dir.file("bad-out.xml")));
    EXPECT_EQ((std::vector<std::string>{"bad.xml", "doc.xml", "doc.xml.xml", "signed_doc.xml.xml"}),
              vt::listDir(dir.path()));
}

// Reading an ".xml" returns 0 and writes nothing, even for a missing file.
TEST_F(XmlTest, ReadWritesNothing) {
    for (const std::string& file : {fixtures->file("enveloped-sha256.xml"), dir.file("missing.xml")}) {
        SCOPED_TRACE(file);
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, dir.file("out").c_str());
        EXPECT_EQ(0u, api().read_read(ctx));
        api().read_cleanup(ctx);
        EXPECT_FALSE(vt::fileExists(dir.file("out")));
    }
}

// A hash-only signer (the remote services) is handed the bare SHA-256
// digest of the canonical SignedInfo and signs it as such a service does:
// it wraps it into a SHA-256 DigestInfo itself. The signature names
// RSA-SHA256 in both modes, and xmlsec1 accepts it.
class HashOnlySigner : public CBaseSigner {
public:
    explicit HashOnlySigner(CBaseSigner& token) : m_token(token) {}
    u32 GetCertificate(const char* alias, CCertificate** certificate, ZelByteArray& id) override {
        return m_token.GetCertificate(alias, certificate, id);
    }
    u32 Sign(const ZelByteArray& data, const ZelByteArray& id, u32 mechanism, ZelByteArray& signature) override {
        received.push_back(data.getLength());
        ZelByteArray digestInfo;
        CDigestInfo(CAlgorithmIdentifier(algoid::kSha256), CASN1OctetString(data))
            .toByteArray(digestInfo);
        return m_token.Sign(digestInfo, id, mechanism, signature);
    }
    u32 Logout() override { return m_token.Logout(); }
    std::vector<u32> received;

private:
    CBaseSigner& m_token;
};

TEST_F(XmlTest, HashOnlySignerGetsTheBareDigest) {
    CCryptoki token;
    ASSERT_EQ(0u, token.LoadModule(vt::softHsmModule()));
    ASSERT_EQ(0u, token.Attach());
    ASSERT_EQ(0u, token.OpenSession(-1));
    ASSERT_EQ(0u, token.Login(kPin));
    HashOnlySigner signer(token);
    CSignatureGenerator context(&signer, true);
    const std::string input = write("remote.xml", kLayouts[1].xml);
    for (bool xades : {true, false}) {
        SCOPED_TRACE(xades ? "XAdES" : "plain");
        CXAdESGenerator generator(context, xades, input.c_str());
        std::string xml = kLayouts[1].xml;
        generator.SetContent(ZelByteArray(reinterpret_cast<const u8*>(xml.data()), static_cast<u32>(xml.size())));
        ZelByteArray out;
        ASSERT_EQ(0u, generator.Generate(&out, 0, 0));
        ASSERT_FALSE(signer.received.empty());
        EXPECT_EQ(32u, signer.received.back());
        const std::string output = write(xades ? "remote-xades.xml" : "remote-plain.xml",
                                         std::string(reinterpret_cast<const char*>(out.getData()), out.getLength()));
        EXPECT_NE(std::string::npos, vt::readFile(output).find("xmldsig-more#rsa-sha256"));
        std::string log;
        EXPECT_EQ(0, xmlsecVerify(output, &log)) << log;
    }
    token.Logout();
}

}  // namespace
