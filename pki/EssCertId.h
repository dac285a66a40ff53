// Does a signing-certificate reference name this certificate? The ESS
// signingCertificate (RFC 2634 §5.4) and signingCertificateV2 (RFC 5035
// §5.4) attributes of CMS signers and time-stamp tokens bind the signature
// to one certificate by its hash and, optionally, its issuer and serial; the
// XAdES SigningCertificate property (ETSI EN 319 132-1 §5.2.2) does the same
// by a digest. A present reference that names another certificate makes the
// signature invalid: otherwise a second certificate for the same key (from
// the same CA, with other attributes) could be put in the first one's place.
#pragma once

#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"

enum class CertReference {
    NAMES,     // the reference names this certificate
    OTHER,     // it names another certificate, or is malformed
    UNJUDGED,  // hashed with an algorithm the library does not compute
};

// hash is the reference's digest of the certificate's DER encoding under
// hashAlgorithm (a digest OID, sha1 or sha256 computed here): NAMES when
// equal, OTHER when not, UNJUDGED for any other algorithm. Never throws.
CertReference certHashReference(const CCertificate& cert, const CASN1ObjectIdentifier& hashAlgorithm,
                                 const u8* hash, u32 length);

// RFC 5035 IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber }:
// true when one directoryName [4] equals the certificate's issuer Name
// (encoding for encoding) and the serial its serialNumber. Never throws.
bool issuerSerialNames(const CASN1Object& issuerSerial, const CCertificate& cert);

// The value of a signingCertificate (v2 false) or signingCertificateV2 (v2
// true) attribute: its first ESSCertID (v1, SHA-1) or ESSCertIDv2 (its
// hashAlgorithm, SHA-256 by default) identifies the signer certificate. OTHER
// when the certHash or the issuerSerial (when present) names another
// certificate, or when the value is not such a structure; UNJUDGED when the
// hash algorithm is not one computed here and the issuerSerial, if any,
// names cert. Never throws.
CertReference essCertIdReference(const CASN1Object& value, bool v2, const CCertificate& cert);
