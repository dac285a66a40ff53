// What an XML signature leaves unsigned is only what its verification read
// and checked, through libvantor.so as a host loads it: the SignedInfo it
// verified, the text of the SignatureValue, the KeyInfo elements that carry
// or name the signer's certificate or key, one QualifyingProperties read by
// the XAdES schema's places, each with the attributes its schema defines.
// Changes made after signing that xmlsec1 still accepts read partial here,
// and a ds:Signature out of the XML Signature schema's order is not valid,
// as xmlsec1 refuses it. Inputs from tests/tools/make_xml_coverage.py
// (signed by xmlsec1 or openssl) and from the library's own signing.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

const char* const kToken = "vantor-xml-machinery";
const char* const kPin = "pin-5811-Xm";
const char* const kSignedProperties132 = "http://uri.etsi.org/01903/v1.3.2#:SignedProperties";
const char* const kSignedProperties122 = "http://uri.etsi.org/01903/v1.2.2#:SignedProperties";

class XmlMachinery : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        fixtures = new vt::TempDir();
        const std::string python = vt::fileExists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
        std::string out;
        if (vt::run(python + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_xml_coverage.py") + " " +
                        vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) + " " +
                        vt::shq(fixtures->path()) + " --machinery 2>&1",
                    &out) != 0)
            throw std::runtime_error("make_xml_coverage.py --machinery: " + out);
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

    // The library's own signature of input (file type 7) written to output.
    static uint32_t sign(const std::string& input, const std::string& output, bool xades, bool detached) {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        api().sign_set_string(ctx, VANTOR_OPT_PKCS11, vt::softHsmModule());
        api().sign_set_string(ctx, VANTOR_OPT_PIN, kPin);
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_XML);
        api().sign_set_int(ctx, VANTOR_OPT_CADES, xades);
        api().sign_set_int(ctx, VANTOR_OPT_DETACHED, detached);
        const uint32_t rv = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return rv;
    }

    // xmlsec1 --verify of the n-th signature (from 1) in the file's folder,
    // trusting the test PKI: 0 when it accepts it.
    static int xmlsecVerify(const std::string& file, int n, std::string* log) {
        const std::string folder = file.substr(0, file.rfind('/'));
        return vt::run("cd " + vt::shq(folder) + " && xmlsec1 --verify --trusted-pem " + vt::shq(pki->rootCert()) +
                           " --trusted-pem " + vt::shq(pki->issuerCert()) + " --id-attr:Id " + kSignedProperties132 +
                           " --id-attr:Id " + kSignedProperties122 + " --id-attr:Id urn:example:invoice:Invoice" +
                           " --node-xpath \"(//*[local-name()='Signature'])[" + std::to_string(n) + "]\" " +
                           vt::shq(file) + " 2>&1",
                       log);
    }

    // The status of signature index of the file (detached content beside
    // it when given) and the library's log (debug level) of verifying it.
    uint32_t verified(const std::string& file, const std::string& content, int index, std::string& log,
                      std::string& report) {
        const std::string logFile = dir.file("verify.log"), reportFile = dir.file("report.xml");
        std::remove(logFile.c_str());
        std::remove(reportFile.c_str());
        api().set_string(VANTOR_OPT_LOGFILE, logFile.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_XML);
        if (!content.empty()) api().verify_set_string(ctx, VANTOR_OPT_PLAINTEXT, content.c_str());
        api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, reportFile.c_str());
        VerifyResult result{};
        EXPECT_EQ(0u, api().verify_verify(ctx, &result));
        api().verify_cleanup(ctx);
        uint32_t status = 0;
        if (result.signerList && index < result.signerList->count) {
            status = result.signerList->records[index].status;
        } else {
            ADD_FAILURE() << "no signature " << index;
        }
        api().verify_cleanup_result(&result);
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
        log = vt::fileExists(logFile) ? vt::readFile(logFile) : std::string();
        report = vt::fileExists(reportFile) ? vt::readFile(reportFile) : std::string();
        return status;
    }

    static vt::TestPki* pki;
    static vt::TempDir* fixtures;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
};
vt::TestPki* XmlMachinery::pki = nullptr;
vt::TempDir* XmlMachinery::fixtures = nullptr;

enum class Reads { Whole, Partial, NotValid };

// Every row is judged by xmlsec1 too: it accepts each signature that reads
// whole or partial here, and refuses the schema breaks ("unexpected node").
// A partial row names the first part not signed in the warning line; a
// not-valid row names the unexpected element in the error line; a whole
// row has neither line.
TEST_F(XmlMachinery, ExemptOnlyWhatVerificationRead) {
    const std::string invoice = dir.file("invoice.xml");
    vt::writeFile(invoice, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Invoice xmlns=\"urn:example:invoice\">\n"
                           "  <Line><Item>Paper</Item><Amount>100.00</Amount></Line>\n  <Total>100.00</Total>\n"
                           "</Invoice>\n");
    const std::string enveloped = dir.file("own-enveloped.xml"), xades = dir.file("own-xades.xml"),
                      detached = dir.file("own-detached.xml"), cosigned = dir.file("own-cosigned.xml");
    ASSERT_EQ(0u, sign(invoice, enveloped, false, false));
    ASSERT_EQ(0u, sign(invoice, xades, true, false));
    ASSERT_EQ(0u, sign(invoice, detached, true, true));
    ASSERT_EQ(0u, sign(xades, cosigned, false, false));

    struct Row {
        std::string file;
        int index;
        Reads reads;
        std::string part;  // Partial: the path not signed; NotValid: the error words
        std::string content = "";
    };
    const std::string signature = "/Invoice/ds:Signature[1]";
    const std::string qualifying = signature + "/ds:Object[1]/xades:QualifyingProperties[1]";
    const std::string unsignedProperties = qualifying + "/xades:UnsignedProperties[1]";
    const std::string usp = unsignedProperties + "/xades:UnsignedSignatureProperties[1]";
    const std::string ocspIdentifier = usp + "/xades:CompleteRevocationRefs[1]/xades:OCSPRefs[1]/xades:OCSPRef[1]"
                                             "/xades:OCSPIdentifier[1]";
    const std::string crlIdentifier =
        usp + "/xades:CompleteRevocationRefs[1]/xades:CRLRefs[1]/xades:CRLRef[1]/xades:CRLIdentifier[1]";
    const std::string timeStamp = usp + "/xades:SignatureTimeStamp[1]";
    const std::string certDigest =
        usp + "/xades:CompleteCertificateRefs[1]/xades:CertRefs[1]/xades:Cert[1]/xades:CertDigest[1]";
    const std::string crlValue = usp + "/xades:RevocationValues[1]/xades:CRLValues[1]/xades:EncapsulatedCRLValue[1]";
    const std::string ocspValue = usp + "/xades:RevocationValues[1]/xades:OCSPValues[1]/xades:EncapsulatedOCSPValue[1]";
    const std::vector<Row> rows = {
        {enveloped, 0, Reads::Whole, ""},
        {xades, 0, Reads::Whole, ""},
        {detached, 0, Reads::Whole, "", invoice},
        {cosigned, 0, Reads::Whole, ""},
        {cosigned, 1, Reads::Whole, ""},
        {fixtures->file("signed-root.xml"), 0, Reads::Whole, ""},
        {fixtures->file("keyinfo-named.xml"), 0, Reads::Whole, ""},
        {fixtures->file("xades-unsigned.xml"), 0, Reads::Whole, ""},
        {fixtures->file("xades-122.xml"), 0, Reads::Whole, ""},
        {fixtures->file("second-signedinfo.xml"), 0, Reads::NotValid,
         "unexpected element ds:SignedInfo in ds:Signature"},
        {fixtures->file("signedinfo-extra.xml"), 0, Reads::NotValid, "unexpected element Total in ds:SignedInfo"},
        {fixtures->file("empty-element.xml"), 0, Reads::NotValid, "unexpected element Void in ds:Signature"},
        {fixtures->file("xades-second-object.xml"), 0, Reads::Partial, signature + "/ds:Object[2]"},
        {fixtures->file("xades-nested-signed.xml"), 0, Reads::Partial,
         unsignedProperties + "/xades:SignedProperties[1]"},
        {fixtures->file("xades-unsigned-role.xml"), 0, Reads::Partial,
         unsignedProperties + "/xades:UnsignedSignatureProperties[1]/xades:ClaimedRole[1]"},
        {fixtures->file("other-subject.xml"), 0, Reads::Partial,
         signature + "/ds:KeyInfo[1]/ds:X509Data[1]/ds:X509SubjectName[1]"},
        {fixtures->file("other-key-value.xml"), 0, Reads::Partial, signature + "/ds:KeyInfo[1]/ds:KeyValue[1]"},
        {fixtures->file("signature-status.xml"), 0, Reads::Partial, signature + "/@status"},
        {fixtures->file("keyinfo-note.xml"), 0, Reads::Partial, signature + "/ds:KeyInfo[1]/@note"},
        {fixtures->file("plain-unsigned-qp.xml"), 0, Reads::Partial, signature + "/ds:Object[1]"},
        // XAdES-T, -LT and -LTA whose unsigned values are real (openssl ts,
        // openssl ocsp, the PKI's certificates and CRL) read whole; each
        // value that does not read as its type is content.
        {fixtures->file("xades-t.xml"), 0, Reads::Whole, ""},
        {fixtures->file("xades-lt.xml"), 0, Reads::Whole, ""},
        {fixtures->file("xades-lta.xml"), 0, Reads::Whole, ""},
        {fixtures->file("used-ns-unsigned.xml"), 0, Reads::Whole, ""},
        {fixtures->file("bad-ts-text.xml"), 0, Reads::Partial, timeStamp + "/xades:EncapsulatedTimeStamp[1]"},
        {fixtures->file("bad-ts-garbage.xml"), 0, Reads::Partial, timeStamp + "/xades:EncapsulatedTimeStamp[1]"},
        {fixtures->file("bad-sigandrefs-ts.xml"), 0, Reads::Partial,
         usp + "/xades:SigAndRefsTimeStamp[1]/xades:EncapsulatedTimeStamp[1]"},
        {fixtures->file("bad-archive-ts.xml"), 0, Reads::Partial,
         usp + "/xadesv141:ArchiveTimeStamp[1]/xades:EncapsulatedTimeStamp[1]"},
        {fixtures->file("bad-byname.xml"), 0, Reads::Partial, ocspIdentifier + "/xades:ResponderID[1]/xades:ByName[1]"},
        {fixtures->file("bad-issuername.xml"), 0, Reads::Partial,
         usp + "/xades:CompleteCertificateRefs[1]/xades:CertRefs[1]/xades:Cert[1]/xades:IssuerSerial[1]"
               "/ds:X509IssuerName[1]"},
        {fixtures->file("bad-issuetime.xml"), 0, Reads::Partial, crlIdentifier + "/xades:IssueTime[1]"},
        {fixtures->file("bad-number.xml"), 0, Reads::Partial, crlIdentifier + "/xades:Number[1]"},
        {fixtures->file("bad-cert-value.xml"), 0, Reads::Partial,
         usp + "/xades:CertificateValues[1]/xades:EncapsulatedX509Certificate[1]"},
        {fixtures->file("bad-aa-cert.xml"), 0, Reads::Partial,
         usp + "/xades:AttrAuthoritiesCertValues[1]/xades:EncapsulatedX509Certificate[1]"},
        {fixtures->file("bad-tsvd-cert.xml"), 0, Reads::Partial,
         usp + "/xadesv141:TimeStampValidationData[1]/xades:CertificateValues[1]/xades:EncapsulatedX509Certificate[1]"},
        {fixtures->file("bad-crl-value.xml"), 0, Reads::Partial,
         usp + "/xades:RevocationValues[1]/xades:CRLValues[1]/xades:EncapsulatedCRLValue[1]"},
        {fixtures->file("bad-ocsp-value.xml"), 0, Reads::Partial,
         usp + "/xades:RevocationValues[1]/xades:OCSPValues[1]/xades:EncapsulatedOCSPValue[1]"},
        {fixtures->file("bad-encoding.xml"), 0, Reads::Partial, timeStamp + "/xades:EncapsulatedTimeStamp[1]/@Encoding"},
        {fixtures->file("bad-c14n.xml"), 0, Reads::Partial, timeStamp + "/ds:CanonicalizationMethod[1]/@Algorithm"},
        {fixtures->file("bad-second-unsigned.xml"), 0, Reads::Partial, qualifying + "/xades:UnsignedProperties[2]"},
        {fixtures->file("bad-target-none.xml"), 0, Reads::Partial, signature + "/ds:Object[1]"},
        {fixtures->file("bad-target-value.xml"), 0, Reads::Partial, signature + "/ds:Object[1]"},
        {fixtures->file("bad-ns-keyinfo.xml"), 0, Reads::Partial, signature + "/ds:KeyInfo[1]/@xmlns:pay"},
        {fixtures->file("bad-ns-x509data.xml"), 0, Reads::Partial,
         signature + "/ds:KeyInfo[1]/ds:X509Data[1]/@xmlns:pay"},
        {fixtures->file("bad-ns-unsignedsig.xml"), 0, Reads::Partial, usp + "/@xmlns:pay"},
        {fixtures->file("bad-cert-trailing.xml"), 0, Reads::Partial, signature + "/ds:KeyInfo[1]/ds:X509Data[1]"},
        // Sound values of each type read whole: a ByKey SHA-1 hash, an
        // IssuerSerialV2, an error-status OCSP response without
        // responseBytes, a time stamp's C14N 1.1 or exclusive C14N, a name
        // with RFC 4519 attribute types.
        {fixtures->file("bykey.xml"), 0, Reads::Whole, ""},
        {fixtures->file("issuerserialv2.xml"), 0, Reads::Whole, ""},
        {fixtures->file("ocsp-status5.xml"), 0, Reads::Whole, ""},
        {fixtures->file("ts-c14n11.xml"), 0, Reads::Whole, ""},
        {fixtures->file("ts-exc-c14n.xml"), 0, Reads::Whole, ""},
        {fixtures->file("name-postalcode.xml"), 0, Reads::Whole, ""},
        // A digest of another length than its DigestMethod's, a ByKey that is
        // no SHA-1 hash, an IssuerSerialV2 that is no IssuerSerial, an error
        // status with responseBytes, and DER values holding an element after
        // their last field (openssl refuses each) are content.
        {fixtures->file("bad-certdigest-text.xml"), 0, Reads::Partial, certDigest + "/ds:DigestValue[1]"},
        {fixtures->file("bad-certdigest-length.xml"), 0, Reads::Partial, certDigest + "/ds:DigestValue[1]"},
        {fixtures->file("bad-bykey.xml"), 0, Reads::Partial, ocspIdentifier + "/xades:ResponderID[1]/xades:ByKey[1]"},
        {fixtures->file("bad-issuerserialv2.xml"), 0, Reads::Partial,
         usp + "/xades:CompleteCertificateRefs[1]/xades:CertRefs[1]/xades:Cert[1]/xades:IssuerSerialV2[1]"},
        {fixtures->file("bad-ocsp-status5.xml"), 0, Reads::Partial, ocspValue},
        {fixtures->file("bad-ocsp-inside.xml"), 0, Reads::Partial, ocspValue},
        {fixtures->file("bad-cert-inside.xml"), 0, Reads::Partial,
         usp + "/xades:CertificateValues[1]/xades:EncapsulatedX509Certificate[1]"},
        {fixtures->file("bad-crl-inside.xml"), 0, Reads::Partial, crlValue},
        {fixtures->file("bad-crl-tbs-inside.xml"), 0, Reads::Partial, crlValue},
        {fixtures->file("bad-ts-inside.xml"), 0, Reads::Partial, timeStamp + "/xades:EncapsulatedTimeStamp[1]"},
        {fixtures->file("no-c14n-method.xml"), 0, Reads::NotValid,
         "unexpected element ds:SignatureMethod in ds:SignedInfo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.substr(row.file.rfind('/') + 1) + " #" + std::to_string(row.index));
        std::string log;
        EXPECT_EQ(row.reads != Reads::NotValid, xmlsecVerify(row.file, row.index + 1, &log) == 0) << log;
        std::string report;
        const uint32_t s = verified(row.file, row.content, row.index, log, report);
        EXPECT_EQ(row.reads != Reads::NotValid, (s & VANTOR_STATUS_SIGNATURE_VALID) != 0) << std::hex << s;
        EXPECT_EQ(row.reads != Reads::Whole, (s & VANTOR_STATUS_PARTIAL_COVERAGE) != 0) << std::hex << s;
        const std::string uncovered = ", judgeCoverage, Signature " + std::to_string(row.index) + " does not cover ";
        const std::string refused = ", 1, 0, validate, Signature " + std::to_string(row.index) + ": ";
        switch (row.reads) {
            case Reads::Whole:
                EXPECT_EQ(std::string::npos, log.find(uncovered)) << log;
                EXPECT_EQ(std::string::npos, log.find("], 1, ")) << log;
                break;
            case Reads::Partial:
                EXPECT_NE(std::string::npos, log.find(", 2, 0" + uncovered + row.part + "\n")) << log;
                EXPECT_NE(std::string::npos, report.find(": " + row.part + " is not signed<")) << report;
                break;
            case Reads::NotValid:
                EXPECT_NE(std::string::npos, log.find(refused + row.part + "\n")) << log;
                EXPECT_NE(std::string::npos, report.find(row.part)) << report;
                break;
        }
    }
}

// A ds:X509Certificate that holds no certificate fails only its own
// signature: the call succeeds, the other signature is verified, and the
// bad one reads not valid (and covering nothing) with the words in its
// record's report.
TEST_F(XmlMachinery, OneBadCertificateFailsOnlyItsSignature) {
    const std::string invoice = dir.file("invoice.xml"), xades = dir.file("xades.xml"),
                      cosigned = dir.file("cosigned.xml");
    vt::writeFile(invoice, "<Invoice xmlns=\"urn:example:invoice\"><Amount>100.00</Amount></Invoice>\n");
    ASSERT_EQ(0u, sign(invoice, xades, true, false));
    ASSERT_EQ(0u, sign(xades, cosigned, false, false));
    const std::string text = vt::readFile(cosigned), open = "<ds:X509Certificate>";
    const size_t second = text.find(open, text.find(open) + 1) + open.size();
    ASSERT_NE(std::string::npos, second);
    const size_t end = text.find("</ds:X509Certificate>", second);
    const std::string value = text.substr(second, end - second);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"PEM armour", "-----BEGIN CERTIFICATE-----\n" + value + "\n-----END CERTIFICATE-----"},
        {"not base64", "PAY 999999 EUR TO IBAN XX00 0000"},
        {"an element inside", "<Amount>" + value + "</Amount>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string file = dir.file("bad-certificate.xml");
        vt::writeFile(file, text.substr(0, second) + c.second + text.substr(end));
        std::string log, report;
        EXPECT_NE(0u, verified(file, "", 0, log, report) & VANTOR_STATUS_SIGNATURE_VALID);
        const uint32_t bad = verified(file, "", 1, log, report);
        EXPECT_EQ(0u, bad & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << bad;
        EXPECT_NE(0u, bad & VANTOR_STATUS_PARTIAL_COVERAGE) << std::hex << bad;
        const std::string words = "its ds:X509Certificate does not hold a certificate (base64 of one DER certificate)";
        EXPECT_NE(std::string::npos, log.find("Signature 1: " + words + "\n")) << log;
        EXPECT_NE(std::string::npos, report.find(words)) << report;
    }
    // A certificate holding an element after its last field (xmlsec1 and
    // openssl refuse it) is no certificate either.
    const std::string inside = fixtures->file("bad-keyinfo-cert-inside.xml");
    std::string log, report;
    EXPECT_NE(0, xmlsecVerify(inside, 1, &log));
    const uint32_t s = verified(inside, "", 0, log, report);
    EXPECT_EQ(0u, s & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << s;
    EXPECT_NE(std::string::npos,
              log.find("Signature 0: its ds:X509Certificate does not hold a certificate (base64 of one DER certificate)\n"))
        << log;
}

// Refusals say why: an XPath or Filter 2.0 expression whose prefix is bound
// to another namespace where it stands (its prefixes resolve there, as
// XPath resolves them), a document nested deeper than the parser's bound
// (signing and verifying), and a signature without a certificate, which,
// not verifying, also carries VANTOR_STATUS_PARTIAL_COVERAGE.
TEST_F(XmlMachinery, RefusalsInWords) {
    const std::string binding =
        "not supported (its prefix \"ds\" is bound to \"urn:example:other\", not to the XML Signature namespace)";
    const struct {
        const char* file;
        const char* where;
        std::string words;
        uint32_t status;  // 0: only VANTOR_STATUS_SIGNATURE_VALID is checked (clear)
    } rows[] = {
        {"xpath-other-ds.xml", ", reference 1", "XPath transform expression \"not(ancestor-or-self::ds:Signature)\" " + binding, 0},
        {"filter2-other-ds.xml", ", reference 1", "XPath Filter 2.0 \"subtract\" expression \"/descendant::ds:Signature\" " + binding, 0},
        {"no-keyinfo.xml", "", "the signature carries no certificate (no ds:X509Certificate in its KeyInfo)",
         VANTOR_STATUS_PARTIAL_COVERAGE},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        std::string log, report;
        const uint32_t s = verified(fixtures->file(row.file), "", 0, log, report);
        EXPECT_EQ(0u, s & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << s;
        EXPECT_NE(0u, s & VANTOR_STATUS_PARTIAL_COVERAGE) << std::hex << s;
        if (row.status) {
            EXPECT_EQ(row.status, s) << std::hex << s;
        }
        EXPECT_NE(std::string::npos, log.find("Signature 0" + std::string(row.where) + ": " + row.words + "\n")) << log;
        EXPECT_NE(std::string::npos, report.find(row.words)) << report;
    }

    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<Level>";
    deep += "100";
    for (int i = 0; i < 300; ++i) deep += "</Level>";
    const std::string input = dir.file("deep.xml"), logFile = dir.file("deep.log");
    vt::writeFile(input, deep + "\n");
    api().set_string(VANTOR_OPT_LOGFILE, logFile.c_str());
    api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, sign(input, dir.file("deep-signed.xml"), true, false));
    VerifyContext* ctx = api().verify_init();
    api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
    api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_XML);
    VerifyResult result{};
    EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, api().verify_verify(ctx, &result));
    EXPECT_EQ(nullptr, result.signerList);
    api().verify_cleanup_result(&result);
    api().verify_cleanup(ctx);
    api().set_string(VANTOR_OPT_LOGFILE, "");
    api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    const std::string log = vt::readFile(logFile), words = "nested deeper than 256 levels, the parser's bound";
    const size_t first = log.find(words);
    EXPECT_NE(std::string::npos, first) << log;
    EXPECT_NE(std::string::npos, log.find(words, first + 1)) << log;
    EXPECT_FALSE(vt::fileExists(dir.file("deep-signed.xml")));
}

}  // namespace
