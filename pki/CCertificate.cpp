#include "pki/CCertificate.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZelBase64.h"
#include "foundation/ZelBigInteger.h"
#include "foundation/asn1/DerCodec.h"

namespace {

const u8 kSequenceTag = 0x30;
const u8 kVersionTag = 0xA0;     // [0] EXPLICIT Version
const u8 kExtensionsTag = 0xA3;  // [3] EXPLICIT Extensions

// RFC 5280 §4.1: Certificate ::= SEQUENCE { tbsCertificate,
// signatureAlgorithm, signatureValue BIT STRING } and TBSCertificate ::=
// SEQUENCE { version [0] EXPLICIT DEFAULT v1, serialNumber INTEGER,
// signature, issuer, validity, subject, subjectPublicKeyInfo, issuerUniqueID
// [1] IMPLICIT OPTIONAL, subjectUniqueID [2] IMPLICIT OPTIONAL, extensions
// [3] EXPLICIT OPTIONAL }, nothing else: a value with another element
// inside is not a certificate (extensions are where one grows).
void checkFields(const CCertificate& c) {
    const FieldShape sequence{kSequenceTag, 0, false};
    if (!hasFields(c, {sequence, sequence, {0x03, 0, false}}) ||
        !hasFields(CASN1Sequence(c.elementAt(0)),
                   {{kVersionTag, 0, true}, {0x02, 0, false}, sequence, sequence, sequence, sequence, sequence,
                    {0x81, 0xA1, true}, {0x82, 0xA2, true}, {kExtensionsTag, 0, true}}))
        throw ZEL_ERROR_BAD_ENCODING;
}

// DER of a certificate: a SEQUENCE with a long-form length (every real
// certificate is longer than 127 bytes).
bool startsLikeCertificate(const u8* b, u32 n) { return n >= 2 && b[0] == kSequenceTag && (b[1] & 0x80) != 0; }

const u8 kIntegerTag = 0x02;

// RFC 5280 §4.1: a TBSCertificate is a SEQUENCE that starts with the [0]
// version field or, when that is absent (version 1), with serialNumber.
void checkLayout(const CCertificate& c) {
    CASN1Object tbs = c.elementAt(0);
    if (tbs.getTag() != kSequenceTag) throw ZEL_ERROR_BAD_ENCODING;
    CASN1Object first = CASN1Sequence(tbs).elementAt(0);
    if (first.getTag() == kIntegerTag) return;
    if (first.getTag() != kVersionTag) throw ZEL_ERROR_BAD_ENCODING;
    // Version ::= INTEGER { v1(0), v2(1), v3(2) }: the [0] field holds that
    // one INTEGER, in one content octet, and nothing else.
    const CASN1Content& wrapped = first.value;
    if (wrapped.getLength() != 3 || wrapped.get(0) != kIntegerTag || wrapped.get(1) != 1 || wrapped.get(2) > 2)
        throw ZEL_ERROR_BAD_ENCODING;
}

CCertificate* fromReader(ZelBufferedReader& reader) {
    std::unique_ptr<CCertificate> c(new CCertificate(reader));
    checkLayout(*c);
    checkFields(*c);
    return c.release();
}

}  // namespace

CASN1Integer getIntegerAt0(const CASN1GenericSequence& sequence) { return CASN1Integer(sequence.elementAt(0)); }

CASN1Integer getIntegerAt1(const CASN1GenericSequence& sequence) { return CASN1Integer(sequence.elementAt(1)); }

CSubjectPublicKeyInfo::CSubjectPublicKeyInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CASN1BitString CSubjectPublicKeyInfo::getPublicKey() const { return CASN1BitString(elementAt(1)); }

CRSAPublicKey::CRSAPublicKey(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CCertificateInfo::CCertificateInfo(const CASN1Object& source) : CASN1Sequence(source) {}

bool CCertificateInfo::hasVersion() const { return getCount() > 0 && elementAt(0).getTag() == kVersionTag; }

CASN1Object CCertificateInfo::field(Field f) const {
    // RFC 5280 §4.1: version is [0] EXPLICIT Version DEFAULT v1, left out
    // for version 1, which moves every later field one place up.
    const u32 position = static_cast<u32>(f);
    return hasVersion() ? elementAt(position) : elementAt(position - 1);
}

CASN1Integer CCertificateInfo::getSerialNumber() const { return CASN1Integer(field(Field::serialNumber)); }

CName CCertificateInfo::getIssuer() const { return CName(field(Field::issuer)); }

CName CCertificateInfo::getSubject() const { return CName(field(Field::subject)); }

CASN1UTCTime CCertificateInfo::getNotBefore() const {
    return CASN1UTCTime(CASN1Sequence(field(Field::validity)).elementAt(0));
}

CASN1UTCTime CCertificateInfo::getNotAfter() const {
    return CASN1UTCTime(CASN1Sequence(field(Field::validity)).elementAt(1));
}

CSubjectPublicKeyInfo CCertificateInfo::getSubjectPublicKeyInfo() const {
    return CSubjectPublicKeyInfo(field(Field::subjectPublicKeyInfo));
}

CASN1Sequence CCertificateInfo::getExtensions() const {
    // RFC 5280 §4.1: issuerUniqueID [1], subjectUniqueID [2] and extensions
    // [3] are optional fields after subjectPublicKeyInfo, told apart by
    // their tags; they are read whatever the version field says (as
    // OpenSSL does), so extensions present without the version field still
    // constrain the certificate.
    const u32 first = static_cast<u32>(Field::subjectPublicKeyInfo) + (hasVersion() ? 1 : 0);
    for (u32 i = first; i < getCount(); ++i) {
        CASN1Object element = elementAt(i);
        if (element.getTag() == kExtensionsTag) return CASN1Sequence(element);
    }
    return CASN1Sequence();
}

bool CCertificateInfo::isVersion1() const {
    // Version ::= INTEGER { v1(0), v2(1), v3(2) }. An explicit [0] INTEGER 0
    // is not DER (DEFAULT v1 is left out) but means version 1, as OpenSSL
    // reads it.
    if (getExtensions().getCount() > 0) return false;
    if (!hasVersion()) return true;
    try {
        CASN1Sequence wrapper(elementAt(0));
        CASN1Object version = wrapper.elementAt(0);
        return version.getTag() == kIntegerTag && version.value.getLength() == 1 && version.value.get(0) == 0;
    } catch (...) {
        return false;
    }
}

CCertificate::CCertificate(const u8* der, u32 length) : CASN1Sequence(ZelByteArray(der, length)) {}

CCertificate::CCertificate(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CCertificate::CCertificate(const CASN1Object& source) : CASN1Sequence(source) {}

CCertificate* CCertificate::createCertificate(const ZelByteArray& bytes) {
    const u8* b = bytes.getData();
    u32 n = bytes.getLength();
    if (n < 2) throw ZEL_ERROR_BAD_ENCODING;
    if (b[0] == kSequenceTag) {
        if ((b[1] & 0x80) == 0) throw ZEL_ERROR_BAD_ENCODING;
        der::checkStructure(b, n);
        ZelBufferedReader reader(b, n);
        return fromReader(reader);
    }

    // Text: up to the first NUL, if any.
    std::string text(reinterpret_cast<const char*>(b), n);
    text.resize(std::strlen(text.c_str()));
    std::string body = base64TextBody(text.c_str(), text.size());

    std::unique_ptr<u8, void (*)(void*)> decoded(base64Decode(body.c_str()), std::free);
    if (!decoded) throw ZEL_ERROR_BAD_ENCODING;
    // Every group of four characters gives three bytes, padding included.
    size_t decodedLength = body.size() / 4 * 3;
    if (decodedLength > 0xFFFFFFFFu || !startsLikeCertificate(decoded.get(), static_cast<u32>(decodedLength)))
        throw ZEL_ERROR_BAD_ENCODING;
    der::checkStructure(decoded.get(), static_cast<u32>(decodedLength));
    ZelBufferedReader reader(decoded.get(), static_cast<u32>(decodedLength));
    return fromReader(reader);
}

CCertificateInfo CCertificate::getTBSCertificate() const { return CCertificateInfo(elementAt(0)); }

CName CCertificate::getIssuer() const { return getTBSCertificate().getIssuer(); }

CName CCertificate::getSubject() const { return getTBSCertificate().getSubject(); }

CASN1Integer CCertificate::getSerialNumber() const { return getTBSCertificate().getSerialNumber(); }

std::string CCertificate::getSerialNumberDecimal() const {
    CASN1Integer serial = getSerialNumber();
    ZelByteArray littleEndian(serial.value.getData(), serial.value.getLength());
    littleEndian.reverse();  // bigIntegerFromBytes reads the first byte as the least significant
    return bigUnsignedToString(bigIntegerFromBytes(littleEndian.getData(), littleEndian.getLength()).getMagnitude());
}

CASN1UTCTime CCertificate::getNotBefore() const { return getTBSCertificate().getNotBefore(); }

CASN1UTCTime CCertificate::getNotAfter() const { return getTBSCertificate().getNotAfter(); }

CASN1Sequence CCertificate::getExtensions() const { return getTBSCertificate().getExtensions(); }

CASN1Sequence CCertificate::getExtension(const CASN1ObjectIdentifier& oid) const {
    CASN1Sequence list(getExtensions().elementAt(0));
    for (u32 i = 0; i < list.getCount(); ++i) {
        CASN1Sequence extension(list.elementAt(i));
        if (CASN1ObjectIdentifier(extension.elementAt(0)).value == oid.value) return extension;
    }
    return CASN1Sequence();
}

CASN1Sequence CCertificate::getQCStatements() const {
    static const CASN1ObjectIdentifier qcStatements("1.3.6.1.5.5.7.1.3");
    return getExtension(qcStatements);
}
