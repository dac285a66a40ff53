// Time-stamp structures as DER values: the RFC 3161 request, response,
// token and TSTInfo, and the RFC 5544 TimeStampedData envelope.
//
// Like the CMS classes (pki/CMS.h) each class is a SEQUENCE whose children
// stay encoded inside it and are decoded by fixed position on demand; every
// accessor returns a copy. Accessors do not check tags (CTSTInfo::fault and
// CTimeStampToken::structureFault do): a child missing at
// its position comes back as an empty value, and malformed DER met while
// decoding a child raises the DER layer's exceptions (CASN1ParsingException,
// CASN1ObjectNotFoundException), which are not caught here.
#pragma once

#include <string>

#include "foundation/asn1/ASN1.h"
#include "pki/CMS.h"

namespace tsp {

// Object identifiers of the time-stamp structures.
extern const char* const kOidTSTInfo;          // id-ct-TSTInfo 1.2.840.113549.1.9.16.1.4
extern const char* const kOidTimeStampedData;  // id-ct-timestampedData 1.2.840.113549.1.9.16.1.31

// PKIStatus values (RFC 3161 §2.4.2).
enum : u32 {
    kStatusGranted = 0,
    kStatusGrantedWithMods = 1,
    kStatusRejection = 2,
    kStatusWaiting = 3,
    kStatusRevocationWarning = 4,
    kStatusRevocationNotification = 5,
};

// "status rejection (2)": a PKIStatus in words with its value; "unknown"
// for a value RFC 3161 §2.4.2 does not name.
std::string statusInWords(u32 status);

}  // namespace tsp

// CMessageImprint ::= SEQUENCE { hashAlgorithm AlgorithmIdentifier,
//                                hashedMessage OCTET STRING } (RFC 3161 §2.4.1)
class CMessageImprint : public CASN1Sequence {
public:
    // Copy of a parsed value; the tag becomes 0x30.
    CMessageImprint(const CASN1Object& source);
    // SEQUENCE { hashAlgorithm, hashedMessage }.
    CMessageImprint(const CAlgorithmIdentifier& hashAlgorithm, const CASN1OctetString& hashedMessage);

    // Element 0.
    CAlgorithmIdentifier getHashAlgorithm() const;
    // Element 1, tag kept.
    CASN1OctetString getHashedMessage() const;
};

// CPKIStatusInfo ::= SEQUENCE { status PKIStatus (INTEGER),
//                               statusString PKIFreeText OPTIONAL,
//                               failInfo PKIFailureInfo OPTIONAL }
class CPKIStatusInfo : public CASN1Sequence {
public:
    // Copy of a parsed value; the tag becomes 0x30.
    CPKIStatusInfo(const CASN1Object& source);

    // Element 0 with the tag forced to 0x02; 0 means granted.
    CASN1Integer getStatus() const;
    // The failInfo BIT STRING (the first element after the status tagged
    // 0x03, since statusString may be absent); an empty value (tag 0) when
    // the status info carries none. Its first content octet is the count of
    // unused bits; bit 0 (badAlg) is the high bit of the second octet.
    CASN1BitString getFailInfo() const;
    // The statusString (PKIFreeText ::= SEQUENCE OF UTF8String, RFC 4210
    // §5.2.3) as one text, its strings joined by "; "; bytes outside
    // printable ASCII and UTF-8 lead/continuation bytes are kept, control
    // characters shown as "\xNN", and the text cut at 256 bytes. Empty when
    // absent or unreadable.
    std::string getStatusText() const;
};

// CTimeStampRequest: TimeStampReq ::= SEQUENCE { version INTEGER,
//     messageImprint, reqPolicy OPTIONAL, nonce INTEGER OPTIONAL,
//     certReq BOOLEAN DEFAULT FALSE, extensions [0] OPTIONAL }
//                                                        (RFC 3161 §2.4.1)
class CTimeStampRequest : public CASN1Sequence {
public:
    // SEQUENCE { INTEGER 1, messageImprint { sha256 with NULL parameters,
    // OCTET STRING imprint }, nonce, BOOLEAN TRUE }: the imprint is labelled
    // SHA-256 whatever its length; no reqPolicy and no extensions.
    CTimeStampRequest(const ZelByteArray& imprint, const CASN1Integer& nonce);
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CTimeStampRequest(ZelBufferedReader& reader);

    // Element 1.
    CMessageImprint getMessageImprint() const;
};

class CTSTInfo;

// CTimeStampToken: a ContentInfo { id-signedData, [0] SignedData } whose
// encapsulated content is a DER TSTInfo (RFC 3161 §2.4.2). The SignedData
// may lack the [0] certificates (a token made for a request without
// certReq): getCertificates is then an empty SET.
class CTimeStampToken : public CContentInfo {
public:
    // Copy of a parsed value (for instance the ContentInfo of a
    // CSignerInfo::getTimeStampToken); the tag becomes 0x30.
    CTimeStampToken(const CASN1Object& source);
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CTimeStampToken(ZelBufferedReader& reader);

    // The SignedData in the content (tag forced to 0x30).
    CSignedData getSignedData() const;
    // The first SignerInfo of the SignedData (the TSA's); an empty one when
    // there is none.
    CSignerInfo getSignerInfo() const;
    // The content octets of the eContent OCTET STRING of the SignedData's
    // encapsulated ContentInfo, decoded as TSTInfo.
    CTSTInfo getTSTInfo() const;
    // CSignedData::getCertificates of the SignedData: the TSA certificate and
    // any others the TSA sent; an empty SET without certificates.
    CASN1SetOf getCertificates() const;
    // RFC 3161 §2.4.2 as `openssl ts -verify` reads it: one SignerInfo, a
    // content that is one DER TSTInfo well formed (CTSTInfo::fault), and a
    // tsa field, when present, naming the signer certificate (its subject as
    // directoryName, or one of its subjectAltName entries). Empty when all
    // hold; otherwise what is wrong, in words. Never throws.
    std::string structureFault() const;

    // Status word of the token's first signer over the TSTInfo
    // (CSignedData::verify(0, revocation)); pki/CSignerInfoVerify.cpp.
    // VANTOR_STATUS_SIGNATURE_VALID is cleared unless the eContentType is
    // id-ct-TSTInfo and the signer certificate is a time-stamping unit's
    // (CCertificate::isTimeStampingCertificate, RFC 3161 §2.3); why gets
    // the words of each refusal.
    u32 verify(RevocationInfo* revocation, ZelVerdict* why = nullptr) const;
};

// CTSTInfo ::= SEQUENCE { version INTEGER, policy OBJECT IDENTIFIER,
//     messageImprint, serialNumber INTEGER, genTime GeneralizedTime,
//     accuracy OPTIONAL, ordering BOOLEAN DEFAULT FALSE,
//     nonce INTEGER OPTIONAL, tsa [0] OPTIONAL, extensions [1] OPTIONAL }
//                                                        (RFC 3161 §2.4.2)
class CTSTInfo : public CASN1Sequence {
public:
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CTSTInfo(ZelBufferedReader& reader);
    // Copy of a parsed value; the tag becomes 0x30.
    CTSTInfo(const CASN1Object& source);

    // Element 2; its element 1 is the hashed message.
    CMessageImprint getMessageImprint() const;
    // Element 0 of element 2.
    CAlgorithmIdentifier getHashAlgorithm() const;
    // Element 3 with the tag forced to 0x02; its content octets are the
    // serial as encoded (a leading 00 sign octet included).
    CASN1Integer getSerialNumber() const;
    // Element 4 with its own tag (0x18 for the GeneralizedTime RFC 3161
    // requires); the content is the time text as encoded, fractions of a
    // second included.
    CASN1UTCTime getGenTime() const;
    // The fields by their tags, RFC 3161 §2.4.2: version INTEGER 1, policy
    // OID, messageImprint { SEQUENCE, OCTET STRING }, serialNumber INTEGER,
    // genTime GeneralizedTime (parseAsn1Time), then accuracy, ordering,
    // nonce, tsa [0], extensions [1], each optional and in this order.
    // Empty when so; otherwise what is wrong, in words. Never throws.
    std::string fault() const;
};

// CTimeStampResponse: TimeStampResp ::= SEQUENCE { status PKIStatusInfo,
//     timeStampToken TimeStampToken OPTIONAL }           (RFC 3161 §2.4.2)
class CTimeStampResponse : public CASN1Sequence {
public:
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CTimeStampResponse(ZelBufferedReader& reader);
    // Decodes the first value of the bytes and keeps its tag; bytes behind
    // it are ignored. No bytes at all throw CASN1ObjectNotFoundException.
    CTimeStampResponse(const u8* data, u32 length);

    // Element 0.
    CPKIStatusInfo getStatus() const;
    // Element 1 (tag forced to 0x30); an empty token (no elements) when the
    // response carries none, as a rejection does.
    CTimeStampToken getTimeStampToken() const;
};

// CTimeStampData: a ContentInfo { id-ct-timestampedData, [0] TimeStampedData }
// with (RFC 5544 §2, implicit tags)
//   TimeStampedData ::= SEQUENCE { version INTEGER, dataUri IA5String OPTIONAL,
//       metaData MetaData OPTIONAL, content OCTET STRING OPTIONAL,
//       temporalEvidence Evidence }
//   Evidence ::= CHOICE { tstEvidence [0] SEQUENCE OF TimeStampAndCRL, ... }
//   TimeStampAndCRL ::= SEQUENCE { timeStamp TimeStampToken,
//                                  crl CertificateList OPTIONAL }
// The optional fields are located from the end: temporalEvidence is the last
// element of the TimeStampedData and the content the one before it.
class CTimeStampData : public CContentInfo {
public:
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CTimeStampData(ZelBufferedReader& reader);
    // Copy of a parsed value; the tag becomes 0x30.
    CTimeStampData(const CASN1Object& source);

    // The timeStamp of the first TimeStampAndCRL of the temporal evidence
    // (tag forced to 0x30); later entries and the crl are not read. An
    // envelope whose evidence holds no entry gives an empty token.
    CTimeStampToken getTimeStampToken() const;
    // The element just before temporalEvidence, copied with its own tag: the
    // content OCTET STRING when the envelope carries its data (0x24 when it
    // is segmented), otherwise metaData, dataUri or the version, unchanged.
    // An empty value when the TimeStampedData has fewer than two elements.
    CASN1OctetString getContent() const;
    // The metaData (a SEQUENCE between the version or dataUri and the
    // content); an empty SEQUENCE when the envelope carries none.
    CASN1Sequence getMetaData() const;
    // RFC 5544 §2: MetaData hashProtected is TRUE.
    bool isHashProtected() const;
};
