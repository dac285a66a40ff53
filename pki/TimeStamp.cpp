#include "pki/TimeStamp.h"

#include "pki/AlgorithmOids.h"

namespace tsp {

const char* const kOidTSTInfo = "1.2.840.113549.1.9.16.1.4";
const char* const kOidTimeStampedData = "1.2.840.113549.1.9.16.1.31";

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

CSignedData CTimeStampToken::getSignedData() const { return CSignedData(getContent()); }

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
