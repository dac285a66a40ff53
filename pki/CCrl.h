// X.509 certificate revocation list (RFC 5280 §5) and the checks shared by
// the revocation answers (CRL and OCSP): the RSA signature of a signed
// structure and the reading of ASN.1 times.
#pragma once

#include <ctime>

#include "foundation/crypto/ZelRSA.h"
#include "include/vantor.h"
#include "pki/CCertificate.h"

// RFC 5280 §4.1.2.5: UTCTime YYMMDDHHMMSSZ (years 50..99 are 19xx) or
// GeneralizedTime YYYYMMDDHHMMSSZ, both in UTC without fractions. Returns
// false for anything else (other tags, lengths, non-digits, out-of-range
// fields); `out` is then left unchanged.
bool parseAsn1Time(const CASN1Object& time, time_t& out);

// The RSA key of a certificate's subjectPublicKeyInfo in the form the RSA
// functions take. False when the key does not decode or has more than
// RSA_MAX_MODULUS_LEN significant bytes.
bool loadRsaPublicKey(const CCertificate& certificate, RSAPublicKeyRecord& key);

// True when `signature` (a BIT STRING whose first content octet, the
// unused-bits count, is 0) is a PKCS#1 v1.5 signature (strict check,
// RFC 8017 §8.2.2) made with `signer`'s key over the DER encoding of
// `signedValue`, with SHA-256 or SHA-1 as digest. Never throws.
bool verifySignedValue(const CASN1Object& signedValue, const CASN1Object& signature,
                       const CCertificate& signer);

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
    // CA's key (strict RSA check, SHA-256 or SHA-1).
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
