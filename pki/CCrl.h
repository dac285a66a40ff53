// X.509 certificate revocation list (RFC 5280 §5) and the readers shared by
// the revocation answers (CRL and OCSP). Their signatures and times are read
// by the verifier's one RSA check and one time parser (pki/RsaSignature.h,
// pki/Asn1Time.h).
#pragma once

#include <ctime>

#include "include/vantor.h"
#include "pki/Asn1Time.h"
#include "pki/CCertificate.h"
#include "pki/RsaSignature.h"

// The extnValue of an Extension (its last element) decoded as one DER value,
// tag forced to 0x30. Throws the DER layer's exceptions for an absent or
// malformed value.
CASN1Sequence extensionValueOf(const CASN1Sequence& extension);

// CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm,
// signatureValue BIT STRING }. The optional fields of TBSCertList (version,
// nextUpdate, revokedCertificates, crlExtensions) are recognised by their
// tags, so version 1 and version 2 lists read alike.
class CCrl : public CASN1Sequence {
public:
    // Decodes the first DER value of the bytes; the tag becomes 0x30. Throws
    // the DER layer's exceptions for bytes that do not hold one value.
    explicit CCrl(const ZelByteArray& der);
    ~CCrl() override = default;

    CASN1Sequence getTBSCertList() const;
    // thisUpdate (tag kept: 0x17 or 0x18); an empty value (tag 0) when the
    // list has no time where thisUpdate belongs.
    CASN1Object getThisUpdate() const;
    // nextUpdate, or an empty value (tag 0) when absent.
    CASN1Object getNextUpdate() const;
    // revokedCertificates; an empty SEQUENCE when absent.
    CASN1Sequence getRevokedCertificates() const;

    // RFC 5280 §6.3.3 (f): the list's signature verifies with the issuing
    // CA's key (strict RSA check, SHA-256 or SHA-1 as its signatureAlgorithm
    // names, which must equal the one inside tbsCertList).
    bool isSignedBy(const CCertificate& issuer) const;
    // RFC 5280 §6.3.3 (a)(2): thisUpdate readable and, when nextUpdate is
    // present, nextUpdate not before now - skewSeconds.
    bool isCurrent(time_t now, long skewSeconds) const;

    // True when the list holds an entry whose userCertificate equals serial
    // (same content octets). Then status becomes CERT_STATUS_SUSPENDED when
    // the entry's reasonCode extension (2.5.29.21, an ENUMERATED of length 1)
    // says certificateHold (6), else CERT_STATUS_REVOKED. When info is given
    // it receives thisUpdate (as encoded, at most 39 characters) in every
    // case and, for a listed serial, source CRL, the status and the last 13
    // characters of the revocationDate. Not listed: false, status unchanged.
    bool isRevoked(const CASN1Integer& serial, int& status, RevocationInfo* info) const;

private:
    // Positions of the optional fields in tbsCertList; -1 when absent.
    struct Layout {
        int thisUpdate = -1;
        int nextUpdate = -1;
        int revoked = -1;
    };
    Layout layout(const CASN1Sequence& tbs) const;
};

// The first DER value of the bytes (the reader's decoding: lengths checked
// against the bytes present). Throws the DER layer's exceptions.
CASN1Object decodeFirstValue(const ZelByteArray& der);

// Copies the last 13 characters of a time value (all of it when shorter)
// and a NUL into out[40].
void copyTime13(const CASN1Object& time, char* out);
