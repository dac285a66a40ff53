// XML signing and verification beside xmlsec1, through libvantor.so as a
// host loads it: every signature we make is checked by xmlsec1 in its own
// process, also after xmllint has re-serialised the file; we verify
// xmlsec1's signatures (tests/tools/make_xml_fixtures.sh) and our own,
// as made and tampered with.
#include "foundation/asn1/ASN1.h"
#include "pki/AlgorithmOids.h"
#include "pki/CSignerInfoGenerator.h"
#include "service/formats/CSignatureGenerator.h"
#include "service/formats/CXAdESGenerator.h"
#include "service/signers/CCryptoki.h"

#include "xml_fixture.h"

namespace {

using namespace vtx;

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
