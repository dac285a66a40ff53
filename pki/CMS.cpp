/*
 * Implements the CMS helpers and the DER-backed accessors and builders that CMS.h declares.
 * Attribute lookups match attrType by OID content octets, valueInWords and notSignerInfo turn a
 * DER value into words for error text, and visitSegments walks a segmented OCTET STRING without
 * copying. The SignerInfo accessors are positional: element 3's tag decides whether the signature
 * sits at 4 or 5, and everything after it follows from that. findCertificate resolves a signer's
 * sid through a CertificateIndex, and chooseCertificate breaks ties between certificates that
 * share a key identifier.
 */
#include "pki/CMS.h"

#include <memory>
#include <string>
#include <utility>

#include "pki/EssCertId.h"
#include "pki/RsaSignature.h"

namespace cms {

const char* const kOidData = "1.2.840.113549.1.7.1";
const char* const kOidSignedData = "1.2.840.113549.1.7.2";
const char* const kOidSigningTime = "1.2.840.113549.1.9.5";
const char* const kOidCountersignature = "1.2.840.113549.1.9.6";
const char* const kOidTimeStampToken = "1.2.840.113549.1.9.16.2.14";

namespace {

const u8 kCertificatesTag = 0xA0;  // [0] IMPLICIT CertificateSet
const u8 kSignedAttrsTag = 0xA0;   // [0] IMPLICIT SignedAttributes
const u8 kSubjectKeyIdentifierTag = 0x80;  // SignerIdentifier [0] IMPLICIT OCTET STRING

// Tests the class bits (top two) for context-specific: 0xA0 & 0xC0 = 0x80 is true, while a
// SEQUENCE's 0x30 & 0xC0 = 0x00 is false.
bool isContextSpecific(u8 tag) { return (tag & 0xC0) == 0x80; }

// [n] EXPLICIT value: the wrapper's content is the value's complete encoding.
CASN1OptionalField explicitField(const CASN1Object& inner, u8 n) {
    // The holder SEQUENCE's content octets are inner's complete encoding, so giving them the tag
    // [n] yields the EXPLICIT form.
    CASN1Sequence holder;
    holder.addElement(inner);
    return CASN1OptionalField(holder, n);
}

// Compares the attribute's attrType with oid by content octets; the tag is
// not compared.
bool attributeHasType(const CASN1Sequence& attribute, const CASN1ObjectIdentifier& oid) {
    // An attribute with no elements makes elementAt throw; callers do not catch it, so it
    // propagates to their own callers.
    return oid.equals(attribute.elementAt(0));
}

}  // namespace

bool findAttribute(const CASN1SetOf& attributes, const CASN1ObjectIdentifier& oid, CASN1Object& firstValue) {
    u32 count = attributes.getCount();
    for (u32 i = 0; i < count; ++i) {
        CASN1Sequence attribute(attributes.elementAt(i));
        if (!attributeHasType(attribute, oid)) continue;
        CASN1SetOf values(attribute.elementAt(1));
        // firstValue is written only on a match, so on a false return it keeps whatever the caller
        // put there.
        firstValue = values.elementAt(0);
        return true;
    }
    return false;
}

// Example: attributes [A{x,y}, B{z}, A{}] with oid A give (1,1,x), (1,2,y), (2,0,empty). B is
// skipped without counting, so the second A is ordinal 2.
std::vector<AttributeValue> attributeValues(const CASN1SetOf& attributes, const CASN1ObjectIdentifier& oid) {
    std::vector<AttributeValue> found;
    u32 count = attributes.getCount();
    u32 ordinal = 0;
    for (u32 i = 0; i < count; ++i) {
        CASN1Sequence attribute(attributes.elementAt(i));
        if (!attributeHasType(attribute, oid)) continue;
        ++ordinal;
        CASN1SetOf values(attribute.elementAt(1));
        u32 n = values.getCount();
        // An empty attrValues SET still yields one entry, so a caller can see and report the
        // attribute.
        if (n == 0) found.push_back(AttributeValue{ordinal, 0, CASN1Object()});
        for (u32 v = 0; v < n; ++v) found.push_back(AttributeValue{ordinal, v + 1, values.elementAt(v)});
    }
    return found;
}

std::string valueInWords(const CASN1Object& value) {
    const u8 tag = value.getTag();
    // empty only changes the wording for SEQUENCE and SET; for every other tag it is ignored.
    const bool empty = value.value.getLength() == 0;
    switch (tag) {
        case 0x01: return "a BOOLEAN";
        case 0x02: return "an INTEGER";
        case 0x03: return "a BIT STRING";
        case 0x04: return "an OCTET STRING";
        case kConstructedOctetStringTag: return "a constructed OCTET STRING";
        case 0x05: return "a NULL";
        case 0x06: return "an OBJECT IDENTIFIER";
        case 0x0C: return "a UTF8String";
        case 0x13: return "a PrintableString";
        case 0x16: return "an IA5String";
        case 0x17: return "a UTCTime";
        case 0x18: return "a GeneralizedTime";
        case 0x30: return empty ? "an empty SEQUENCE" : "a SEQUENCE";
        case 0x31: return empty ? "an empty SET" : "a SET";
        default: break;
    }
    // Only the low-tag-number form gets bracket notation: 0xA1 gives "a [1] value". 0x9F (the
    // high-tag-number marker) and other classes fall through to the hex form, e.g. 0x1F gives "a
    // value of tag 0x1F".
    if (isContextSpecific(tag) && (tag & 0x1F) != 0x1F) return "a [" + std::to_string(tag & 0x1F) + "] value";
    static const char hex[] = "0123456789ABCDEF";
    return std::string("a value of tag 0x") + hex[tag >> 4] + hex[tag & 0x0F];
}

std::string notSignerInfo(const CASN1Object& value) {
    if (value.getTag() != 0x30) return valueInWords(value);
    const char* const notOne = "a SEQUENCE of another shape";
    try {
        CASN1Sequence sequence(value);
        if (sequence.getCount() < 5) return notOne;
        const u8 sid = sequence.elementAt(1).getTag();
        // Same rule as signaturePosition: a [0] at element 3 means signed attributes, which pushes
        // the signature to 5. A 5-element SEQUENCE with [0] at 3 therefore fails the next bound
        // check.
        const u32 signature = sequence.elementAt(3).getTag() == kSignedAttrsTag ? 5 : 4;
        if (sequence.elementAt(0).getTag() != 0x02 || (sid != 0x30 && sid != kSubjectKeyIdentifierTag) ||
            signature >= sequence.getCount() || sequence.elementAt(signature).getTag() != 0x04)
            return notOne;
    } catch (...) {
        return notOne;
    }
    return "";
}

namespace {

// Deepest nesting of constructed OCTET STRING segments (BER allows segments
// to be segmented again, X.690 §8.7.3).
const int kMaxSegmentDepth = 32;

// depth is 0 for the outermost value. Any value whose tag is not 0x24 goes to sink as it stands,
// whatever its tag. A constructed value met at depth 32 throws before its segments are visited.
void visitSegments(const CASN1Object& octets, const std::function<void(const u8*, u32)>& sink, int depth) {
    if (octets.getTag() != kConstructedOctetStringTag) {
        sink(octets.value.getData(), octets.value.getLength());
        return;
    }
    if (depth >= kMaxSegmentDepth) throw CASN1ParsingException("OCTET STRING segments nested deeper than " + std::to_string(kMaxSegmentDepth) +
                                    " levels");
    CASN1Sequence segments(octets);
    u32 count = segments.getCount();
    for (u32 i = 0; i < count; ++i) visitSegments(segments.elementAt(i), sink, depth + 1);
}

}  // namespace

void forEachOctetStringSegment(const CASN1Object& octets, const std::function<void(const u8*, u32)>& sink) {
    visitSegments(octets, sink, 0);
}

}  // namespace cms

using cms::kOidData;

// ContentInfo

CContentInfo::CContentInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CContentInfo::CContentInfo(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CContentInfo::CContentInfo(const CASN1ObjectIdentifier& contentType) { addElement(contentType); }

// The content is stored as [0] EXPLICIT, so getContent can decode it back from the wrapper's
// content octets.
CContentInfo::CContentInfo(const CASN1ObjectIdentifier& contentType, const CASN1Object& content) {
    addElement(contentType);
    addElement(cms::explicitField(content, 0));
}

CContentType CContentInfo::getContentType() const { return CContentType(elementAt(0)); }

CASN1Object CContentInfo::getContent() const {
    // Decoded from a view of the wrapper's content octets: nothing is copied.
    CASN1Object wrapper = elementAt(1);
    return CASN1Object(wrapper.value);
}

// DigestInfo

CDigestInfo::CDigestInfo(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CDigestInfo::CDigestInfo(const CAlgorithmIdentifier& algorithm, const CASN1OctetString& digest) {
    addElement(algorithm);
    addElement(digest);
}

CDigestInfo::CDigestInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CAlgorithmIdentifier CDigestInfo::getDigestAlgorithm() const { return CAlgorithmIdentifier(elementAt(0)); }

CASN1OctetString CDigestInfo::getDigest() const { return CASN1OctetString(elementAt(1)); }

// IssuerAndSerialNumber / IssuerSerial

CIssuerAndSerialNumber::CIssuerAndSerialNumber(const CASN1Object& source) : CASN1Sequence(source) {}

CIssuerAndSerialNumber::CIssuerAndSerialNumber(const CName& issuer, const CASN1Integer& serialNumber,
                                               bool asIssuerSerial) {
    if (asIssuerSerial) {
        // GeneralNames ::= SEQUENCE OF GeneralName; directoryName [4] EXPLICIT Name.
        CASN1Sequence generalNames;
        generalNames.addElement(cms::explicitField(issuer, 4));
        addElement(generalNames);
    } else {
        addElement(issuer);
    }
    // The serialNumber is the second element in both forms; only the issuer's wrapping differs.
    addElement(serialNumber);
}

// SignedData

CSignedData::CSignedData(const CSignedData& source) : CASN1Sequence(static_cast<const CASN1Object&>(source)) {
    // The CASN1Object copy constructor forces tag 0x30; this restores the source's own tag.
    setTag(source.getTag());
}

CSignedData::CSignedData(const CASN1Object& source) : CASN1Sequence(source) {}

CSignedData::CSignedData(const CASN1SetOf& digestAlgorithms, const CContentInfo& encapContentInfo,
                         const CASN1SetOf& signerInfos, const CASN1Object& certificates) {
    addElement(CASN1Integer(1));
    addElement(digestAlgorithms);
    addElement(encapContentInfo);
    // The [0] certificates field is always written, even for an empty set, and no crls field is
    // ever written.
    addElement(CASN1OptionalField(certificates, 0));
    addElement(signerInfos);
}

CASN1SetOf CSignedData::getDigestAlgorithms() const { return CASN1SetOf(elementAt(1)); }

CContentInfo CSignedData::getContentInfo() const { return CContentInfo(elementAt(2)); }

CASN1SetOf CSignedData::getCertificates() const {
    // certificates [0] and crls [1] lie between encapContentInfo and the
    // signerInfos; either may be absent.
    u32 count = getCount();
    // The bound i + 1 < count never reaches the last element (signerInfos). Example: with 6
    // elements the scan looks at 3 and 4; with 4 elements it does not run and an empty SET is
    // returned.
    for (u32 i = 3; i + 1 < count; ++i) {
        CASN1Object element = elementAt(i);
        if (element.getTag() == cms::kCertificatesTag) return CASN1SetOf(element);
    }
    return CASN1SetOf();
}

CASN1SetOf CSignedData::getSignerInfos() const {
    // version, digestAlgorithms and encapContentInfo come first; a last
    // element that is a context-tagged field is not a signerInfos SET.
    u32 count = getCount();
    if (count < 4) return CASN1SetOf();
    CASN1Object last = elementAt(count - 1);
    // Example: a 4-element SignedData whose last element is a [0] certificates field has no
    // signerInfos, so an empty SET comes back.
    if (cms::isContextSpecific(last.getTag())) return CASN1SetOf();
    return CASN1SetOf(last);
}

void CSignedData::setContent(const ZelByteArray& content) {
    // The rebuilt encapContentInfo is always id-data, whatever eContentType element 2 held before.
    CContentInfo encap{CASN1ObjectIdentifier(kOidData), CASN1OctetString(content)};
    // Removing before inserting keeps the element count unchanged, so signerInfos stays the last
    // element.
    removeElementAt(2);
    insertElementAt(encap, 2);
}

// SignerInfo

CSignerInfo::CSignerInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CSignerInfo::CSignerInfo(const CIssuerAndSerialNumber& sid, const CAlgorithmIdentifier& digestAlgorithm,
                         const CAlgorithmIdentifier& signatureAlgorithm, const CASN1OctetString& signature) {
    addElement(CASN1Integer(1));
    addElement(sid);
    addElement(digestAlgorithm);
    addElement(signatureAlgorithm);
    addElement(signature);
}

void CSignerInfo::setSignedAttributes(const CASN1SetOf& attributes) {
    // Inserting at 3 shifts signatureAlgorithm and signature from 3 and 4 to 4 and 5;
    // hasSignedAttributes then turns true and signaturePosition becomes 5.
    insertElementAt(CASN1OptionalField(attributes, 0), 3);
}

void CSignerInfo::setUnsignedAttributes(const CASN1SetOf& attributes) {
    CASN1OptionalField field(attributes, 1);
    // Index 6 is the unsigned-attributes slot when signed attributes are present (signature at 5).
    // Example: 7 elements means slot 6 is replaced; 6 elements means the field is appended as the
    // seventh.
    if (getCount() >= 7) {
        removeElementAt(6);
        insertElementAt(field, 6);
    } else {
        addElement(field);
    }
}

bool CSignerInfo::hasSignedAttributes() const { return elementAt(3).getTag() == cms::kSignedAttrsTag; }

CIssuerAndSerialNumber CSignerInfo::getIssuerAndSerialNumber() const { return CIssuerAndSerialNumber(elementAt(1)); }

CAlgorithmIdentifier CSignerInfo::getDigestAlgorithm() const { return CAlgorithmIdentifier(elementAt(2)); }

CASN1SetOf CSignerInfo::getSignedAttributes() const {
    CASN1Object element = elementAt(3);
    if (element.getTag() != cms::kSignedAttrsTag) return CASN1SetOf();
    return CASN1SetOf(element);
}

// signatureAlgorithm always directly precedes the signature value, so its position follows
// signaturePosition.
CASN1Object CSignerInfo::getSignatureAlgorithm() const { return elementAt(signaturePosition() - 1); }

CASN1OctetString CSignerInfo::getEncryptedDigest() const { return CASN1OctetString(elementAt(signaturePosition())); }

CASN1SetOf CSignerInfo::getUnsignedAttributes() const { return CASN1SetOf(elementAt(signaturePosition() + 1)); }

CASN1UTCTime CSignerInfo::getSigningTime() const {
    CASN1Object value;
    // A missing signingTime is signalled by the long -1, not by a DER exception.
    if (!cms::findAttribute(getSignedAttributes(), CASN1ObjectIdentifier(cms::kOidSigningTime), value)) throw -1L;
    return CASN1UTCTime(value);
}

CContentInfo CSignerInfo::getTimeStampToken() const {
    CASN1Object value;
    if (!cms::findAttribute(getUnsignedAttributes(), CASN1ObjectIdentifier(cms::kOidTimeStampToken), value))
        return CContentInfo(CASN1Sequence());
    return CContentInfo(value);
}

bool CSignerInfo::hasTimeStampToken() const { return getTimeStampToken().getCount() >= 1; }

// Unlike findAttribute, this collects every value of every matching attribute; a matching
// attribute with an empty value SET adds nothing.
CASN1SetOf CSignerInfo::getCountersignatures() const {
    CASN1SetOf result;
    CASN1SetOf unsignedAttributes = getUnsignedAttributes();
    CASN1ObjectIdentifier countersignature(cms::kOidCountersignature);
    u32 count = unsignedAttributes.getCount();
    for (u32 i = 0; i < count; ++i) {
        CASN1Sequence attribute(unsignedAttributes.elementAt(i));
        if (!cms::attributeHasType(attribute, countersignature)) continue;
        CASN1SetOf values(attribute.elementAt(1));
        u32 n = values.getCount();
        for (u32 v = 0; v < n; ++v) result.addElement(values.elementAt(v));
    }
    return result;
}

CCertificate CSignerInfo::findCertificate(const CASN1SetOf& certificates) const {
    return findCertificate(CertificateIndex(certificates));
}

CCertificate CSignerInfo::findCertificate(const CertificateIndex& certificates) const {
    // RFC 5652 §5.3: SignerIdentifier ::= CHOICE { issuerAndSerialNumber,
    // subjectKeyIdentifier [0] SubjectKeyIdentifier }; a receiver supports
    // both. The [0] is IMPLICIT: its content is the keyIdentifier itself.
    CASN1Object sid = elementAt(1);
    const u8* named = sid.value.getData();
    const u32 length = sid.value.getLength();
    if (sid.getTag() != cms::kSubjectKeyIdentifierTag) {
        // An IssuerAndSerialNumber SEQUENCE: the first certificate whose
        // issuer and serialNumber encode as its content.
        const std::vector<const CCertificate*>* found =
            sid.getTag() == 0x30 ? certificates.byIssuerSerial(named, length) : nullptr;
        // A sid that is neither [0] nor an IssuerAndSerialNumber SEQUENCE gets no lookup and
        // throws. With several issuer/serial matches the first in set order is taken.
        if (!found) throw ZEL_ERROR_INVALID;
        return *found->front();
    }
    const std::vector<const CCertificate*>* found = certificates.byKeyIdentifier(named, length);
    if (!found) throw ZEL_ERROR_INVALID;
    std::vector<CCertificate> candidates;
    for (const CCertificate* c : *found) {
        // Caps the copies at kMaxKeyCandidates: with 10 certificates sharing an identifier, only
        // the first 8 are tried.
        if (candidates.size() == kMaxKeyCandidates) break;
        candidates.push_back(*c);
    }
    return chooseCertificate(candidates);
}

// One key certified twice (a renewal) gives two certificates with the same
// subjectKeyIdentifier, in any order in the set. The one the
// signingCertificate(V2) attribute names by its hash is the signer's; else
// the first whose key opens the signature value; else the first. RFC 5280
// §4.2.1.2 leaves the identifier to the issuer, so an envelope can hold any
// number of certificates sharing one: findCertificate hands over the first
// kMaxKeyCandidates in set order (identical ones counted once,
// CertificateIndex), so that a signer costs a bounded number of digests and
// RSA operations.
CCertificate CSignerInfo::chooseCertificate(const std::vector<CCertificate>& candidates) const {
    // A single candidate is returned without computing any digest or performing any RSA operation.
    if (candidates.size() == 1) return candidates[0];
    CASN1SetOf signedAttributes = getSignedAttributes();
    for (const CCertificate& c : candidates)
        if (signedAttributesNameCertificate(signedAttributes, c)) return c;
    // Reached only when no candidate is named by its hash in the signed attributes.
    CASN1OctetString signature = getEncryptedDigest();
    for (const CCertificate& c : candidates) {
        std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
        CASN1ObjectIdentifier algorithm{CASN1Object()};
        ZelByteArray digest;
        // A candidate is taken when its RSA key loads and recovers a DigestInfo from the signature
        // value. The recovered algorithm and digest are discarded here and not compared with the
        // content.
        if (loadRsaPublicKey(c, *key) &&
            recoverDigestInfo(*key, signature.value.getData(), signature.value.getLength(), algorithm, digest))
            return c;
    }
    // When no key opens the signature, the first candidate is returned so that verification can
    // still report on it.
    return candidates[0];
}
