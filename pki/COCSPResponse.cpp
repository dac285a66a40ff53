/*
 * Reads an OCSP response and decides whether it answers a request. COCSPResponse checks its outer
 * fields on construction, getBasicResponse unwraps and shape-checks the BasicOCSPResponse, and
 * CBasicOCSPResponse and CSingleResponse read fields by position and tag. accept runs its checks
 * in a fixed order (response status, CertID, signature, freshness, status form) and maps the first
 * failure to an Acceptance value, turning exceptions into NOT_SUCCESSFUL or NOT_BASIC.
 */
#include "pki/COCSPResponse.h"

#include "include/vantor.h"
#include "pki/CCrl.h"

namespace {

const u8 kSequenceTag = 0x30;
const u8 kEnumeratedTag = 0x0A;
const u8 kGeneralizedTimeTag = 0x18;
// Tags of the implicitly tagged certStatus choices: context 0 primitive, context 1 constructed,
// context 2 primitive.
const u8 kGood = 0x80;
const u8 kRevoked = 0xA1;
const u8 kUnknown = 0x82;
const u8 kCertificateHold = 6;
const char* const kOidOcspSigning = "1.3.6.1.5.5.7.3.9";

bool validAt(const CCertificate& certificate, time_t now) {
    time_t notBefore, notAfter;
    // Unreadable dates make the certificate not valid; both bounds are inclusive.
    return parseAsn1Time(certificate.getNotBefore(), notBefore) &&
           parseAsn1Time(certificate.getNotAfter(), notAfter) && notBefore <= now && now <= notAfter;
}

}  // namespace

CSingleResponse::CSingleResponse(const CASN1Object& source) : CASN1Sequence(source) {}

CASN1Object CSingleResponse::getNextUpdate() const {
    CASN1Object next = elementAt(3);
    if (next.getTag() != 0xA0) return CASN1Object();
    return CASN1Sequence(next).elementAt(0);
}

bool CSingleResponse::isCurrent(time_t now, long skewSeconds) const {
    time_t thisUpdate, nextUpdate;
    // With skewSeconds 300 and now T, a thisUpdate up to T+300 is accepted and, below, a
    // nextUpdate down to T-300.
    if (!parseAsn1Time(getThisUpdate(), thisUpdate) || thisUpdate > now + skewSeconds) return false;
    CASN1Object next = elementAt(3);
    // Without a [0] nextUpdate only thisUpdate is checked, so such an answer never stops being
    // current here.
    if (next.getTag() != 0xA0) return true;
    return parseAsn1Time(getNextUpdate(), nextUpdate) && nextUpdate >= now - skewSeconds;
}

int CSingleResponse::getStatus() const {
    CASN1Object certStatus = getCertStatus();
    switch (certStatus.getTag()) {
        case kGood:
            return static_cast<int>(CERT_STATUS_GOOD);
        case kUnknown:
            return static_cast<int>(CERT_STATUS_UNKNOWN);
        case kRevoked: {
            // RevokedInfo ::= SEQUENCE { revocationTime GeneralizedTime,
            //   revocationReason [0] EXPLICIT CRLReason OPTIONAL }
            CASN1Sequence revokedInfo(certStatus);
            // A revoked answer whose first field is not a GeneralizedTime is treated as malformed.
            if (revokedInfo.elementAt(0).getTag() != kGeneralizedTimeTag) return -1;
            CASN1Object reason = revokedInfo.elementAt(1);
            if (reason.getTag() == 0xA0) {
                const CASN1Content& v = reason.value;
                // The [0] content must be exactly the three octets of a one-octet ENUMERATED
                // holding certificateHold; any other reason or a longer encoding falls through to
                // revoked.
                if (v.getLength() == 3 && v.get(0) == kEnumeratedTag && v.get(1) == 1 && v.get(2) == kCertificateHold)
                    return static_cast<int>(CERT_STATUS_SUSPENDED);
            }
            return static_cast<int>(CERT_STATUS_REVOKED);
        }
        default:
            return -1;
    }
}

CASN1Object CSingleResponse::getRevocationTime() const {
    CASN1Object certStatus = getCertStatus();
    if (certStatus.getTag() != kRevoked) return CASN1Object();
    return CASN1Sequence(certStatus).elementAt(0);
}

CBasicOCSPResponse::CBasicOCSPResponse(const CASN1Object& source) : CASN1Sequence(source) {}

CASN1Sequence CBasicOCSPResponse::getResponses() const {
    CASN1Object data = getTBSResponseData();
    if (data.getTag() != kSequenceTag) return CASN1Sequence();
    CASN1Sequence tbs(data);
    // i is 1 when the version is present, so responderID, producedAt and responses are read at i,
    // i+1 and i+2.
    u32 i = tbs.elementAt(0).getTag() == 0xA0 ? 1 : 0;  // version [0]
    const u8 responderId = tbs.elementAt(i).getTag();
    if (responderId != 0xA1 && responderId != 0xA2) return CASN1Sequence();
    if (tbs.elementAt(i + 1).getTag() != kGeneralizedTimeTag) return CASN1Sequence();  // producedAt
    CASN1Object responses = tbs.elementAt(i + 2);
    if (responses.getTag() != kSequenceTag) return CASN1Sequence();
    return CASN1Sequence(responses);
}

CASN1Object CBasicOCSPResponse::getFirstCertificate() const {
    // certs is element 3, wrapped in [0] and then a SEQUENCE OF; each level is tag-checked and any
    // mismatch yields an empty object.
    CASN1Object certs = elementAt(3);
    if (certs.getTag() != 0xA0) return CASN1Object();
    CASN1Object list = CASN1Sequence(certs).elementAt(0);
    if (list.getTag() != kSequenceTag) return CASN1Object();
    CASN1Object first = CASN1Sequence(list).elementAt(0);
    if (first.getTag() != kSequenceTag) return CASN1Object();
    return first;
}

bool CBasicOCSPResponse::isSignedFor(const CCertificate& issuer, time_t now) const {
    try {
        if (getTBSResponseData().getTag() != kSequenceTag) return false;
        // The issuer's own key is tried first; only when it fails is a delegated responder from
        // certs considered.
        if (verifySignedValue(getTBSResponseData(), getSignatureAlgorithm(), getSignature(), issuer)) return true;

        CASN1Object first = getFirstCertificate();
        if (first.getTag() != kSequenceTag) return false;
        CCertificate responder(first);
        // The responder's first element must be a sequence before its signature is checked against
        // the issuer.
        if (responder.elementAt(0).getTag() != kSequenceTag) return false;
        if (!responder.verifySignature(issuer)) return false;
        // RFC 6960 §4.2.2.2: a delegated responder certificate names
        // id-kp-OCSPSigning in its extended key usage.
        if (!responder.hasExtendedKeyUsage(kOidOcspSigning) || !validAt(responder, now)) return false;
        return verifySignedValue(getTBSResponseData(), getSignatureAlgorithm(), getSignature(), responder);
    } catch (...) {
        return false;
    }
}

// RFC 6960 §4.2.1: OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED,
// responseBytes [0] EXPLICIT ResponseBytes OPTIONAL }, nothing else.
COCSPResponse::COCSPResponse(const ZelByteArray& der) : CASN1Sequence(decodeFirstValue(der)) {
    // Bytes whose outer fields are not an ENUMERATED followed by an optional [0] make construction
    // throw.
    if (!hasFields(*this, {{kEnumeratedTag, 0, false}, {0xA0, 0, true}}))
        throw CASN1ParsingException("not an OCSPResponse");
}

u32 COCSPResponse::getResponseStatus() const {
    CASN1Object status = elementAt(0);
    if (status.getTag() != kEnumeratedTag) throw CASN1ParsingException();
    // The ENUMERATED content is read as a number; accept treats only 0 as successful.
    return CASN1Integer(status).getValue();
}

CBasicOCSPResponse COCSPResponse::getBasicResponse() const {
    static const CASN1ObjectIdentifier basic("1.3.6.1.5.5.7.48.1.1");
    CASN1Object wrapper = elementAt(1);
    if (wrapper.getTag() != 0xA0) throw CASN1ParsingException();
    CASN1Object bytesObject = CASN1Sequence(wrapper).elementAt(0);
    if (bytesObject.getTag() != kSequenceTag) throw CASN1ParsingException();
    CASN1Sequence responseBytes(bytesObject);
    CASN1Object type = responseBytes.elementAt(0);
    CASN1Object response = responseBytes.elementAt(1);
    // The [0] must hold just the ResponseBytes sequence, that sequence an OID and an OCTET STRING,
    // and the OID must be id-pkix-ocsp-basic; any other shape throws.
    if (!hasFields(CASN1Sequence(wrapper), {{kSequenceTag, 0, false}}) ||
        !hasFields(responseBytes, {{0x06, 0, false}, {0x04, 0, false}}) || !CASN1ObjectIdentifier(type).equals(basic))
        throw CASN1ParsingException();
    // BasicOCSPResponse ::= SEQUENCE { tbsResponseData, signatureAlgorithm,
    // signature BIT STRING, certs [0] EXPLICIT OPTIONAL } and ResponseData
    // ::= SEQUENCE { version [0] EXPLICIT DEFAULT v1, responderID (byName
    // [1] | byKey [2]), producedAt GeneralizedTime, responses SEQUENCE,
    // responseExtensions [1] EXPLICIT OPTIONAL }, nothing else.
    CBasicOCSPResponse result(decodeFirstValue(response.value.bytes()));
    // The OCTET STRING's content is decoded as its own DER value, and both it and its ResponseData
    // are shape-checked before being returned.
    const FieldShape sequence{kSequenceTag, 0, false};
    if (!hasFields(result, {sequence, sequence, {0x03, 0, false}, {0xA0, 0, true}}) ||
        !hasFields(CASN1Sequence(result.elementAt(0)), {{0xA0, 0, true}, {0xA1, 0xA2, false},
                                                        {kGeneralizedTimeTag, 0, false}, sequence, {0xA1, 0, true}}))
        throw CASN1ParsingException("not a BasicOCSPResponse");
    return result;
}

CSingleResponse COCSPResponse::getFirstSingleResponse() const {
    // An empty responses sequence or a first entry that is not a sequence throws.
    CASN1Object first = getBasicResponse().getResponses().elementAt(0);
    if (first.getTag() != kSequenceTag) throw CASN1ParsingException();
    return CSingleResponse(first);
}

COCSPResponse::Acceptance COCSPResponse::accept(const CASN1Object& requestCertID, const CCertificate& issuer,
                                                time_t now, long skewSeconds) const {
    try {
        // A non-zero status returns before responseBytes are touched.
        if (getResponseStatus() != 0) return NOT_SUCCESSFUL;
    } catch (...) {
        return NOT_SUCCESSFUL;
    }
    try {
        CBasicOCSPResponse basic = getBasicResponse();
        CSingleResponse single = getFirstSingleResponse();
        CASN1Object certId = single.getCertID();
        // The CertID is compared by tag and content octets, so an answer about another certificate
        // is rejected before any signature work.
        if (certId.getTag() != requestCertID.getTag() || certId.value != requestCertID.value) return CERTID_MISMATCH;
        // The signature is checked before freshness and status, so a forged but current answer
        // reports BAD_SIGNATURE.
        if (!basic.isSignedFor(issuer, now)) return BAD_SIGNATURE;
        if (!single.isCurrent(now, skewSeconds)) return NOT_CURRENT;
        if (single.getStatus() < 0) return BAD_STATUS;
        return ACCEPTED;
    } catch (...) {
        // Any exception from unwrapping or reading fields, including those of the single response,
        // maps to NOT_BASIC.
        return NOT_BASIC;
    }
}
