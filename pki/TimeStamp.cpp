/*
 * Reads RFC 3161 time-stamp requests, responses and tokens, and TimeStampedData, and checks a
 * token's structure. Most accessors take elements of the decoded SEQUENCE by fixed position and
 * wrap them in the matching ASN.1 type, without checking the tag first.
 * CTimeStampToken::getSignedData checks the ContentInfo and SignedData shapes with hasFields
 * before anything reads them, and getTSTInfo decodes the eContent octets. structureFault runs, in
 * order, the signer count, the eContent DER span, CTSTInfo::fault and the tsa name match, and
 * returns the first fault in words or an empty string.
 */
#include "pki/TimeStamp.h"

#include <cstdio>
#include <cstring>

#include "foundation/asn1/DerCodec.h"
#include "pki/AlgorithmOids.h"
#include "pki/Asn1Time.h"
#include "pki/CCertificate.h"

namespace tsp {

// These are the content types of a TSTInfo eContent and of a TimeStampedData ContentInfo, in
// dotted form.
const char* const kOidTSTInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kOidTimeStampedData = "1.2.840.113549.1.9.16.1.31";

std::string statusInWords(u32 status) {
    static const char* const kNames[] = {"granted", "grantedWithMods", "rejection", "waiting", "revocationWarning",
                                         "revocationNotification"};
    // Values 0 to 5 map to PKIStatus names, and larger ones read as unknown: status 9 gives
    // "status unknown (9)".
    const char* name = status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "unknown";
    return std::string("status ") + name + " (" + std::to_string(status) + ")";
}

}  // namespace tsp

// MessageImprint

CMessageImprint::CMessageImprint(const CASN1Object& source) : CASN1Sequence(source) {}

// Builds a new MessageImprint in field order: the AlgorithmIdentifier, then the hash octets.
CMessageImprint::CMessageImprint(const CAlgorithmIdentifier& hashAlgorithm, const CASN1OctetString& hashedMessage) {
    addElement(hashAlgorithm);
    addElement(hashedMessage);
}

// Positions 0 and 1 are taken as they stand, with no tag check.
CAlgorithmIdentifier CMessageImprint::getHashAlgorithm() const { return CAlgorithmIdentifier(elementAt(0)); }

CASN1OctetString CMessageImprint::getHashedMessage() const { return CASN1OctetString(elementAt(1)); }

// PKIStatusInfo

CPKIStatusInfo::CPKIStatusInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CASN1Integer CPKIStatusInfo::getStatus() const { return CASN1Integer(elementAt(0)); }

CASN1BitString CPKIStatusInfo::getFailInfo() const {
    // statusString (a SEQUENCE) may come between status and failInfo.
    u32 count = getCount();
    // Only positions 1 and 2 are examined, because failInfo follows status either directly or
    // after one statusString SEQUENCE.
    for (u32 i = 1; i < count && i <= 2; ++i) {
        CASN1Object element = elementAt(i);
        if (element.getTag() == 0x03) return CASN1BitString(element);
    }
    // When there is no BIT STRING, an empty default object is wrapped in place of a failInfo.
    return CASN1BitString(CASN1Object());
}

std::string CPKIStatusInfo::getStatusText() const {
    // The limit is checked before each character and before each separator. An escape adds four
    // characters at once, so the text can end a few characters past 256.
    const size_t kMaxText = 256;
    std::string text;
    try {
        // Only a SEQUENCE at position 1 is a statusString; when the element is missing or of
        // another kind, the text is empty.
        if (getCount() < 2 || elementAt(1).getTag() != 0x30) return text;
        CASN1Sequence strings(elementAt(1));
        for (u32 i = 0; i < strings.getCount() && text.size() < kMaxText; ++i) {
            CASN1Object one = strings.elementAt(i);
            if (i > 0) text += "; ";
            // Content octets are copied one byte at a time whatever the string type, so a
            // multibyte UTF8String character comes through as its raw octets.
            for (u32 k = 0; k < one.value.getLength() && text.size() < kMaxText; ++k) {
                u8 c = one.value.get(k);
                // Control bytes and DEL are escaped, so a line feed becomes \x0A and the text
                // stays on one line.
                if (c < 0x20 || c == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                    text += escaped;
                } else {
                    text += static_cast<char>(c);
                }
            }
        }
    } catch (...) {
        // A decode error discards the partial text, and the result is empty.
        text.clear();
    }
    return text;
}

// TimeStampReq

CTimeStampRequest::CTimeStampRequest(const ZelByteArray& imprint, const CASN1Integer& nonce) {
    // The fields are written in TimeStampReq order: version 1, messageImprint, nonce, certReq. The
    // optional reqPolicy and extensions are left out.
    addElement(CASN1Integer(1));
    // The imprint is labelled SHA-256 whatever its length, so the caller must pass a SHA-256
    // digest.
    addElement(CMessageImprint(CAlgorithmIdentifier(algoid::kSha256), CASN1OctetString(imprint)));
    addElement(nonce);
    addElement(CASN1Boolean(true));  // certReq: the token is to carry the TSA certificate
}

CTimeStampRequest::CTimeStampRequest(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

// Position 1 is the messageImprint, matching the order the building constructor writes.
CMessageImprint CTimeStampRequest::getMessageImprint() const { return CMessageImprint(elementAt(1)); }

// TimeStampToken

CTimeStampToken::CTimeStampToken(const CASN1Object& source) : CContentInfo(source) {}

CTimeStampToken::CTimeStampToken(ZelBufferedReader& reader) : CContentInfo(reader) {}

// RFC 3161 §2.4.2 and RFC 5652 §3, §5.1: the token is a ContentInfo ::=
// SEQUENCE { contentType, content [0] EXPLICIT } holding a SignedData ::=
// SEQUENCE { version, digestAlgorithms SET, encapContentInfo, certificates
// [0] IMPLICIT OPTIONAL, crls [1] IMPLICIT OPTIONAL, signerInfos SET },
// nothing else in either.
CSignedData CTimeStampToken::getSignedData() const {
    // A token whose ContentInfo or SignedData has any other shape throws CASN1ParsingException;
    // structureFault turns that into its decode message.
    if (!hasFields(*this, {{0x06, 0, false}, {0xA0, 0, false}}) ||
        !hasFields(CASN1Sequence(elementAt(1)), {{0x30, 0, false}}))
        throw CASN1ParsingException("not a ContentInfo");
    CSignedData signedData(getContent());
    if (!hasFields(CASN1Sequence(getContent()), {{0x02, 0, false}, {0x31, 0, false}, {0x30, 0, false},
                                                 {0xA0, 0, true}, {0xA1, 0, true}, {0x31, 0, false}}))
        throw CASN1ParsingException("not a SignedData");
    return signedData;
}

CSignerInfo CTimeStampToken::getSignerInfo() const {
    // Only the first SignerInfo is taken; structureFault checks that there is exactly one.
    return CSignerInfo(getSignedData().getSignerInfos().elementAt(0));
}

CTSTInfo CTimeStampToken::getTSTInfo() const {
    // eContent [0] EXPLICIT OCTET STRING; its content octets are the DER
    // TSTInfo (RFC 3161 §2.4.2).
    CASN1Object eContent = getSignedData().getContentInfo().getContent();
    ZelBufferedReader reader(eContent.value.getData(), eContent.value.getLength());
    return CTSTInfo(reader);
}

// Like the other accessors, this runs getSignedData again, so the shape checks are repeated on
// every call.
CASN1SetOf CTimeStampToken::getCertificates() const { return getSignedData().getCertificates(); }

namespace {

// RFC 3161 §2.4.2 tsa: "the name of the TSA", which, when present, names
// the certificate that signed the token (as openssl ts -verify decides): the
// directoryName of its subject, or one of its subjectAltName entries,
// encoding for encoding.
bool namesCertificate(const CASN1Object& tsaField, const CCertificate& signer) {
    // tsa [0] GeneralName: a CHOICE, so its tag stays explicit.
    const CASN1Object name = CASN1Sequence(tsaField).elementAt(0);
    ZelByteArray subject;
    // The signer's subject is encoded to DER and compared octet for octet with the content of the
    // directoryName, whose tag is [4] constructed, 0xA4.
    signer.getSubject().toByteArray(subject);
    if (name.getTag() == 0xA4 && name.value.getLength() == subject.getLength() &&
        std::memcmp(name.value.getData(), subject.getData(), subject.getLength()) == 0)
        return true;
    // Built once, on first use.
    static const CASN1ObjectIdentifier subjectAltName("2.5.29.17");
    const CASN1Sequence extension = signer.getExtension(subjectAltName);
    // The extnValue OCTET STRING is the extension's last element, and its content is the
    // GeneralNames SEQUENCE; with fewer than two elements there is nothing to read.
    if (extension.getCount() < 2) return false;
    const CASN1Sequence altNames(CASN1Object(extension.elementAt(extension.getCount() - 1).value));
    for (u32 i = 0; i < altNames.getCount(); ++i) {
        const CASN1Object entry = altNames.elementAt(i);
        // Both tag and content must match, so a dNSName and a URI with the same text do not match
        // each other.
        if (entry.getTag() == name.getTag() && entry.value == name.value) return true;
    }
    return false;
}

}  // namespace

std::string CTimeStampToken::structureFault() const {
    try {
        const CSignedData signedData = getSignedData();
        // RFC 3161 §2.4.2: the token is signed by the TSA alone.
        const u32 signers = signedData.getSignerInfos().getCount();
        // This is checked first because the tsa check below takes SignerInfo 0 as the token's
        // signer.
        if (signers != 1)
            return "the token has " + std::to_string(signers) + " SignerInfos; a time stamp has one signer, the TSA "
                   "(RFC 3161 §2.4.2)";
        const CASN1Object eContent = signedData.getContentInfo().getContent();
        const u32 length = eContent.value.getLength();
        // checkStructure must span the whole content, so an empty content or bytes after the one
        // DER value are faults.
        if (length == 0 || der::checkStructure(eContent.value.getData(), length) != length)
            return "the token's content is not one DER TSTInfo (RFC 3161 §2.4.2)";
        const CTSTInfo info = getTSTInfo();
        const std::string fault = info.fault();
        if (!fault.empty()) return fault;
        // Fields from position 5 onward are the optional ones. fault has already enforced their
        // order and uniqueness, so at most one of them is tsa [0].
        for (u32 i = 5; i < info.getCount(); ++i) {
            const CASN1Object field = info.elementAt(i);
            if (field.getTag() != 0xA0) continue;
            // The signer's certificate is looked up among the token's certificates; a lookup that
            // throws ends in the catch below.
            const CSignerInfo signer(signedData.getSignerInfos().elementAt(0));
            if (!namesCertificate(field, signer.findCertificate(signedData.getCertificates())))
                return "the TSTInfo's tsa field names another authority than the certificate that signed the token "
                       "(RFC 3161 §2.4.2)";
        }
        return std::string();
    } catch (...) {
        return "the token is not an RFC 3161 TimeStampToken: its DER does not decode";
    }
}

// TSTInfo

CTSTInfo::CTSTInfo(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CTSTInfo::CTSTInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CMessageImprint CTSTInfo::getMessageImprint() const { return CMessageImprint(elementAt(2)); }

CAlgorithmIdentifier CTSTInfo::getHashAlgorithm() const { return getMessageImprint().getHashAlgorithm(); }

CASN1Integer CTSTInfo::getSerialNumber() const { return CASN1Integer(elementAt(3)); }

CASN1UTCTime CTSTInfo::getGenTime() const { return CASN1UTCTime(elementAt(4)); }

std::string CTSTInfo::fault() const {
    const char* const kWhere = " (RFC 3161 §2.4.2)";
    try {
        if (getTag() != 0x30) return std::string("the TSTInfo is not a SEQUENCE") + kWhere;
        const u32 count = getCount();
        // tagAt returns 0 past the end, and no check accepts 0, so a missing field fails its own
        // test rather than throwing.
        auto tagAt = [&](u32 i) { return i < count ? elementAt(i).getTag() : 0; };
        if (tagAt(0) != 0x02) return std::string("the TSTInfo has no version INTEGER") + kWhere;
        const CASN1Object version = elementAt(0);
        // Only the one-octet encoding 01 counts as v1; 00 01 and 02 are both refused.
        if (version.value.getLength() != 1 || version.value.get(0) != 1)
            return std::string("the TSTInfo's version is not v1 (1)") + kWhere;
        if (tagAt(1) != 0x06) return std::string("the TSTInfo has no policy OBJECT IDENTIFIER") + kWhere;
        if (tagAt(2) != 0x30) return std::string("the TSTInfo has no messageImprint SEQUENCE") + kWhere;
        const CASN1Sequence imprint(elementAt(2));
        if (imprint.getCount() != 2 || imprint.elementAt(0).getTag() != 0x30 || imprint.elementAt(1).getTag() != 0x04)
            return std::string("the TSTInfo's messageImprint is not { AlgorithmIdentifier, OCTET STRING }") + kWhere;
        // A serialNumber with no content octets is refused.
        if (tagAt(3) != 0x02 || elementAt(3).value.getLength() == 0)
            return std::string("the TSTInfo has no serialNumber INTEGER") + kWhere;
        Asn1Instant genTime;
        // The field must carry the GeneralizedTime tag 0x18 and must also parse as a time.
        if (tagAt(4) != 0x18 || !parseAsn1Time(elementAt(4), genTime))
            return std::string("the TSTInfo's genTime is not a GeneralizedTime") + kWhere;
        // accuracy SEQUENCE, ordering BOOLEAN, nonce INTEGER, tsa [0],
        // extensions [1]: each optional, at most once, in this order.
        static const u8 kOptional[] = {0x30, 0x01, 0x02, 0xA0, 0xA1};
        // next only moves forward through kOptional. With accuracy then nonce, next goes from 0 to
        // 1 on accuracy, skips ordering and becomes 3 after nonce. A second nonce would then scan
        // entries 3 and 4, reach the end and be reported.
        u32 next = 0;
        for (u32 i = 5; i < count; ++i) {
            const u8 tag = tagAt(i);
            while (next < sizeof kOptional && kOptional[next] != tag) ++next;
            if (next == sizeof kOptional) {
                // 160 bytes hold the fixed text plus the two hex digits of the tag.
                char words[160];
                std::snprintf(words, sizeof words,
                              "the TSTInfo holds a field tagged 0x%02X where only accuracy, ordering, nonce, tsa "
                              "and extensions, in this order, may follow genTime",
                              tag);
                return words + std::string(kWhere);
            }
            ++next;
        }
        return std::string();
    } catch (...) {
        return std::string("the TSTInfo's DER does not decode") + kWhere;
    }
}

// TimeStampResp

CTimeStampResponse::CTimeStampResponse(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CTimeStampResponse::CTimeStampResponse(const u8* data, u32 length) : CASN1Sequence(CASN1Content(data, length)) {}

// RFC 3161 makes the token optional, so callers read this status before asking for the token.
CPKIStatusInfo CTimeStampResponse::getStatus() const { return CPKIStatusInfo(elementAt(0)); }

CTimeStampToken CTimeStampResponse::getTimeStampToken() const { return CTimeStampToken(elementAt(1)); }

// TimeStampedData

CTimeStampData::CTimeStampData(ZelBufferedReader& reader) : CContentInfo(reader) {}

CTimeStampData::CTimeStampData(const CASN1Object& source) : CContentInfo(source) {}

CTimeStampToken CTimeStampData::getTimeStampToken() const {
    // temporalEvidence is the last field. The token is the first element of its first
    // TimeStampAndCRL.
    CASN1Sequence timeStampedData(CContentInfo::getContent());
    // temporalEvidence: tstEvidence [0] IMPLICIT SEQUENCE OF TimeStampAndCRL.
    u32 count = timeStampedData.getCount();
    // An empty TimeStampedData wraps an empty object instead of computing count - 1, which would
    // wrap around to 0xFFFFFFFF.
    CASN1Sequence evidence(count ? timeStampedData.elementAt(count - 1) : CASN1Object());
    // Only the first TimeStampAndCRL is read; later entries are not returned.
    CASN1Sequence first(evidence.elementAt(0));
    return CTimeStampToken(first.elementAt(0));
}

CASN1OctetString CTimeStampData::getContent() const {
    CASN1Sequence timeStampedData(CContentInfo::getContent());
    u32 count = timeStampedData.getCount();
    // With fewer than two fields there is no room for content before temporalEvidence, so an empty
    // object is wrapped.
    if (count < 2) return CASN1OctetString(CASN1Object());
    return CASN1OctetString(timeStampedData.elementAt(count - 2));
}

CASN1Sequence CTimeStampData::getMetaData() const {
    CASN1Sequence timeStampedData(CContentInfo::getContent());
    // version, dataUri IA5String OPTIONAL, metaData OPTIONAL, content
    // OPTIONAL, temporalEvidence: the metaData is the one SEQUENCE among the
    // optional fields.
    u32 count = timeStampedData.getCount();
    // Only positions 1 and 2 are scanned, and never the last field, temporalEvidence.
    for (u32 i = 1; i + 1 < count && i <= 2; ++i) {
        CASN1Object field = timeStampedData.elementAt(i);
        if (field.getTag() == 0x30) return CASN1Sequence(field);
    }
    return CASN1Sequence();
}

bool CTimeStampData::isHashProtected() const {
    CASN1Sequence metaData = getMetaData();
    // An empty or missing metaData reads as not hash-protected.
    if (metaData.getCount() == 0) return false;
    CASN1Object flag = metaData.elementAt(0);
    // hashProtected is MetaData's first field; it counts only when it is tagged BOOLEAN and holds
    // true.
    return flag.getTag() == 0x01 && CASN1Boolean(flag).getValue();
}
