// CMS structures: element positions of SignerInfo and SignedData with and
// without their optional fields, attribute lookups, and the builders, whose
// DER must be exactly what openssl writes and accepts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"
#include "pki/CCertificate.h"
#include "pki/CMS.h"
#include "pki/CSignedDocument.h"
#include "test_cms_fixtures.h"

using namespace cmstest;

namespace {

// Dotted OID text for the hand-built SignerInfos and for comparing against oidText of parsed
// algorithms; kRsa appears only as the signature algorithm of bareSignerInfo.
const char* kSha256 = "2.16.840.1.101.3.4.2.1";
const char* kSha1 = "1.3.14.3.2.26";
const char* kRsa = "1.2.840.113549.1.1.1";

// Wraps raw content bytes in one element of the given tag and lets der() write the header, so
// expected encodings and malformed inputs can be assembled by hand; tlv(0x30, x) is a SEQUENCE
// around x.
std::string tlv(u8 tag, const std::string& content) {
    CASN1Object o(tag);
    o.value = CASN1Content(reinterpret_cast<const u8*>(content.data()), static_cast<u32>(content.size()));
    return der(o);
}

// Decodes DER through the generic object constructor, so each round trip goes through the same
// reading path that parsed documents take.
CASN1Object parse(const std::string& derBytes) { return CASN1Object(toArray(derBytes)); }

// Attribute ::= SEQUENCE { attrType, attrValues SET }
CASN1Sequence attribute(const char* oid, const std::vector<CASN1Object>& values) {
    // Every value goes into the single SET of one attribute. Passing two values therefore gives
    // one attribute with two values rather than two attributes, which is the difference between
    // the last two SignerInfo cases.
    CASN1SetOf set;
    for (const CASN1Object& v : values) set.addElement(v);
    CASN1Sequence a;
    a.addElement(CASN1ObjectIdentifier(oid));
    a.addElement(set);
    return a;
}

// Collects elements into a SET OF; used for attribute sets, signerInfos, certificates and digest
// algorithms alike.
CASN1SetOf setOf(const std::vector<CASN1Object>& elements) {
    CASN1SetOf set;
    for (const CASN1Object& e : elements) set.addElement(e);
    return set;
}

// Builds the value as a UTCTime and then retags it. With 0x18 the four-digit-year text becomes a
// GeneralizedTime; with 0x17 it stays a UTCTime.
CASN1Object time(u8 tag, const char* text) {
    CASN1UTCTime t(text);
    t.setTag(tag);
    return t;
}

// A SignerInfo without attributes: empty issuer Name, serial 7, the given text as encrypted
// digest. The false argument picks the plain IssuerAndSerialNumber form; true wraps the Name in
// [4], as IssuerAndSerialNumberForms shows.
CSignerInfo bareSignerInfo(const std::string& signature) {
    CIssuerAndSerialNumber sid(CName(CASN1Sequence()), CASN1Integer(7), false);
    return CSignerInfo(sid, CAlgorithmIdentifier(kSha256), CAlgorithmIdentifier(kRsa),
                       CASN1OctetString(toArray(signature)));
}

// Lengths worked: 300B is a SEQUENCE of 11 bytes (OID tag and length 2, plus 9 OID bytes). 3011 is
// 17 bytes, the same 11 plus A004 and 04024142, the [0] around an OCTET STRING holding "AB".
TEST(CmsStructures, ContentInfoEncodings) {
    EXPECT_EQ(hex(der(CContentInfo(CASN1ObjectIdentifier(cms::kOidData)))), "300B06092A864886F70D010701");
    CContentInfo withContent(CASN1ObjectIdentifier(cms::kOidData), CASN1OctetString(toArray("AB")));
    EXPECT_EQ(hex(der(withContent)), "301106092A864886F70D010701A00404024142");
    EXPECT_EQ(oidText(withContent.getContentType()), cms::kOidData);
    EXPECT_EQ(hex(der(withContent.getContent())), "04024142");
    // Detached: no content to decode.
    EXPECT_THROW(CContentInfo(CASN1ObjectIdentifier(cms::kOidData)).getContent(), CASN1ObjectNotFoundException);
    // A parsed value of any tag becomes a SEQUENCE.
    EXPECT_EQ(CContentInfo(parse(unhex("A00B06092A864886F70D010701"))).getTag(), 0x30);
}

// SignerInfo positions with and without signed attributes, and what the
// attribute lookups find.
TEST(CmsStructures, SignerInfoPositionsAndAttributes) {
    // A ContentInfo of SignedData type with empty content. It rides in the time-stamp-token
    // attribute and must come back byte for byte.
    CASN1Object tst = CContentInfo(CASN1ObjectIdentifier(cms::kOidSignedData), CASN1Sequence());
    // The two differ only in their signature text, so the order in which getCountersignatures
    // returns them can be checked.
    CASN1Object counterA = bareSignerInfo("counter A"), counterB = bareSignerInfo("counter B");

    // countersignatures is the total over all countersignature attributes and all their values;
    // timeStamp says whether a token attribute is present.
    struct Case {
        const char* what;
        bool signedAttrs;
        std::vector<CASN1Object> unsignedAttrs;  // empty: no [1]
        int countersignatures;
        bool timeStamp;
    } cases[] = {
        {"no attributes", false, {}, 0, false},
        {"unsigned only", false, {attribute(cms::kOidCountersignature, {counterA})}, 1, false},
        {"signed only", true, {}, 0, false},
        {"two countersignature attributes and a token", true,
         {attribute(cms::kOidCountersignature, {counterA}), attribute(cms::kOidTimeStampToken, {tst}),
          attribute(cms::kOidCountersignature, {counterB})},
         2, true},
        // RFC 5652 §11.4: the attribute is a SET OF SignerInfo; each value
        // is a countersignature.
        {"one countersignature attribute with two values", true,
         {attribute(cms::kOidCountersignature, {counterA, counterB})}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSignerInfo si = bareSignerInfo("the signature");
        // The signing-time attribute holds two values, a GeneralizedTime first. The checks below
        // show that getSigningTime returns the first value with its 0x18 tag kept.
        CASN1SetOf signedAttrs = setOf({attribute("1.2.840.113549.1.9.3", {CASN1ObjectIdentifier(cms::kOidData)}),
                                        attribute(cms::kOidSigningTime, {time(0x18, "20260102030405Z"),
                                                                         time(0x17, "990101000000Z")})});
        if (c.signedAttrs) si.setSignedAttributes(signedAttrs);
        // An empty unsignedAttrs list means no [1] field is written at all, not an empty one.
        if (!c.unsignedAttrs.empty()) si.setUnsignedAttributes(setOf(c.unsignedAttrs));
        // Round trip through DER, as a reader gets it.
        CSignerInfo parsed(parse(der(si)));

        EXPECT_EQ(parsed.hasSignedAttributes(), c.signedAttrs);
        // Element layout: version 0, sid 1, digest algorithm 2, then [0] signed attributes at 3
        // when present. That pushes the signature algorithm from 3 to 4 and the OCTET STRING
        // signature from 4 to 5.
        EXPECT_EQ(parsed.elementAt(c.signedAttrs ? 5 : 4).getTag(), 0x04);
        EXPECT_EQ(toString(parsed.getEncryptedDigest().value), "the signature");
        EXPECT_EQ(oidText(parsed.getDigestAlgorithm().getAlgorithm()), kSha256);
        EXPECT_EQ(CASN1Integer(parsed.getIssuerAndSerialNumber().elementAt(1)).getValue(), 7u);

        // The [0] field comes back as a SET (0x31), which is the form whose DER the signature
        // covers. When the field is absent, an empty SET is returned instead of an exception.
        CASN1SetOf gotSigned = parsed.getSignedAttributes();
        EXPECT_EQ(gotSigned.getTag(), 0x31);
        if (c.signedAttrs) {
            // The SET form: exactly the DER the signature covers.
            EXPECT_EQ(der(gotSigned), der(signedAttrs));
            CASN1UTCTime t = parsed.getSigningTime();
            EXPECT_EQ(t.getTag(), 0x18);
            EXPECT_EQ(toString(t.value), "20260102030405Z");
        } else {
            // Without signed attributes, the signing time lookup throws a long of -1 rather than
            // an ASN.1 exception.
            EXPECT_EQ(gotSigned.getCount(), 0u);
            try {
                parsed.getSigningTime();
                ADD_FAILURE() << "no signing time expected";
            } catch (long e) {
                EXPECT_EQ(e, -1L);
            }
        }

        // As with the signed ones, unsigned attributes come back as a SET, with count 0 when [1]
        // is absent.
        CASN1SetOf gotUnsigned = parsed.getUnsignedAttributes();
        EXPECT_EQ(gotUnsigned.getTag(), 0x31);
        EXPECT_EQ(gotUnsigned.getCount(), c.unsignedAttrs.size());
        // Values are gathered from every countersignature attribute. Both two-attribute and
        // two-value layouts give a count of 2, and the token attribute between them is passed
        // over.
        CASN1SetOf counters = parsed.getCountersignatures();
        ASSERT_EQ(static_cast<int>(counters.getCount()), c.countersignatures);
        if (c.countersignatures) {
            EXPECT_EQ(der(CSignerInfo(counters.elementAt(0))), der(counterA));
        }
        if (c.countersignatures > 1) {
            EXPECT_EQ(der(CSignerInfo(counters.elementAt(1))), der(counterB));
        }
        EXPECT_EQ(parsed.hasTimeStampToken(), c.timeStamp);
        // When no token is present, an empty SEQUENCE-tagged ContentInfo is returned, so callers
        // must test hasTimeStampToken or the count.
        CContentInfo token = parsed.getTimeStampToken();
        EXPECT_EQ(token.getTag(), 0x30);
        if (c.timeStamp) {
            EXPECT_EQ(der(token), der(tst));
        } else {
            EXPECT_EQ(token.getCount(), 0u);
        }
    }
}

TEST(CmsStructures, SetUnsignedAttributesReplacesAnExistingOne) {
    CSignerInfo si = bareSignerInfo("sig");
    si.setSignedAttributes(setOf({attribute(cms::kOidSigningTime, {time(0x17, "260101000000Z")})}));
    si.setUnsignedAttributes(setOf({attribute("1.2.3.4", {CASN1Integer(1)})}));
    si.setUnsignedAttributes(setOf({attribute("1.2.3.5", {CASN1Integer(2)})}));
    // 7 elements: version, sid, digest algorithm, [0], signature algorithm, signature, and one
    // [1]. The second call replaced the first set instead of appending another.
    ASSERT_EQ(si.getCount(), 7u);
    EXPECT_EQ(oidText(CASN1Sequence(si.getUnsignedAttributes().elementAt(0)).elementAt(0)), "1.2.3.5");
}

// SignedData with any combination of [0] certificates and [1] crls: the
// certificates are found by their tag and the signerInfos are the last
// element.
TEST(CmsStructures, SignedDataOptionalFields) {
    // Minimal nested SEQUENCEs told apart by the integer inside. The test only checks their
    // positions and bytes.
    CASN1Object cert1 = parse(tlv(0x30, tlv(0x30, der(CASN1Integer(1)))));
    CASN1Object cert2 = parse(tlv(0x30, tlv(0x30, der(CASN1Integer(2)))));
    CASN1Object crl = parse(tlv(0x30, tlv(0x30, der(CASN1Integer(3)))));
    CASN1SetOf signerInfos = setOf({bareSignerInfo("one"), bareSignerInfo("two")});
    CASN1SetOf digestAlgs = setOf({CAlgorithmIdentifier(kSha256)});
    CContentInfo encap(CASN1ObjectIdentifier(cms::kOidData));

    for (bool certs : {true, false}) {
        for (bool crls : {false, true}) {
            SCOPED_TRACE(std::string(certs ? "certs" : "no certs") + (crls ? " crls" : ""));
            // The constructor writes version 1 at 0, digest algorithms at 1, encapsulated content
            // at 2 and certificates as [0] at 3. CRLs go in as [1] at 4; removing 3 then leaves
            // [1] where the certificates were.
            CSignedData sd(digestAlgs, encap, signerInfos, setOf({cert1, cert2}));
            EXPECT_EQ(sd.elementAt(3).getTag(), 0xA0);
            EXPECT_EQ(CASN1Integer(sd.elementAt(0)).getValue(), 1u);
            if (crls) sd.insertElementAt(CASN1OptionalField(setOf({crl}), 1), 4);
            if (!certs) sd.removeElementAt(3);
            CSignedData parsed(parse(der(sd)));

            // Certificates are found by the [0] tag, so a lone [1] crls field yields an empty SET
            // rather than being read as certificates.
            CASN1SetOf gotCerts = parsed.getCertificates();
            EXPECT_EQ(gotCerts.getTag(), 0x31);
            ASSERT_EQ(gotCerts.getCount(), certs ? 2u : 0u);
            if (certs) {
                EXPECT_EQ(der(gotCerts.elementAt(1)), der(cert2));
            }
            // signerInfos are taken from the last element in all four layouts.
            CASN1SetOf gotSigners = parsed.getSignerInfos();
            ASSERT_EQ(gotSigners.getCount(), 2u);
            EXPECT_EQ(toString(CSignerInfo(gotSigners.elementAt(1)).getEncryptedDigest().value), "two");
            EXPECT_EQ(der(parsed.getDigestAlgorithms()), der(digestAlgs));
            // The encapsulated content was built detached, so it holds only its OID.
            EXPECT_EQ(parsed.getContentInfo().getCount(), 1u);
        }
    }
    // Too short to hold signerInfos, or ending in a tagged field.
    CSignedData shortOne(parse(tlv(0x30, der(CASN1Integer(1)) + der(digestAlgs) + der(encap))));
    // Three elements with no signerInfos: both lookups give empty sets rather than throwing.
    EXPECT_EQ(shortOne.getSignerInfos().getCount(), 0u);
    EXPECT_EQ(shortOne.getCertificates().getCount(), 0u);
    CSignedData noSigners(parse(tlv(0x30, der(CASN1Integer(1)) + der(digestAlgs) + der(encap) +
                                              der(CASN1OptionalField(setOf({cert1}), 0)))));
    // The last element is tagged [0], so it is not taken for signerInfos.
    EXPECT_EQ(noSigners.getSignerInfos().getCount(), 0u);
    // setContent on an empty SignedData throws an int.
    EXPECT_THROW(CSignedData(CASN1Sequence()).setContent(toArray("x")), int);
    // The copy constructor keeps the tag.
    CSignedData tagged(parse(der(CSignedData(digestAlgs, encap, signerInfos, CASN1SetOf()))));
    tagged.setTag(0xA0);
    // Copying a CSignedData keeps the 0xA0 tag, while building from the base-class reference
    // reparses it as a SEQUENCE (0x30).
    EXPECT_EQ(CSignedData(tagged).getTag(), 0xA0);
    EXPECT_EQ(CSignedData(static_cast<const CASN1Object&>(tagged)).getTag(), 0x30);
}

// One Signing instance is shared by every test in the suite. open stores the file in the caller's
// string, which each test keeps beside the document and also compares against rebuilt DER.
class CmsOpensslTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signing = new Signing(); }
    static void TearDownTestSuite() {
        delete signing;
        signing = nullptr;
    }
    static CSignedDocument* open(const std::string& path, std::string& bytes) {
        bytes = vt::readFile(path);
        return new CSignedDocument(reinterpret_cast<const u8*>(bytes.data()), static_cast<int>(bytes.size()));
    }
    static CCertificate certificate(const std::string& name) {
        std::string bytes = vt::readFile(signing->pki.certDer(name));
        return CCertificate(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()));
    }
    static Signing* signing;
};

Signing* CmsOpensslTest::signing = nullptr;

// IssuerAndSerialNumber built from a certificate equals the sid openssl
// wrote; the IssuerSerial form wraps the Name in GeneralNames [4].
TEST_F(CmsOpensslTest, IssuerAndSerialNumberForms) {
    std::string bytes;
    std::unique_ptr<CSignedDocument> doc(open(signing->sign("ias.p7m", "-nodetach -outform DER"), bytes));
    CCertificate cert = certificate("qualified");
    CIssuerAndSerialNumber ias(cert.getIssuer(), cert.getSerialNumber(), false);
    // The expectation holds only if sign without a signer list signs with the qualified
    // certificate.
    EXPECT_TRUE(ias == doc->getSignerInfo(0).getIssuerAndSerialNumber());
    CCertificate other = certificate("plain");
    EXPECT_FALSE(CIssuerAndSerialNumber(other.getIssuer(), other.getSerialNumber(), false) ==
                 doc->getSignerInfo(0).getIssuerAndSerialNumber());

    CIssuerAndSerialNumber issuerSerial(cert.getIssuer(), cert.getSerialNumber(), true);
    std::string name = der(cert.getIssuer()), serial = der(cert.getSerialNumber());
    // The true form is SEQUENCE { SEQUENCE { [4] Name }, serial }: the Name as the one GeneralName
    // in GeneralNames.
    EXPECT_EQ(hex(der(issuerSerial)), hex(tlv(0x30, tlv(0x30, tlv(0xA4, name)) + serial)));
    // The serial is a two-content-byte INTEGER, 0x1001 (4097).
    EXPECT_EQ(hex(serial), "02021001");
}

// Envelopes re-assembled with the builders from the parts of openssl's own
// are byte for byte what openssl wrote.
TEST_F(CmsOpensslTest, BuildersReproduceOpensslEnvelopes) {
    // The cases cover signed attributes, CAdES attributes, no attributes with SHA-1 and the plain
    // signer, and a detached envelope with two signers.
    struct Case {
        const char* file;
        const char* options;
        std::vector<std::string> signers;
    } cases[] = {
        {"attrs.p7m", "-nodetach -md sha256 -outform DER", {"qualified"}},
        {"cades.p7m", "-nodetach -cades -md sha256 -outform DER", {"qualified"}},
        {"noattr.p7m", "-nodetach -noattr -md sha1 -outform DER", {"plain"}},
        {"detached.p7m", "-md sha256 -outform DER", {"qualified", "plain"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes;
        std::unique_ptr<CSignedDocument> doc(open(signing->sign(c.file, c.options, c.signers), bytes));

        // A detached envelope gets only the data OID; otherwise the content goes back in an OCTET
        // STRING.
        CContentInfo encap = doc->isDetached()
                                 ? CContentInfo(CASN1ObjectIdentifier(cms::kOidData))
                                 : CContentInfo(CASN1ObjectIdentifier(cms::kOidData),
                                                CASN1OctetString(toArray(signing->contentBytes)));
        CASN1SetOf signerInfos;
        for (u32 i = 0; i < doc->getSignerInfos().getCount(); ++i) {
            CSignerInfo theirs = doc->getSignerInfo(i);
            CCertificate cert = doc->getSignerCertificate(i);
            // No accessor returns the signature algorithm, so it is read by position: index 4
            // after signed attributes, 3 without.
            CASN1Object signatureAlgorithm = theirs.elementAt(theirs.hasSignedAttributes() ? 4 : 3);
            CSignerInfo ours(CIssuerAndSerialNumber(cert.getIssuer(), cert.getSerialNumber(), false),
                             theirs.getDigestAlgorithm(), CAlgorithmIdentifier(signatureAlgorithm),
                             theirs.getEncryptedDigest());
            // Matching openssl's bytes requires that setSignedAttributes write the SET form back
            // under the [0] tag.
            if (theirs.hasSignedAttributes()) ours.setSignedAttributes(theirs.getSignedAttributes());
            signerInfos.addElement(ours);
        }
        CASN1SetOf certificates;
        CASN1SetOf theirCerts = doc->getCertificates();
        for (u32 i = 0; i < theirCerts.getCount(); ++i) certificates.addElement(CCertificate(theirCerts.elementAt(i)));
        CSignedData sd(doc->getDigestAlgorithms(), encap, signerInfos, certificates);
        CContentInfo envelope(CASN1ObjectIdentifier(cms::kOidSignedData), sd);
        // The envelope is compared as hex so that a mismatch shows the differing bytes.
        EXPECT_EQ(hex(der(envelope)), hex(bytes));
    }
}

// A SignerInfo with an unsigned attribute added, and an unsigned attribute
// on a SignerInfo without signed attributes, still verify with openssl.
TEST_F(CmsOpensslTest, UnsignedAttributesKeepTheEnvelopeValid) {
    // Once with signed attributes and once with -noattr, where the unsigned [1] directly follows
    // the signature.
    for (const char* options : {"-nodetach -md sha256 -outform DER", "-nodetach -noattr -md sha256 -outform DER"}) {
        SCOPED_TRACE(options);
        std::string bytes;
        std::unique_ptr<CSignedDocument> doc(open(signing->sign("unsigned.p7m", options), bytes));
        CSignerInfo si = doc->getSignerInfo(0);
        // A UTF8String (0x0C) of the 4 bytes "note".
        CASN1Object note(0x0C);
        note.value = CASN1Content(reinterpret_cast<const u8*>("note"), 4);
        si.setUnsignedAttributes(setOf({attribute("1.3.6.1.4.1.99999.1", {note})}));
        CSignedData sd = doc->getSignedData();
        // signerInfos is the last element, so it is removed and a SET holding the changed
        // SignerInfo is appended in its place. Unsigned attributes are outside the signature, so
        // openssl must still verify the envelope.
        sd.removeElementAt(static_cast<int>(sd.getCount() - 1));
        sd.addElement(setOf({si}));
        std::string out = signing->dir.file("unsigned-out.p7m");
        vt::writeFile(out, der(CContentInfo(CASN1ObjectIdentifier(cms::kOidSignedData), sd)));
        mustRun("openssl cms -verify -binary -inform DER -in " + vt::shq(out) + " -CAfile " +
                vt::shq(signing->pki.chainPem()) + " -purpose any -out /dev/null 2>&1");
        PrintedEnvelope printed = printEnvelope(out);
        ASSERT_EQ(printed.signers.size(), 1u);
        EXPECT_TRUE(printed.signers[0].hasUnsignedAttrs);

        std::string again = vt::readFile(out);
        CSignedDocument reread(reinterpret_cast<const u8*>(again.data()), static_cast<int>(again.size()));
        CASN1SetOf unsignedAttrs = reread.getSignerInfo(0).getUnsignedAttributes();
        ASSERT_EQ(unsignedAttrs.getCount(), 1u);
        EXPECT_EQ(oidText(CASN1Sequence(unsignedAttrs.elementAt(0)).elementAt(0)), "1.3.6.1.4.1.99999.1");
        // The encrypted digest is unchanged by adding the unsigned attribute.
        EXPECT_EQ(toString(reread.getSignerInfo(0).getEncryptedDigest().value),
                  toString(doc->getSignerInfo(0).getEncryptedDigest().value));
    }
}

// The DigestInfo the builder makes is the one inside openssl's RSA
// signatures (recovered with the signer's public key), and parses back.
TEST_F(CmsOpensslTest, DigestInfoMatchesRecoveredSignature) {
    for (bool sha256 : {true, false}) {
        SCOPED_TRACE(sha256 ? "sha256" : "sha1");
        std::string bytes;
        std::unique_ptr<CSignedDocument> doc(open(
            signing->sign("di.p7m", std::string("-nodetach -noattr -outform DER -md ") + (sha256 ? "sha256" : "sha1")),
            bytes));
        std::string sig = signing->dir.file("sig.bin"), recovered = signing->dir.file("di.bin");
        vt::writeFile(sig, toString(doc->getSignerInfo(0).getEncryptedDigest().value));
        // With -noattr, the RSA signature covers the content digest directly. Recovering it with
        // the certificate's public key yields the DigestInfo DER that openssl signed.
        mustRun("openssl pkeyutl -verifyrecover -certin -inkey " + vt::shq(signing->pki.cert("qualified")) +
                " -in " + vt::shq(sig) + " -out " + vt::shq(recovered) + " 2>&1");

        const std::string& content = signing->contentBytes;
        const u8* data = reinterpret_cast<const u8*>(content.data());
        // 32 bytes fit either digest; n limits SHA-1 to its 20.
        u8 digest[32];
        u32 n = sha256 ? 32 : 20;
        if (sha256) {
            ::sha256(data, static_cast<u32>(content.size()), digest);
        } else {
            SHA1Context ctx;
            ctx.input(data, static_cast<u32>(content.size()));
            ASSERT_TRUE(ctx.result());
            for (int w = 0; w < 5; ++w)
                for (int b = 0; b < 4; ++b) digest[w * 4 + b] = static_cast<u8>(ctx.H[w] >> (24 - 8 * b));
        }
        CDigestInfo built(CAlgorithmIdentifier(sha256 ? kSha256 : kSha1), CASN1OctetString(ZelByteArray(digest, n)));
        std::string expected = vt::readFile(recovered);
        EXPECT_EQ(hex(der(built)), hex(expected));

        ZelByteArray recoveredBytes = toArray(expected);
        // Parsing goes through a reader here instead of a CASN1Object, checking that constructor
        // too.
        ZelBufferedReader reader(recoveredBytes);
        CDigestInfo parsed(reader);
        EXPECT_EQ(oidText(parsed.getDigestAlgorithm().getAlgorithm()), sha256 ? kSha256 : kSha1);
        EXPECT_EQ(toString(parsed.getDigest().value), std::string(reinterpret_cast<char*>(digest), n));
        EXPECT_EQ(parsed.getDigest().getTag(), 0x04);
    }
}

}  // namespace
