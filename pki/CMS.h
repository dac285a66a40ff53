// CMS (RFC 5652) and PKCS#1 structures as DER values: ContentInfo,
// SignedData, SignerInfo, IssuerAndSerialNumber and DigestInfo.
//
// Each class is a SEQUENCE over the DER object model: its children stay
// encoded inside it (as views of the bytes it was decoded from) and every
// accessor decodes one child on demand and returns it by value. Accessors
// never fail for a missing child; they return an empty value (a SET or
// SEQUENCE without children, or a value with tag 0). Malformed DER met while
// decoding a child raises the DER layer's exceptions.
//
// The builders append children in the order the ASN.1 definitions give and
// write DER definite lengths (CASN1Object::toByteArray).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/asn1/ASN1.h"
#include "foundation/crypto/ZelRSA.h"
#include "pki/CCertificate.h"
#include "pki/CName.h"
#include "pki/CertificateIndex.h"

namespace cms {

// Object identifiers used by the CMS classes.
extern const char* const kOidData;             // id-data 1.2.840.113549.1.7.1
extern const char* const kOidSignedData;       // id-signedData 1.2.840.113549.1.7.2
extern const char* const kOidSigningTime;      // 1.2.840.113549.1.9.5
extern const char* const kOidCountersignature; // 1.2.840.113549.1.9.6
extern const char* const kOidTimeStampToken;   // id-aa-timeStampToken 1.2.840.113549.1.9.16.2.14

// Attribute ::= SEQUENCE { attrType OBJECT IDENTIFIER, attrValues SET }.
// Looks through the attribute SET for the first attribute whose type has the
// same content octets as oid (the tag is not compared); on a match stores the
// first of its values in firstValue and returns true. Later values and later
// attributes of the same type are not looked at.
bool findAttribute(const CASN1SetOf& attributes, const CASN1ObjectIdentifier& oid, CASN1Object& firstValue);

// One value of an attribute, as attributeValues finds it: attribute counts
// the attributes of the wanted type from 1, value the values within that
// attribute from 1. An attribute whose attrValues SET is empty gives one
// entry with value 0 and an empty object.
struct AttributeValue {
    u32 attribute;
    u32 value;
    CASN1Object object;
};
// RFC 5652 §5.3: attrValues is a SET OF AttributeValue. Every value of every
// attribute of the SET whose type has the content octets of oid, in order.
std::vector<AttributeValue> attributeValues(const CASN1SetOf& attributes, const CASN1ObjectIdentifier& oid);

// What a DER value is, by its tag, for a sentence: "an OCTET STRING", "an
// INTEGER", "an empty SET", "a [1] value", "a value of tag 0x1F".
std::string valueInWords(const CASN1Object& value);

// Empty when value has the shape of a SignerInfo (RFC 5652 §5.3): a
// SEQUENCE of at least five elements, the version INTEGER, the sid (an
// IssuerAndSerialNumber SEQUENCE or a [0] subjectKeyIdentifier) and the
// signature OCTET STRING where the signed attributes put it; else what it is
// in words ("an INTEGER", "a SEQUENCE of another shape").
std::string notSignerInfo(const CASN1Object& value);

// Tag of a constructed (BER) OCTET STRING, whose content is its segments.
const u8 kConstructedOctetStringTag = 0x24;

// Hands the content octets of an OCTET STRING to sink(data, length) where
// they lie, without copying them: once for a primitive one; for a
// constructed one (tag 0x24, X.690 §8.7.3) once per segment, in order, nested
// segmentation included down to 32 levels (deeper throws
// CASN1ParsingException).
void forEachOctetStringSegment(const CASN1Object& octets, const std::function<void(const u8*, u32)>& sink);

}  // namespace cms

// CContentType: the contentType OBJECT IDENTIFIER of a ContentInfo.
class CContentType : public CASN1ObjectIdentifier {
public:
    // Copy; the tag is kept.
    CContentType(const CASN1Object& source) : CASN1ObjectIdentifier(source) {}
};

// CContentInfo ::= SEQUENCE { contentType OBJECT IDENTIFIER,
//                             content [0] EXPLICIT ANY OPTIONAL }
class CContentInfo : public CASN1Sequence {
public:
    // Copy of a parsed value; the tag becomes 0x30.
    CContentInfo(const CASN1Object& source);
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CContentInfo(ZelBufferedReader& reader);
    // SEQUENCE { contentType } (the detached form).
    explicit CContentInfo(const CASN1ObjectIdentifier& contentType);
    // SEQUENCE { contentType, [0] { content } }: the [0] wrapper's content
    // octets are the complete encoding of content.
    CContentInfo(const CASN1ObjectIdentifier& contentType, const CASN1Object& content);

    // Element 0.
    CContentType getContentType() const;
    // The first value inside element 1 (the [0] wrapper), with its own tag:
    // the SignedData SEQUENCE of a signedData ContentInfo, the OCTET STRING
    // of an id-data one (tag 0x24 when it is a constructed, segmented BER
    // OCTET STRING). Without element 1 this throws
    // CASN1ObjectNotFoundException.
    CASN1Object getContent() const;
};

// CDigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier,
//                            digest OCTET STRING }     (PKCS#1, RFC 8017 §9.2)
class CDigestInfo : public CASN1Sequence {
public:
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CDigestInfo(ZelBufferedReader& reader);
    CDigestInfo(const CAlgorithmIdentifier& algorithm, const CASN1OctetString& digest);
    // Copy of a parsed value; the tag becomes 0x30.
    CDigestInfo(const CASN1Object& source);

    CAlgorithmIdentifier getDigestAlgorithm() const;
    CASN1OctetString getDigest() const;
};

// CIssuerAndSerialNumber, in one of two encodings:
//   IssuerAndSerialNumber (RFC 5652 §10.2.4):
//       SEQUENCE { issuer Name, serialNumber INTEGER }
//   IssuerSerial (RFC 5035, inside signingCertificateV2):
//       SEQUENCE { SEQUENCE { [4] EXPLICIT issuer Name }, serialNumber INTEGER }
//     (GeneralNames holding one directoryName).
// Two values are equal when CASN1Object::operator== says so (tag and
// content octets).
class CIssuerAndSerialNumber : public CASN1Sequence {
public:
    // Copy of a parsed value; the tag becomes 0x30.
    CIssuerAndSerialNumber(const CASN1Object& source);
    // asIssuerSerial chooses the RFC 5035 form.
    CIssuerAndSerialNumber(const CName& issuer, const CASN1Integer& serialNumber, bool asIssuerSerial);
};

// CSignedData ::= SEQUENCE {
//     version INTEGER, digestAlgorithms SET OF AlgorithmIdentifier,
//     encapContentInfo EncapsulatedContentInfo,
//     certificates [0] IMPLICIT CertificateSet OPTIONAL,
//     crls [1] IMPLICIT RevocationInfoChoices OPTIONAL,
//     signerInfos SET OF SignerInfo }                       (RFC 5652 §5.1)
//
// The first three elements sit at fixed positions. Because both optional
// fields may be missing (openssl -nocerts, time-stamp tokens made without
// certReq) or present (crls), certificates are found by their tag [0] after
// the encapContentInfo and signerInfos are the last element.
class CSignedData : public CASN1Sequence {
public:
    // Copy keeping the source's tag.
    CSignedData(const CSignedData& source);
    // Copy of a parsed value; the tag becomes 0x30.
    CSignedData(const CASN1Object& source);
    // Appends INTEGER 1, digestAlgorithms, encapContentInfo, [0] IMPLICIT
    // holding the certificates' content octets (the encoded certificates
    // follow the tag 0xA0 directly), signerInfos.
    CSignedData(const CASN1SetOf& digestAlgorithms, const CContentInfo& encapContentInfo,
                const CASN1SetOf& signerInfos, const CASN1Object& certificates);

    CSignedData& operator=(const CSignedData&) = default;

    // Element 1 as SET.
    CASN1SetOf getDigestAlgorithms() const;
    // Element 2.
    CContentInfo getContentInfo() const;
    // The [0] certificates field re-read as SET OF (tag 0x31); an empty SET
    // when the SignedData carries no certificates.
    CASN1SetOf getCertificates() const;
    // The signerInfos SET (the last element); an empty SET when the SignedData
    // is too short to hold one.
    CASN1SetOf getSignerInfos() const;

    // Replaces element 2 by { id-data, [0] { OCTET STRING content } }: attaches
    // the separately supplied content of a detached signature. Throws
    // ZEL_ERROR_INVALID (int) when there is no element 2.
    void setContent(const ZelByteArray& content);

    // Verifies signer index over the encapsulated content
    // (CSignerInfo::verifySignature with this SignedData's certificates and
    // its eContentType).
    // VANTOR_STATUS_NO_CONTENT when the encapsulated ContentInfo carries no
    // eContent. pki/CSignerInfoVerify.cpp.
    u32 verify(u32 index, RevocationInfo* revocation, ZelVerdict* why = nullptr) const;
};

// CSignerInfo ::= SEQUENCE {
//     version INTEGER, sid SignerIdentifier, digestAlgorithm,
//     signedAttrs [0] IMPLICIT SET OF Attribute OPTIONAL,
//     signatureAlgorithm, signature OCTET STRING,
//     unsignedAttrs [1] IMPLICIT SET OF Attribute OPTIONAL } (RFC 5652 §5.3)
//
// The signed attributes are present when element 3 carries the tag 0xA0;
// the signature is element 5 then, element 4 otherwise, and the unsigned
// attributes are the element that follows it.
// The digest of a signed content as its caller computed it (a PDF's signed
// byte ranges, digested together in one pass over the file); length 0 when
// it was not computed.
struct ContentDigest {
    RSADigestAlgorithm algorithm = RSA_DIGEST_SHA256;
    u8 value[32] = {};
    u32 length = 0;
};

class CSignerInfo : public CASN1Sequence {
public:
    // Copy of a parsed value; the tag becomes 0x30.
    CSignerInfo(const CASN1Object& source);
    // Appends INTEGER 1, sid, digestAlgorithm, signatureAlgorithm, signature.
    CSignerInfo(const CIssuerAndSerialNumber& sid, const CAlgorithmIdentifier& digestAlgorithm,
                const CAlgorithmIdentifier& signatureAlgorithm, const CASN1OctetString& signature);

    // Inserts before element 3 a [0] whose content is the SET's content
    // octets, so that it becomes element 3.
    void setSignedAttributes(const CASN1SetOf& attributes);
    // Builds a [1] with the SET's content octets; replaces element 6 when the
    // SignerInfo has 7 or more elements, else appends it. Meant for a
    // SignerInfo that carries signed attributes.
    void setUnsignedAttributes(const CASN1SetOf& attributes);

    bool hasSignedAttributes() const;

    // Element 1 (for a sid of the subjectKeyIdentifier choice: that [0]
    // value, tag 0x80).
    CIssuerAndSerialNumber getIssuerAndSerialNumber() const;
    // Element 2.
    CAlgorithmIdentifier getDigestAlgorithm() const;
    // The digest digestAlgorithm names: a digest OID, or the
    // <digest>WithRSAEncryption OID some PDF signers write there, which
    // openssl reads as its digest too. False for any other, never throws.
    bool getNamedDigest(RSADigestAlgorithm& digest) const;
    // Element 3 re-read as SET (tag 0x31), so that its DER encoding is exactly
    // what the signature covers (RFC 5652 §5.4); an empty SET without signed
    // attributes.
    CASN1SetOf getSignedAttributes() const;
    // The signatureAlgorithm AlgorithmIdentifier (the element before the
    // signature value), as it stands.
    CASN1Object getSignatureAlgorithm() const;
    // The signature value (element 5 with signed attributes, else 4); the tag
    // is kept.
    CASN1OctetString getEncryptedDigest() const;
    // The element after the signature re-read as SET (tag 0x31); an empty SET
    // when the SignerInfo ends with its signature.
    CASN1SetOf getUnsignedAttributes() const;

    // The first value of the signingTime signed attribute, tag kept (0x18
    // for a GeneralizedTime). Throws the long -1 when there is none.
    CASN1UTCTime getSigningTime() const;
    // The first value of the id-aa-timeStampToken unsigned attribute as a
    // ContentInfo (tag forced to 0x30); an empty ContentInfo (no children)
    // when there is none.
    CContentInfo getTimeStampToken() const;
    // True when getTimeStampToken has at least one element.
    bool hasTimeStampToken() const;
    // A SET holding every value of every countersignature unsigned
    // attribute, in order (RFC 5652 §11.4: Countersignature ::= SignerInfo,
    // and the attribute is a SET OF them). The values are as found; a value
    // that is not a SignerInfo is there too (cms::notSignerInfo says so).
    CASN1SetOf getCountersignatures() const;

    // The element of certificates that this signer's sid names (RFC
    // 5652 §5.3): for an issuerAndSerialNumber, the one whose
    // IssuerAndSerialNumber, built from its issuer and serialNumber, equals
    // it; for a subjectKeyIdentifier [0], the one whose subjectKeyIdentifier
    // extension holds the same octets; of several such (one key certified
    // twice), the one the signingCertificate(V2) attribute names by its
    // hash, else the first whose key opens the signature value, else the
    // first. Throws ZEL_ERROR_INVALID (int) when none matches.
    CCertificate findCertificate(const CASN1SetOf& certificates) const;
    // The same among certificates indexed once for all the signers of a
    // SignedData.
    CCertificate findCertificate(const CertificateIndex& certificates) const;

    // Verification (pki/CSignerInfoVerify.cpp). The status word: one
    // VANTOR_STATUS_* bit per check that passed. content is the signed
    // content (tag 0x24: segments joined). revocation, when given, receives
    // the signer certificate's status answer and switches the status checks
    // (signer and CA) on. A signer without a matching certificate in the set
    // (findCertificate), or whose certificate holds no
    // usable RSA key, gives the certificate bits only, never an exception.
    // VANTOR_STATUS_ATTR_CONTENT_TYPE is set only when the contentType
    // attribute's one value equals eContentType (id-data for the form
    // without it); VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE only when the
    // signingCertificateV2 attribute (and a v1 signingCertificate beside it)
    // names the signer certificate by its hash (RFC 5035).
    // Each refusal writes its error line and gives why its words
    // (foundation/ZelFailure.h), when why is given.
    static u32 verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                               const CASN1SetOf& certificates, RevocationInfo* revocation,
                               ZelVerdict* why = nullptr);
    static u32 verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                               const CASN1SetOf& certificates, RevocationInfo* revocation,
                               const CASN1ObjectIdentifier& eContentType, ZelVerdict* why = nullptr);
    static u32 verifySignature(const CASN1OctetString& content, const CSignerInfo& signer,
                               const CertificateIndex& certificates, RevocationInfo* revocation,
                               const CASN1ObjectIdentifier& eContentType, ZelVerdict* why = nullptr);
    // The same over id-data content that the caller digested under the
    // digest getNamedDigest gives. A signature value that names another
    // digest (or content not digested, length 0) is refused, as a
    // digestAlgorithm that is not the signature value's digest always is.
    static u32 verifySignature(const ContentDigest& content, const CSignerInfo& signer,
                               const CASN1SetOf& certificates, RevocationInfo* revocation,
                               ZelVerdict* why = nullptr);
    // Countersignature index (of getCountersignatures) over this SignerInfo's
    // signature value (RFC 5652 §11.4). A countersignature has no content
    // type, so VANTOR_STATUS_ATTR_CONTENT_TYPE is never set.
    u32 verifyCountersignature(u32 index, const CASN1SetOf& certificates, RevocationInfo* revocation,
                               ZelVerdict* why = nullptr) const;
    u32 verifyCountersignature(u32 index, const CertificateIndex& certificates, RevocationInfo* revocation,
                               ZelVerdict* why = nullptr) const;
    // The same for one of getCountersignatures, as its caller read it.
    u32 verifyCountersignature(const CSignerInfo& countersigner, const CertificateIndex& certificates,
                               RevocationInfo* revocation, ZelVerdict* why = nullptr) const;

private:
    // The certificates sharing a signer's subjectKeyIdentifier that are
    // tried for it (chooseCertificate).
    static constexpr size_t kMaxKeyCandidates = 8;
    u32 signaturePosition() const { return hasSignedAttributes() ? 5 : 4; }
    CCertificate chooseCertificate(const std::vector<CCertificate>& candidates) const;
};
