// What an XML signature's algorithms decide, through libvantor.so: the
// signing certificate its XAdES CertDigest names, the signature value as its
// SignatureMethod says, and the words for what is not supported here, each
// against xmlsec1's verdict on the same file.
#include "xml_fixture.h"

namespace {

using namespace vtx;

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

}  // namespace
