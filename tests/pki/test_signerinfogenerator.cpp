// CSignerInfoGenerator against openssl: SignerInfos built here, signed with
// the test PKI's key by `openssl dgst -sign` over the signed-attributes DER,
// wrapped in a SignedData by the CMS builders, must pass `openssl cms
// -verify`, attached and detached, in the SHA-256 and SHA-1 modes.
// The attribute bytes, their order, UTC signing time and the unsigned
// time-stamp attribute are checked on the DER itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "foundation/asn1/ASN1.h"
#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"
#include "pki/AlgorithmOids.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/CSignerInfoGenerator.h"
#include "pki/CTSAClient.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "test_cms_fixtures.h"

using namespace cmstest;

namespace {

const char* const kOidContentType = "1.2.840.113549.1.9.3";
const char* const kOidMessageDigest = "1.2.840.113549.1.9.4";
const char* const kOidSigningTime = "1.2.840.113549.1.9.5";
const char* const kOidSigningCertV2 = "1.2.840.113549.1.9.16.2.47";
const char* const kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";

std::string sha256Of(const std::string& data) {
    u8 d[32];
    sha256(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), d);
    return std::string(reinterpret_cast<const char*>(d), 32);
}

std::string sha1Of(const std::string& data) {
    SHA1Context ctx;
    ctx.input(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()));
    ctx.result();
    std::string out;
    for (u32 w : ctx.H)
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((w >> shift) & 0xFF));
    return out;
}

std::string utcText(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof(buf), "%y%m%d%H%M%SZ", &tm);
    return buf;
}

class SignerInfoGenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    // Fills the generator for signer NAME over content, as the CAdES
    // generator does, and signs the signed attributes with openssl.
    static void prepare(CSignerInfoGenerator& gen, const std::string& name, const std::string& content, bool sha1Mode) {
        std::string cert = vt::readFile(pki->certDer(name));
        gen.signerCertificate.append(toArray(cert));
        gen.certificateHash.append(toArray(sha256Of(cert)));
        gen.messageDigest.append(toArray(sha1Mode ? sha1Of(content) : sha256Of(content)));
        gen.sha1Mode = sha1Mode;
        ZelByteArray attrs;
        gen.getSignedAttributes(&attrs);
        gen.signature.append(toArray(signWithOpenssl(name, toString(attrs), sha1Mode)));
    }

    static std::string signWithOpenssl(const std::string& name, const std::string& data, bool sha1Mode) {
        std::string in = dir.file("tbs.der"), sig = dir.file("tbs.sig");
        vt::writeFile(in, data);
        mustRun(std::string("openssl dgst ") + (sha1Mode ? "-sha1" : "-sha256") + " -sign " + vt::shq(pki->key(name)) +
                " -out " + vt::shq(sig) + " " + vt::shq(in));
        return vt::readFile(sig);
    }

    // ContentInfo { signedData } around one SignerInfo; returns its path.
    static std::string envelope(const CSignerInfo& si, const std::string& name, const std::string& content,
                                bool detached, bool sha1Mode, const std::string& file) {
        CASN1SetOf digestAlgorithms;
        digestAlgorithms.addElement(
            CAlgorithmIdentifier(sha1Mode ? algoid::kSha1 : algoid::kSha256));
        CASN1ObjectIdentifier data(cms::kOidData);
        CContentInfo encap = detached ? CContentInfo(data) : CContentInfo(data, CASN1OctetString(toArray(content)));
        CASN1SetOf signerInfos;
        signerInfos.addElement(si);
        CASN1SetOf certificates;
        std::string cert = vt::readFile(pki->certDer(name));
        certificates.addElement(CASN1Object(toArray(cert)));
        CSignedData sd(digestAlgorithms, encap, signerInfos, certificates);
        std::string path = dir.file(file);
        vt::writeFile(path, der(CContentInfo(CASN1ObjectIdentifier(cms::kOidSignedData), sd)));
        return path;
    }

    static int opensslVerify(const std::string& p7m, const std::string& detachedContent, std::string* out = nullptr) {
        std::string cmd = "openssl cms -verify -binary -inform DER -in " + vt::shq(p7m) + " -CAfile " +
                          vt::shq(pki->chainPem()) + " -purpose any -out /dev/null";
        if (!detachedContent.empty()) {
            std::string c = dir.file("content.bin");
            vt::writeFile(c, detachedContent);
            cmd += " -content " + vt::shq(c);
        }
        return vt::run(cmd + " 2>&1", out);
    }

    static CSignerInfo emptySignerInfo() { return CSignerInfo(CASN1Sequence()); }

    static vt::TestPki* pki;
    static vt::TempDir dir;
};

vt::TestPki* SignerInfoGenTest::pki = nullptr;
vt::TempDir SignerInfoGenTest::dir;

// openssl accepts what we build in both digest modes, attached and detached,
// for signers with and without nonRepudiation; it lists the four attributes
// in DER order and our digest algorithm. Changed content is refused, so the
// verification really covers the messageDigest we wrote.
TEST_F(SignerInfoGenTest, OpensslVerifiesAttachedAndDetachedInBothModes) {
    struct Case {
        bool sha1Mode;
        bool detached;
        const char* signer;
    };
    const Case cases[] = {{false, false, "qualified"}, {false, true, "qualified"}, {true, false, "plain"},
                          {true, true, "plain"},       {false, true, "plain"},     {true, false, "qualified"}};
    const std::string content = "content to sign\r\nwith \0 binary bytes\n" + std::string(3000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sha1Mode ? "sha1 " : "sha256 ") + (c.detached ? "detached " : "attached ") + c.signer);
        CSignerInfoGenerator gen;
        prepare(gen, c.signer, content, c.sha1Mode);
        CSignerInfo si = emptySignerInfo();
        gen.getSignerInfo(si);

        ASSERT_EQ(si.getCount(), 6u);
        EXPECT_EQ(oidText(si.getDigestAlgorithm().getAlgorithm()),
                  c.sha1Mode ? "1.3.14.3.2.26" : "2.16.840.1.101.3.4.2.1");
        EXPECT_EQ(oidText(CAlgorithmIdentifier(si.elementAt(4)).getAlgorithm()),
                  c.sha1Mode ? "1.2.840.113549.1.1.5" : "1.2.840.113549.1.1.11");
        EXPECT_EQ(toString(si.getEncryptedDigest().value), toString(gen.signature));

        std::string p7m = envelope(si, c.signer, content, c.detached, c.sha1Mode, "sig.p7m");
        std::string log;
        EXPECT_EQ(opensslVerify(p7m, c.detached ? content : "", &log), 0) << log;

        PrintedEnvelope printed = printEnvelope(p7m);
        ASSERT_EQ(printed.signers.size(), 1u);
        EXPECT_EQ(printed.detached, c.detached);
        EXPECT_EQ(printed.signers[0].digestOid, c.sha1Mode ? "1.3.14.3.2.26" : "2.16.840.1.101.3.4.2.1");
        // DER order of the SET OF (X.690 §11.6): by encoding, so signingTime
        // (30 1C ..) comes before messageDigest (30 2F .. or 30 23 ..).
        EXPECT_EQ(printed.signers[0].signedAttrs,
                  (std::vector<std::string>{kOidContentType, kOidSigningTime, kOidMessageDigest, kOidSigningCertV2}));
        EXPECT_EQ(printed.signers[0].serial, std::to_string(std::stoul(pki->serial(c.signer), nullptr, 16)));
        EXPECT_FALSE(printed.signers[0].hasUnsignedAttrs);

        std::string changed = content;
        changed[0] ^= 1;
        std::string tampered = envelope(si, c.signer, changed, c.detached, c.sha1Mode, "tampered.p7m");
        EXPECT_NE(opensslVerify(tampered, c.detached ? changed : ""), 0);
    }
}

// SHA-1 values labelled SHA-256 (what a generator without a digest input
// would write in the SHA-1 mode) are refused by openssl: the mode flag
// matters. (openssl 3.0 does not check the ESS certificate hash, so
// SignedAttributesEncoding checks it on the DER.)
TEST_F(SignerInfoGenTest, OpensslRefusesSha1ValuesUnderSha256Labels) {
    const std::string content = "sha1 content";
    {
        CSignerInfoGenerator gen;
        prepare(gen, "qualified", content, true);
        gen.sha1Mode = false;  // label the SHA-1 values as SHA-256
        CSignerInfo si = emptySignerInfo();
        gen.getSignerInfo(si);
        EXPECT_NE(opensslVerify(envelope(si, "qualified", content, false, false, "mislabelled.p7m"), ""), 0);
    }
}

// The signed attributes byte for byte: contentType's fixed encoding, the
// messageDigest, a UTC signingTime (with a local zone far from UTC), the
// ESSCertIDv2 without hashAlgorithm, the DER (sorted) order, and [0] in the
// SignerInfo equal to the signed SET but for its first octet.
TEST_F(SignerInfoGenTest, SignedAttributesEncoding) {
    const char* oldTz = std::getenv("TZ");
    std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "XYZ-05:45", 1);
    tzset();

    std::string cert = vt::readFile(pki->certDer("qualified"));
    CSignerInfoGenerator gen;
    gen.signerCertificate.append(toArray(cert));
    gen.certificateHash.append(toArray(sha256Of(cert)));
    const std::string digest = sha256Of("x");
    gen.messageDigest.append(toArray(digest));
    ZelByteArray out;
    out.append(toArray("prefix"));
    std::time_t before = std::time(nullptr);
    gen.getSignedAttributes(&out);
    std::time_t after = std::time(nullptr);

    if (oldTz) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();

    const std::string attrs = toString(gen.signedAttributes);
    EXPECT_EQ(toString(out), "prefix" + attrs);

    CASN1SetOf set{CASN1Object(gen.signedAttributes)};
    EXPECT_EQ(set.getTag(), 0x31);
    ASSERT_EQ(set.getCount(), 4u);
    EXPECT_EQ(hex(der(set.elementAt(0))), "301806092A864886F70D010903310B06092A864886F70D010701");
    EXPECT_EQ(hex(der(set.elementAt(2))), "302F06092A864886F70D01090431220420" + hex(digest));

    const std::string time = der(set.elementAt(1));
    ASSERT_EQ(time.size(), 30u);
    EXPECT_EQ(hex(time.substr(0, 17)), "301C06092A864886F70D010905310F170D");
    const std::string when = time.substr(17);
    EXPECT_GE(when, utcText(before));
    EXPECT_LE(when, utcText(after));

    CASN1Sequence sigCert(set.elementAt(3));
    EXPECT_EQ(oidText(sigCert.elementAt(0)), kOidSigningCertV2);
    CASN1Sequence signingCertificateV2(CASN1Sequence(sigCert.elementAt(1)).elementAt(0));
    ASSERT_EQ(signingCertificateV2.getCount(), 1u);  // no policies
    CASN1Sequence certs(signingCertificateV2.elementAt(0));
    ASSERT_EQ(certs.getCount(), 1u);
    CASN1Sequence essCertId(certs.elementAt(0));
    ASSERT_EQ(essCertId.getCount(), 2u);  // hashAlgorithm left to its sha256 default
    EXPECT_EQ(essCertId.elementAt(0).getTag(), 0x04);
    EXPECT_EQ(toString(essCertId.elementAt(0).value), sha256Of(cert));
    CCertificate parsed(reinterpret_cast<const u8*>(cert.data()), static_cast<u32>(cert.size()));
    EXPECT_EQ(hex(der(essCertId.elementAt(1))),
              hex(der(CIssuerAndSerialNumber(parsed.getIssuer(), parsed.getSerialNumber(), true))));

    gen.signature.append(toArray("sig"));
    CSignerInfo si = emptySignerInfo();
    gen.getSignerInfo(si);
    ASSERT_EQ(si.getCount(), 6u);
    EXPECT_EQ(hex(der(si.elementAt(1))),
              hex(der(CIssuerAndSerialNumber(parsed.getIssuer(), parsed.getSerialNumber(), false))));
    std::string element3 = der(si.elementAt(3));
    ASSERT_EQ(element3.size(), attrs.size());
    EXPECT_EQ(static_cast<u8>(element3[0]), 0xA0);
    EXPECT_EQ(element3.substr(1), attrs.substr(1));
}

// A verifier that re-encodes the signed attributes as DER (sorting the SET
// OF, X.690 §11.6) gets exactly the bytes that were signed: python re-sorts
// the [0] of the written SignerInfo, and openssl checks the signature value
// over that re-encoding with the signer's public key, in both digest modes.
TEST_F(SignerInfoGenTest, SignedAttributesSurviveDerReencoding) {
    const char* reencode = R"PY(
import sys
def node(d, p):
    n = d[p + 1]; hl = 2
    if n & 0x80:
        k = n & 0x7F; n = int.from_bytes(d[p + 2:p + 2 + k], 'big'); hl += k
    return hl, n
def kids(d):
    out = []; p = 0
    while p < len(d):
        hl, n = node(d, p); out.append(d[p:p + hl + n]); p += hl + n
    return out
def tlv(t, c):
    n = len(c)
    ln = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, 'big')
    return bytes([t]) + ln + c
si = open(sys.argv[1], 'rb').read()
hl, n = node(si, 0)
a0 = [k for k in kids(si[hl:hl + n]) if k[0] == 0xA0][0]
h, m = node(a0, 0)
attrs = kids(a0[h:h + m])
open(sys.argv[2], 'wb').write(tlv(0x31, b''.join(sorted(attrs))))
print('sorted' if attrs == sorted(attrs) else 'unsorted')
)PY";
    vt::writeFile(dir.file("reencode.py"), reencode);
    const std::string pubkey = dir.file("pub.pem");
    for (bool sha1Mode : {false, true}) {
        SCOPED_TRACE(sha1Mode ? "sha1" : "sha256");
        CSignerInfoGenerator gen;
        prepare(gen, "qualified", "re-encoded content", sha1Mode);
        CSignerInfo si = emptySignerInfo();
        gen.getSignerInfo(si);
        const std::string siFile = dir.file("si.der"), setFile = dir.file("set.der"), sigFile = dir.file("si.sig");
        vt::writeFile(siFile, der(si));
        vt::writeFile(sigFile, toString(si.getEncryptedDigest().value));
        std::string out = mustRun("python3 " + vt::shq(dir.file("reencode.py")) + " " + vt::shq(siFile) + " " +
                                  vt::shq(setFile));
        EXPECT_EQ(out, "sorted\n");
        EXPECT_EQ(vt::readFile(setFile), toString(gen.signedAttributes));
        mustRun("openssl x509 -in " + vt::shq(pki->cert("qualified")) + " -pubkey -noout -out " + vt::shq(pubkey));
        std::string verdict;
        EXPECT_EQ(vt::run(std::string("openssl dgst ") + (sha1Mode ? "-sha1" : "-sha256") + " -verify " +
                              vt::shq(pubkey) + " -signature " + vt::shq(sigFile) + " " + vt::shq(setFile) + " 2>&1",
                          &verdict),
                  0)
            << verdict;
    }
}

// The unsigned attribute holds exactly the token; repeated getSignerInfo
// calls never add a second one, and an emptied token removes [1]. A second
// getSignedAttributes for another certificate replaces issuer and serial.
TEST_F(SignerInfoGenTest, RebuildsWithoutAccumulating) {
    CSignerInfoGenerator gen;
    prepare(gen, "qualified", "content", false);
    // Any DER value stands for the token here; a real one is in the next test.
    const std::string token = unhex("3006060355040305");
    gen.timeStampToken.append(toArray(token));
    CSignerInfo si = emptySignerInfo();
    for (int round = 0; round < 3; ++round) {
        gen.getSignerInfo(si);
        ASSERT_EQ(si.getCount(), 7u);
        CASN1SetOf unsignedAttrs = si.getUnsignedAttributes();
        ASSERT_EQ(unsignedAttrs.getCount(), 1u);
        EXPECT_EQ(hex(der(unsignedAttrs.elementAt(0))),
                  "301706" + std::string("0B2A864886F70D010910020E") + "3108" + hex(token));
        EXPECT_EQ(si.elementAt(6).getTag(), 0xA1);
    }
    gen.timeStampToken.clear();
    gen.getSignerInfo(si);
    EXPECT_EQ(si.getCount(), 6u);

    std::string plainCert = vt::readFile(pki->certDer("tsa"));
    gen.signerCertificate.clear();
    gen.signerCertificate.append(toArray(plainCert));
    gen.getSignedAttributes(nullptr);
    ASSERT_NE(gen.getSerialNumber(), nullptr);
    EXPECT_EQ(hex(toString(ZelByteArray(gen.getSerialNumber()->value.getData(), gen.getSerialNumber()->value.getLength()))),
              pki->serial("tsa"));
    gen.getSignerInfo(si);
    CCertificate parsed(reinterpret_cast<const u8*>(plainCert.data()), static_cast<u32>(plainCert.size()));
    EXPECT_EQ(hex(der(si.elementAt(1))),
              hex(der(CIssuerAndSerialNumber(parsed.getIssuer(), parsed.getSerialNumber(), false))));
}

// The CAdES flow end to end with a real TSA: a token over the SHA-256 of the
// signature value goes into [1]; openssl verifies the envelope and accepts
// the token for that digest.
TEST_F(SignerInfoGenTest, TimeStampTokenFromTsaKeepsEnvelopeValid) {
    auto tsa = pki->startTsa("normal");
    const std::string content = "time-stamped content";
    CSignerInfoGenerator gen;
    prepare(gen, "qualified", content, false);
    CSignerInfo provisional = emptySignerInfo();
    gen.getSignerInfo(provisional);
    const std::string imprint = sha256Of(toString(provisional.getEncryptedDigest().value));

    CTSAClient client(tsa->url().c_str());
    CTimeStampToken* token = nullptr;
    ASSERT_EQ(client.getTimeStamp(toArray(imprint), &token), 0);
    std::unique_ptr<CTimeStampToken> owned(token);
    ZelByteArray tokenDer;
    token->toByteArray(tokenDer);
    gen.timeStampToken.append(tokenDer);

    CSignerInfo si = emptySignerInfo();
    gen.getSignerInfo(si);
    ASSERT_EQ(si.getCount(), 7u);
    EXPECT_EQ(der(si.getTimeStampToken()), toString(tokenDer));
    std::string p7m = envelope(si, "qualified", content, true, false, "tst.p7m");
    std::string log;
    EXPECT_EQ(opensslVerify(p7m, content, &log), 0) << log;
    EXPECT_TRUE(printEnvelope(p7m).signers[0].hasUnsignedAttrs);

    std::string tokenFile = dir.file("token.der");
    vt::writeFile(tokenFile, toString(tokenDer));
    mustRun("openssl ts -verify -token_in -in " + vt::shq(tokenFile) + " -digest " + hex(imprint) +
            " -sha256 -CAfile " + vt::shq(pki->chainPem()) + " -untrusted " + vt::shq(pki->tsaCert()) + " 2>&1");
}

// Misuse and bad inputs raise instead of writing a broken SignerInfo.
TEST_F(SignerInfoGenTest, Failures) {
    {
        CSignerInfoGenerator gen;
        CSignerInfo si = emptySignerInfo();
        EXPECT_THROW(gen.getSignerInfo(si), int);  // no getSignedAttributes yet
    }
    for (const std::string& notACert : {std::string(), std::string("\x30\x82\x05\x00\x01", 5), unhex("3003020101")}) {
        SCOPED_TRACE(hex(notACert));
        CSignerInfoGenerator gen;
        gen.signerCertificate.append(toArray(notACert));
        EXPECT_THROW(gen.getSignedAttributes(nullptr), CASN1Exception);
        EXPECT_EQ(gen.getIssuer(), nullptr);
    }
    {
        CSignerInfoGenerator gen;
        prepare(gen, "qualified", "c", false);
        gen.timeStampToken.append(toArray(std::string("\x30\x10\x01", 3)));
        CSignerInfo si = emptySignerInfo();
        EXPECT_THROW(gen.getSignerInfo(si), CASN1Exception);
    }
}

}  // namespace
