// Checks on a certificate: validity period, key usage, the qualified
// markers, the issuer in the CA store and the certificate signature.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "foundation/asn1/DerCodec.h"
#include "pki/AlgorithmOids.h"
#include "pki/Asn1Time.h"
#include "pki/CCertificate.h"
#include "pki/CertStore.h"
#include "pki/RsaSignature.h"
#include "vantor.h"

namespace {

const u8 kBooleanTag = 0x01;
const u8 kConstructedOctetStringTag = 0x24;

// ---- Extensions ----

// The content of an Extension's last element (extnValue); a constructed
// OCTET STRING has its segments joined.
ZelByteArray extnValueBytes(const CASN1Sequence& extension) {
    CASN1Object extnValue = extension.elementAt(extension.getCount() - 1);
    ZelByteArray bytes;
    if (extnValue.getTag() == kConstructedOctetStringTag) {
        CASN1Sequence segments(extnValue);
        for (u32 i = 0; i < segments.getCount(); ++i) bytes.append(segments.elementAt(i).value);
    } else {
        bytes.append(extnValue.value);
    }
    return bytes;
}

const CASN1ObjectIdentifier& keyUsageOid() {
    static const CASN1ObjectIdentifier oid("2.5.29.15");
    return oid;
}

// Named bit n of a BIT STRING's content (the unused-bits octet first, X.690
// §8.6.2): bit 0 is the most significant bit of the first octet; the
// unused-bits count only removes bits of the last octet.
bool namedBit(const CASN1Content& bits, u32 n) {
    u32 length = bits.getLength();
    if (length < 2) return false;
    u32 unused = bits.get(0);
    if (unused > 7) return false;
    if (n >= (length - 1) * 8 - unused) return false;
    return (bits.get(1 + n / 8) & (0x80 >> (n % 8))) != 0;
}

}  // namespace

bool CCertificate::isValid() const { return isValid(nullptr); }

bool CCertificate::isValid(const char* time) const {
    Asn1Instant at;
    if (!time) {
        at.seconds = static_cast<int64_t>(std::time(nullptr));
        at.nanos = 0;
    } else {
        size_t n = std::strlen(time);
        if (!parseTimeText(time, n, n != 13, at)) return false;
    }
    Asn1Instant notBefore, notAfter;
    if (!parseAsn1Time(getNotBefore(), notBefore) || !parseAsn1Time(getNotAfter(), notAfter)) return false;
    return notBefore <= at && at <= notAfter;
}

bool CCertificate::isNonRepudiation() const {
    CASN1Sequence extension = getExtension(keyUsageOid());
    if (extension.getCount() < 2) return false;
    try {
        CASN1Object keyUsage(extnValueBytes(extension));
        if (keyUsage.getTag() != 0x03) return false;
        return namedBit(keyUsage.value, 1);  // KeyUsage nonRepudiation (RFC 5280 §4.2.1.3)
    } catch (const CASN1Exception&) {
        return false;
    }
}

bool CCertificate::isQualified() const {
    CASN1Sequence keyUsage = getExtension(keyUsageOid());
    if (keyUsage.getCount() < 2) return false;
    // extnID, critical (DEFAULT FALSE, so present only as TRUE in DER),
    // extnValue: an explicit FALSE is refused.
    CASN1Object second = keyUsage.elementAt(1);
    if (second.getTag() == kBooleanTag && !CASN1Boolean(second).getValue()) return false;
    return getQCStatements().getCount() > 0;
}

bool CCertificate::isSHA256() const {
    static const CASN1ObjectIdentifier sha256WithRSA(algoid::kSha256WithRsa);
    return CAlgorithmIdentifier(elementAt(1)).getAlgorithm().equals(sha256WithRSA);
}

CASN1Sequence CCertificate::getCertificatePolicies() const {
    static const CASN1ObjectIdentifier policies("2.5.29.32");
    CASN1Sequence extension = getExtension(policies);
    if (extension.getCount() == 0) return CASN1Sequence();
    return CASN1Sequence(CASN1Object(extnValueBytes(extension)));
}

CASN1Sequence CCertificate::getAuthorityKeyIdentifier() const {
    static const CASN1ObjectIdentifier aki("2.5.29.35");
    CASN1Sequence extension = getExtension(aki);
    if (extension.getCount() == 0) throw CASN1ObjectNotFoundException();
    return CASN1Sequence(CASN1Object(extnValueBytes(extension)));
}

ZelByteArray CCertificate::getSubjectKeyIdentifier() const {
    static const CASN1ObjectIdentifier ski("2.5.29.14");
    try {
        CASN1Sequence extension = getExtension(ski);
        if (extension.getCount() < 2) return ZelByteArray();
        // SubjectKeyIdentifier ::= KeyIdentifier ::= OCTET STRING
        CASN1Object keyIdentifier(extnValueBytes(extension));
        if (keyIdentifier.getTag() != 0x04) return ZelByteArray();
        return ZelByteArray(keyIdentifier.value.getData(), keyIdentifier.value.getLength());
    } catch (...) {
        return ZelByteArray();
    }
}

namespace {

// The extnValue decoded as one whole DER value; throws the DER layer's
// exceptions, or ZEL_ERROR_BAD_ENCODING for bytes after it.
CASN1Object wholeExtnValue(const CASN1Sequence& extension) {
    // A primitive extnValue is read where it lies: a certificate is judged
    // once per signature, whatever the size of its extensions.
    CASN1Object extnValue = extension.elementAt(extension.getCount() - 1);
    if (extnValue.getTag() != kConstructedOctetStringTag) {
        const CASN1Content& content = extnValue.value;
        if (der::valueSize(content.getData(), content.getLength()) != content.getLength())
            throw ZEL_ERROR_BAD_ENCODING;
        return CASN1Object(content);
    }
    ZelByteArray bytes = extnValueBytes(extension);
    ZelBufferedReader reader(bytes.getData(), bytes.getLength());
    CASN1Object value(reader);
    if (reader.remaining() != 0) throw ZEL_ERROR_BAD_ENCODING;
    return value;
}

// A SEQUENCE OF SEQUENCE whose first element is an OBJECT IDENTIFIER
// (certificatePolicies, RFC 5280 §4.2.1.4; qcStatements, RFC 3739 §3.2.6).
bool isListOfIdentified(const CASN1Object& value) {
    if (value.getTag() != 0x30) return false;
    CASN1Sequence list(value);
    if (list.getCount() == 0) return false;
    for (u32 i = 0; i < list.getCount(); ++i) {
        CASN1Object item = list.elementAt(i);
        if (item.getTag() != 0x30 || CASN1Sequence(item).elementAt(0).getTag() != 0x06) return false;
    }
    return true;
}

// The value of an extension the library reads decodes as its type; true for
// an extension it does not decode.
bool decodesAsItsType(const std::string& oid, const CASN1Object& value) {
    if (oid == "2.5.29.15") {
        // KeyUsage ::= BIT STRING: an unused-bits octet of 0..7, none
        // unused in an empty string (X.690 §8.6.2).
        if (value.getTag() != 0x03 || value.value.getLength() == 0) return false;
        const u32 unused = value.value.get(0);
        return unused <= 7 && (value.value.getLength() > 1 || unused == 0);
    }
    if (oid == "2.5.29.37") {
        // ExtKeyUsageSyntax ::= SEQUENCE SIZE (1..MAX) OF KeyPurposeId
        if (value.getTag() != 0x30) return false;
        CASN1Sequence purposes(value);
        if (purposes.getCount() == 0) return false;
        for (u32 i = 0; i < purposes.getCount(); ++i)
            if (purposes.elementAt(i).getTag() != 0x06) return false;
        return true;
    }
    if (oid == "2.5.29.19") {
        // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
        //                                 pathLenConstraint INTEGER OPTIONAL }
        if (value.getTag() != 0x30) return false;
        CASN1Sequence constraints(value);
        u32 i = 0;
        if (i < constraints.getCount() && constraints.elementAt(i).getTag() == kBooleanTag) {
            if (constraints.elementAt(i).value.getLength() != 1) return false;
            ++i;
        }
        if (i < constraints.getCount() && constraints.elementAt(i).getTag() == 0x02) ++i;
        return i == constraints.getCount();
    }
    if (oid == "2.5.29.32" || oid == "1.3.6.1.5.5.7.1.3") return isListOfIdentified(value);
    return true;
}

// The extensions whose values decodesAsItsType judges; the value of any
// other is not read, whatever its size.
bool hasCheckedType(const std::string& oid) {
    return oid == "2.5.29.15" || oid == "2.5.29.37" || oid == "2.5.29.19" || oid == "2.5.29.32" ||
           oid == "1.3.6.1.5.5.7.1.3";
}

// Extensions a critical flag may stand on: those the library reads, and
// nameConstraints, which it knowingly does not enforce (README).
bool isHandledExtension(const std::string& oid) {
    static const std::set<std::string> handled = {
        "2.5.29.14",          // subjectKeyIdentifier
        "2.5.29.15",          // keyUsage
        "2.5.29.17",          // subjectAltName
        "2.5.29.19",          // basicConstraints
        "2.5.29.30",          // nameConstraints
        "2.5.29.31",          // cRLDistributionPoints
        "2.5.29.32",          // certificatePolicies
        "2.5.29.35",          // authorityKeyIdentifier
        "2.5.29.37",          // extendedKeyUsage
        "1.3.6.1.5.5.7.1.1",  // authorityInfoAccess
        "1.3.6.1.5.5.7.1.3",  // qcStatements
    };
    return handled.count(oid) != 0;
}

}  // namespace

bool CCertificate::extensionsUsable(std::string& why) const {
    try {
        CASN1Sequence wrapper = getExtensions();
        if (wrapper.getCount() == 0) return true;
        CASN1Sequence list(wrapper.elementAt(0));
        std::set<std::string> seen;
        for (u32 i = 0; i < list.getCount(); ++i) {
            // Extension ::= SEQUENCE { extnID, critical BOOLEAN DEFAULT FALSE,
            //                          extnValue OCTET STRING }
            CASN1Sequence extension(list.elementAt(i));
            CASN1Object id = extension.elementAt(0);
            if (id.getTag() != 0x06 || extension.getCount() < 2 || extension.getCount() > 3) {
                why = "an extension cannot be read";
                return false;
            }
            const std::string oid = CASN1ObjectIdentifier(id).toText();
            // RFC 5280 §4.2: no extension appears twice; one that could be
            // read two ways is not acted on (as OpenSSL).
            if (!seen.insert(oid).second) {
                why = "extension " + oid + " appears twice in it (RFC 5280 §4.2)";
                return false;
            }
            bool critical = false;
            if (extension.getCount() == 3) {
                CASN1Object flag = extension.elementAt(1);
                if (flag.getTag() != kBooleanTag) {
                    why = "extension " + oid + " cannot be read";
                    return false;
                }
                critical = CASN1Boolean(flag).getValue();
            }
            bool decodes = !hasCheckedType(oid);
            try {
                if (!decodes) decodes = decodesAsItsType(oid, wholeExtnValue(extension));
            } catch (...) {
            }
            if (!decodes) {
                why = "its extension " + oid + " does not decode as its type";
                return false;
            }
            // RFC 5280 §4.2: a certificate with a critical extension that is
            // not processed is rejected.
            if (critical && !isHandledExtension(oid)) {
                why = "unhandled critical extension " + oid;
                return false;
            }
        }
        return true;
    } catch (...) {
        why = "its extensions cannot be read";
        return false;
    }
}

bool CCertificate::mayIssueCertificates(std::string& why) const {
    static const CASN1ObjectIdentifier basicConstraintsOid("2.5.29.19");
    if (!extensionsUsable(why)) return false;
    try {
        // RFC 5280 §4.2.1.3: a key that signs certificates has keyCertSign
        // (bit 5) whenever keyUsage is present.
        CASN1Sequence keyUsage = getExtension(keyUsageOid());
        const bool hasKeyUsage = keyUsage.getCount() >= 2;
        if (hasKeyUsage) {
            CASN1Object bits(extnValueBytes(keyUsage));
            if (bits.getTag() != 0x03 || !namedBit(bits.value, 5)) {
                why = "its keyUsage does not allow keyCertSign";
                return false;
            }
        }
        // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE,
        //                                 pathLenConstraint INTEGER OPTIONAL }
        // RFC 5280 §4.2.1.9: when present, it decides.
        CASN1Sequence basic = getExtension(basicConstraintsOid);
        if (basic.getCount() >= 2) {
            CASN1Object value(extnValueBytes(basic));
            if (value.getTag() != 0x30) {
                why = "its basicConstraints cannot be read";
                return false;
            }
            CASN1Sequence constraints(value);
            bool cA = false;
            if (constraints.getCount() > 0) {
                CASN1Object first = constraints.elementAt(0);
                cA = first.getTag() == kBooleanTag && CASN1Boolean(first).getValue();
            }
            if (!cA) why = "basicConstraints cA is not TRUE (not a CA certificate)";
            return cA;
        }
        // Without basicConstraints, as OpenSSL's CA test for a trust anchor:
        // a self-signed version 1 root (which cannot carry extensions), or a
        // certificate whose keyUsage (checked above) allows keyCertSign.
        if (hasKeyUsage) return true;
        if (getTBSCertificate().isVersion1()) {
            if (CertStore::nameKey(getSubject()) != CertStore::nameKey(getIssuer())) {
                why = "a version 1 certificate that is not self-signed";
                return false;
            }
            RSADigestAlgorithm digest;
            if (!rsaSignatureDigest(elementAt(1), digest)) {
                why = "a version 1 certificate whose self-signature algorithm " +
                      algorithmInWords(CAlgorithmIdentifier(elementAt(1)).getAlgorithm()) +
                      " cannot be checked (SHA-1 or SHA-256 with RSA only)";
                return false;
            }
            bool selfSigned = false;
            try {
                selfSigned = verifySignature(*this);
            } catch (...) {
            }
            if (!selfSigned) why = "a version 1 certificate whose self-signature does not verify";
            return selfSigned;
        }
        why = "neither basicConstraints nor keyUsage (not a CA certificate)";
        return false;
    } catch (...) {
        why = "its extensions cannot be read";
        return false;
    }
}

u32 CCertificate::checkIssuer() const {
    bool signatureOk = false;
    if (!CertStore::findAnchor(*this, &signatureOk)) return 0;
    return VANTOR_STATUS_CA_FOUND | (signatureOk ? VANTOR_STATUS_CERT_SIGNATURE_OK : 0);
}

bool CCertificate::verifySignature(const CCertificate& issuer) const {
    // An empty BIT STRING has no unused-bits octet: get(0) throws
    // ZEL_ERROR_INDEX_OUT_OF_RANGE.
    CASN1BitString key = issuer.getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
    key.value.get(0);
    CASN1BitString signature(elementAt(2));
    if (signature.value.get(0) != 0) return false;  // a signature is whole octets
    signature.value.remove(0);

    try {
        // RFC 5280 §4.1.1.2: the outer signatureAlgorithm must equal the
        // signed one inside the TBSCertificate.
        CCertificateInfo tbs = getTBSCertificate();
        CAlgorithmIdentifier outer(elementAt(1));
        CAlgorithmIdentifier inner(tbs.field(CCertificateInfo::Field::signature));
        if (!outer.getAlgorithm().equals(inner.getAlgorithm())) return false;
        ZelByteArray signedBytes;
        tbs.toByteArray(signedBytes);
        return issuer.verifySignedBytes(outer, signedBytes.getData(), signedBytes.getLength(),
                                        signature.value.getData(), signature.value.getLength());
    } catch (...) {
        return false;
    }
}

bool CCertificate::verifySignedBytes(const CASN1Object& signatureAlgorithm, const u8* data, u32 length,
                                     const u8* signature, u32 signatureLength) const {
    return ::verifySignedBytes(*this, signatureAlgorithm, data, length, signature, signatureLength);
}

// ---- Extended key usage ----

namespace {

const CASN1ObjectIdentifier& extKeyUsageOid() {
    static const CASN1ObjectIdentifier oid("2.5.29.37");
    return oid;
}

// The KeyPurposeIds of an extendedKeyUsage Extension (RFC 5280 §4.2.1.12);
// throws the DER layer's exceptions for a malformed value.
std::vector<CASN1Object> keyPurposes(const CASN1Sequence& extension) {
    CASN1Sequence list(CASN1Object(extnValueBytes(extension)));
    std::vector<CASN1Object> purposes;
    for (u32 i = 0; i < list.getCount(); ++i) purposes.push_back(list.elementAt(i));
    return purposes;
}

}  // namespace

bool CCertificate::hasExtendedKeyUsage(const char* purposeOid) const {
    const CASN1ObjectIdentifier wanted(purposeOid);
    try {
        CASN1Sequence extension = getExtension(extKeyUsageOid());
        if (extension.getCount() < 2) return false;
        for (const CASN1Object& purpose : keyPurposes(extension)) {
            if (purpose.getTag() == 0x06 && CASN1ObjectIdentifier(purpose).equals(wanted)) return true;
        }
    } catch (...) {
    }
    return false;
}

bool CCertificate::isTimeStampingCertificate() const { return isTimeStampingCertificate(nullptr); }

bool CCertificate::isTimeStampingCertificate(std::string* why) const {
    static const CASN1ObjectIdentifier timeStamping("1.3.6.1.5.5.7.3.8");
    const char* const kEku =
        "the TSA certificate's extended key usage is not id-kp-timeStamping alone, marked critical (RFC 3161 §2.3)";
    auto refuse = [why](const char* words) {
        if (why) *why = words;
        return false;
    };
    try {
        // RFC 3161 §2.3: exactly one extendedKeyUsage extension, critical,
        // whose one KeyPurposeId is id-kp-timeStamping.
        CASN1Sequence wrapper = getExtensions();
        if (wrapper.getCount() == 0) return refuse(kEku);
        CASN1Sequence extensions(wrapper.elementAt(0));
        int found = 0;
        CASN1Sequence extension;
        for (u32 i = 0; i < extensions.getCount(); ++i) {
            CASN1Sequence candidate(extensions.elementAt(i));
            CASN1Object id = candidate.elementAt(0);
            if (id.getTag() == 0x06 && CASN1ObjectIdentifier(id).equals(extKeyUsageOid())) {
                ++found;
                extension = candidate;
            }
        }
        if (found != 1 || extension.getCount() != 3) return refuse(kEku);
        CASN1Object critical = extension.elementAt(1);
        if (critical.getTag() != kBooleanTag || !CASN1Boolean(critical).getValue()) return refuse(kEku);
        std::vector<CASN1Object> purposes = keyPurposes(extension);
        if (purposes.size() != 1 || purposes[0].getTag() != 0x06 ||
            !CASN1ObjectIdentifier(purposes[0]).equals(timeStamping))
            return refuse(kEku);
        // A keyUsage, when present, allows signing time stamps and nothing
        // else: digitalSignature or nonRepudiation, no other bit (RFC 5280
        // §4.2.1.3; OpenSSL's timestampsign purpose). A CA's keyCertSign is
        // refused so.
        const CASN1Sequence keyUsage = getExtension(keyUsageOid());
        if (keyUsage.getCount() == 0) return true;
        const char* const kKeyUsage =
            "the TSA certificate's key usage is not digitalSignature or nonRepudiation alone (RFC 5280 §4.2.1.3)";
        if (keyUsage.getCount() < 2) return refuse(kKeyUsage);
        const CASN1Object bits(extnValueBytes(keyUsage));
        if (bits.getTag() != 0x03) return refuse(kKeyUsage);
        const u32 bitCount = bits.value.getLength() > 1 ? (bits.value.getLength() - 1) * 8 : 0;
        for (u32 n = 2; n < bitCount; ++n)
            if (namedBit(bits.value, n)) return refuse(kKeyUsage);
        if (!namedBit(bits.value, 0) && !namedBit(bits.value, 1)) return refuse(kKeyUsage);
        return true;
    } catch (...) {
        return refuse(kEku);
    }
}
