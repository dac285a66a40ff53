#include "pki/TimeStamp.h"

#include <cstdio>

#include "pki/AlgorithmOids.h"

namespace tsp {

const char* const kOidTSTInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kOidTimeStampedData = "1.2.840.113549.1.9.16.1.31";

std::string statusInWords(u32 status) {
    static const char* const kNames[] = {"granted", "grantedWithMods", "rejection", "waiting", "revocationWarning",
                                         "revocationNotification"};
    const char* name = status < sizeof kNames / sizeof kNames[0] ? kNames[status] : "unknown";
    return std::string("status ") + name + " (" + std::to_string(status) + ")";
}

}  // namespace tsp

// MessageImprint

CMessageImprint::CMessageImprint(const CASN1Object& source) : CASN1Sequence(source) {}

CMessageImprint::CMessageImprint(const CAlgorithmIdentifier& hashAlgorithm, const CASN1OctetString& hashedMessage) {
    addElement(hashAlgorithm);
    addElement(hashedMessage);
}

CAlgorithmIdentifier CMessageImprint::getHashAlgorithm() const { return CAlgorithmIdentifier(elementAt(0)); }

CASN1OctetString CMessageImprint::getHashedMessage() const { return CASN1OctetString(elementAt(1)); }

// PKIStatusInfo

CPKIStatusInfo::CPKIStatusInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CASN1Integer CPKIStatusInfo::getStatus() const { return CASN1Integer(elementAt(0)); }

CASN1BitString CPKIStatusInfo::getFailInfo() const {
    // statusString (a SEQUENCE) may come between status and failInfo.
    u32 count = getCount();
    for (u32 i = 1; i < count && i <= 2; ++i) {
        CASN1Object element = elementAt(i);
        if (element.getTag() == 0x03) return CASN1BitString(element);
    }
    return CASN1BitString(CASN1Object());
}

std::string CPKIStatusInfo::getStatusText() const {
    const size_t kMaxText = 256;
    std::string text;
    try {
        if (getCount() < 2 || elementAt(1).getTag() != 0x30) return text;
        CASN1Sequence strings(elementAt(1));
        for (u32 i = 0; i < strings.getCount() && text.size() < kMaxText; ++i) {
            CASN1Object one = strings.elementAt(i);
            if (i > 0) text += "; ";
            for (u32 k = 0; k < one.value.getLength() && text.size() < kMaxText; ++k) {
                u8 c = one.value.get(k);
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
        text.clear();
    }
    return text;
}

// TimeStampReq

CTimeStampRequest::CTimeStampRequest(const ZelByteArray& imprint, const CASN1Integer& nonce) {
    addElement(CASN1Integer(1));
    addElement(CMessageImprint(CAlgorithmIdentifier(algoid::kSha256), CASN1OctetString(imprint)));
    addElement(nonce);
    addElement(CASN1Boolean(true));  // certReq: the token is to carry the TSA certificate
}

CTimeStampRequest::CTimeStampRequest(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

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
    return CSignerInfo(getSignedData().getSignerInfos().elementAt(0));
}

CTSTInfo CTimeStampToken::getTSTInfo() const {
    // eContent [0] EXPLICIT OCTET STRING; its content octets are the DER
    // TSTInfo (RFC 3161 §2.4.2).
    CASN1Object eContent = getSignedData().getContentInfo().getContent();
    ZelBufferedReader reader(eContent.value.getData(), eContent.value.getLength());
    return CTSTInfo(reader);
}

CASN1SetOf CTimeStampToken::getCertificates() const { return getSignedData().getCertificates(); }

// TSTInfo

CTSTInfo::CTSTInfo(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CTSTInfo::CTSTInfo(const CASN1Object& source) : CASN1Sequence(source) {}

CMessageImprint CTSTInfo::getMessageImprint() const { return CMessageImprint(elementAt(2)); }

CAlgorithmIdentifier CTSTInfo::getHashAlgorithm() const { return getMessageImprint().getHashAlgorithm(); }

CASN1Integer CTSTInfo::getSerialNumber() const { return CASN1Integer(elementAt(3)); }

CASN1UTCTime CTSTInfo::getGenTime() const { return CASN1UTCTime(elementAt(4)); }

// TimeStampResp

CTimeStampResponse::CTimeStampResponse(ZelBufferedReader& reader) : CASN1Sequence(reader) {}

CTimeStampResponse::CTimeStampResponse(const u8* data, u32 length) : CASN1Sequence(CASN1Content(data, length)) {}

CPKIStatusInfo CTimeStampResponse::getStatus() const { return CPKIStatusInfo(elementAt(0)); }

CTimeStampToken CTimeStampResponse::getTimeStampToken() const { return CTimeStampToken(elementAt(1)); }

// TimeStampedData

CTimeStampData::CTimeStampData(ZelBufferedReader& reader) : CContentInfo(reader) {}

CTimeStampData::CTimeStampData(const CASN1Object& source) : CContentInfo(source) {}

CTimeStampToken CTimeStampData::getTimeStampToken() const {
    CASN1Sequence timeStampedData(CContentInfo::getContent());
    // temporalEvidence: tstEvidence [0] IMPLICIT SEQUENCE OF TimeStampAndCRL.
    u32 count = timeStampedData.getCount();
    CASN1Sequence evidence(count ? timeStampedData.elementAt(count - 1) : CASN1Object());
    CASN1Sequence first(evidence.elementAt(0));
    return CTimeStampToken(first.elementAt(0));
}

CASN1OctetString CTimeStampData::getContent() const {
    CASN1Sequence timeStampedData(CContentInfo::getContent());
    u32 count = timeStampedData.getCount();
    if (count < 2) return CASN1OctetString(CASN1Object());
    return CASN1OctetString(timeStampedData.elementAt(count - 2));
}

CASN1Sequence CTimeStampData::getMetaData() const {
    CASN1Sequence timeStampedData(CContentInfo::getContent());
    // version, dataUri IA5String OPTIONAL, metaData OPTIONAL, content
    // OPTIONAL, temporalEvidence: the metaData is the one SEQUENCE among the
    // optional fields.
    u32 count = timeStampedData.getCount();
    for (u32 i = 1; i + 1 < count && i <= 2; ++i) {
        CASN1Object field = timeStampedData.elementAt(i);
        if (field.getTag() == 0x30) return CASN1Sequence(field);
    }
    return CASN1Sequence();
}

bool CTimeStampData::isHashProtected() const {
    CASN1Sequence metaData = getMetaData();
    if (metaData.getCount() == 0) return false;
    CASN1Object flag = metaData.elementAt(0);
    return flag.getTag() == 0x01 && CASN1Boolean(flag).getValue();
}
