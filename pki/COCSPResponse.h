// OCSP response (RFC 6960 §4.2) and the rules by which one is accepted as a
// revocation answer.
#pragma once

#include <ctime>

#include "pki/CCertificate.h"

// SingleResponse ::= SEQUENCE { certID, certStatus, thisUpdate,
//   nextUpdate [0] EXPLICIT OPTIONAL, singleExtensions [1] OPTIONAL }
class CSingleResponse : public CASN1Sequence {
public:
    CSingleResponse(const CASN1Object& source);
    ~CSingleResponse() override = default;

    CASN1Object getCertID() const { return elementAt(0); }
    // good [0] IMPLICIT NULL (0x80), revoked [1] IMPLICIT RevokedInfo (0xA1),
    // unknown [2] IMPLICIT (0x82).
    CASN1Object getCertStatus() const { return elementAt(1); }
    CASN1Object getThisUpdate() const { return elementAt(2); }
    // The GeneralizedTime inside [0], or an empty value (tag 0) when absent.
    CASN1Object getNextUpdate() const;

    // RFC 6960 §4.2.2.1: thisUpdate not after now + skewSeconds and, when
    // present, nextUpdate not before now - skewSeconds. Unreadable times are
    // not current.
    bool isCurrent(time_t now, long skewSeconds) const;

    // CERT_STATUS_GOOD, CERT_STATUS_REVOKED, CERT_STATUS_SUSPENDED (revoked
    // with the reason certificateHold), CERT_STATUS_UNKNOWN; -1 for a
    // certStatus of any other form. A revocationReason that is not exactly
    // [0] { ENUMERATED of one octet } counts as no reason (revoked).
    int getStatus() const;
    // revocationTime of a revoked answer (tag 0 otherwise).
    CASN1Object getRevocationTime() const;
};

// BasicOCSPResponse ::= SEQUENCE { tbsResponseData ResponseData,
//   signatureAlgorithm, signature BIT STRING,
//   certs [0] EXPLICIT SEQUENCE OF Certificate OPTIONAL }
class CBasicOCSPResponse : public CASN1Sequence {
public:
    CBasicOCSPResponse(const CASN1Object& source);
    ~CBasicOCSPResponse() override = default;

    CASN1Object getTBSResponseData() const { return elementAt(0); }
    CASN1Object getSignatureAlgorithm() const { return elementAt(1); }
    CASN1Object getSignature() const { return elementAt(2); }
    // ResponseData ::= SEQUENCE { version [0] DEFAULT v1, responderID [1]|[2],
    //   producedAt, responses SEQUENCE OF SingleResponse, extensions [1] }:
    // the responses, found behind an optional version field. An empty
    // SEQUENCE when the ResponseData does not have this form.
    CASN1Sequence getResponses() const;
    // The first certificate of certs; an empty value (tag 0) when absent.
    CASN1Object getFirstCertificate() const;

    // True when the signature verifies (strict RSA check, SHA-256 or SHA-1 as
    // signatureAlgorithm names)
    // with the key of `issuer`, or with the key of the first certificate of
    // certs when that certificate is a delegated responder of `issuer`
    // (RFC 6960 §4.2.2.2): signed by issuer, id-kp-OCSPSigning in its
    // extended key usage and valid at `now`.
    bool isSignedFor(const CCertificate& issuer, time_t now) const;
};

// OCSPResponse ::= SEQUENCE { responseStatus ENUMERATED,
//   responseBytes [0] EXPLICIT SEQUENCE { responseType, response OCTET STRING } OPTIONAL }
class COCSPResponse : public CASN1Sequence {
public:
    enum Acceptance {
        ACCEPTED = 0,
        NOT_SUCCESSFUL,     // responseStatus not 0
        NOT_BASIC,          // no responseBytes or not id-pkix-ocsp-basic
        CERTID_MISMATCH,    // first SingleResponse is not about the request's CertID
        BAD_SIGNATURE,      // not signed by the issuer or its delegated responder
        NOT_CURRENT,        // thisUpdate in the future or nextUpdate passed
        BAD_STATUS,         // certStatus not good/revoked/unknown
    };

    // Decodes the first DER value of the bytes; the tag becomes 0x30. Throws
    // the DER layer's exceptions for bytes that do not hold one value.
    explicit COCSPResponse(const ZelByteArray& der);
    ~COCSPResponse() override = default;

    // responseStatus as an unsigned number; throws CASN1ParsingException
    // when it is not an ENUMERATED of at most four octets.
    u32 getResponseStatus() const;
    // The BasicOCSPResponse of responseBytes; throws CASN1ParsingException
    // when the response holds no id-pkix-ocsp-basic response.
    CBasicOCSPResponse getBasicResponse() const;
    // The first SingleResponse of the basic response.
    CSingleResponse getFirstSingleResponse() const;

    // RFC 6960 §3.2: whether this response is a usable answer to the request
    // with `requestCertID` about a certificate issued by `issuer`, at `now`
    // with a clock tolerance of skewSeconds. Never throws.
    Acceptance accept(const CASN1Object& requestCertID, const CCertificate& issuer, time_t now,
                      long skewSeconds) const;
};
