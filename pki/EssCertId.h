// Does a signing-certificate reference name this certificate? The ESS
// signingCertificate (RFC 2634 §5.4) and signingCertificateV2 (RFC 5035
// §5.4) attributes of CMS signers and time-stamp tokens, and the XAdES
// SigningCertificate property (ETSI EN 319 132-1 §5.2.2), bind the
// signature to one certificate by its hash and, optionally, by its issuer
// and serial number.
//
// One rule for all of them, as the EU validation policy has it (ETSI
// EN 319 102-1 §5.2.3, CertDigestMatch FAIL, IssuerSerialMatch WARN): the
// digest decides. A digest of another certificate makes the signature
// invalid (otherwise a second certificate for the same key could be put in
// the first one's place); an issuer and serial that do not name the
// certificate whose digest matches is only a warning.
#pragma once

#include <utility>
#include <vector>

#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"

// RFC 2634 §5.4 id-aa-signingCertificate, RFC 5035 §3
// id-aa-signingCertificateV2.
extern const char* const kOidSigningCertificate;    // 1.2.840.113549.1.9.16.2.12
extern const char* const kOidSigningCertificateV2;  // 1.2.840.113549.1.9.16.2.47

enum class CertReference {
    NAMES,     // the reference names this certificate
    OTHER,     // it names another certificate, or is malformed
    UNJUDGED,  // hashed with an algorithm the library does not compute
};

// What the issuer and serial number of a reference say of the certificate.
enum class IssuerSerialReference { ABSENT, NAMES, OTHER };

struct CertBinding {
    CertReference digest = CertReference::OTHER;
    // The digest names the certificate but the issuer and serial do not.
    bool issuerSerialWarning = false;
};

// The digest of bytes under hashAlgorithm (sha1, sha256, sha384, sha512)
// into out; false for any other algorithm.
bool certificateHash(const CASN1ObjectIdentifier& hashAlgorithm, const u8* data, u32 length, ZelByteArray& out);

// The digests of one certificate's DER encoding, each algorithm's computed
// once however many references are judged against it.
class CertificateDigests {
public:
    explicit CertificateDigests(const CCertificate& cert);
    // The digest under hashAlgorithm (as certificateHash); null for an
    // algorithm not computed here.
    const ZelByteArray* digest(const CASN1ObjectIdentifier& hashAlgorithm);

private:
    ZelByteArray m_der;
    std::vector<std::pair<CASN1ObjectIdentifier, ZelByteArray>> m_digests;
};

// The one judgement: hash is the reference's digest of the certificate's
// DER encoding under hashAlgorithm; NAMES when equal, OTHER when not,
// UNJUDGED for an algorithm not computed here. issuerSerialWarning is set,
// with a warning line under logTag, when the digest names the certificate
// and issuerSerial is OTHER (logTag null: no line). Never throws.
CertBinding judgeCertReference(const CCertificate& cert, const CASN1ObjectIdentifier& hashAlgorithm, const u8* hash,
                               u32 length, IssuerSerialReference issuerSerial, const char* logTag);
// The same with the certificate's digests computed once for several
// references.
CertBinding judgeCertReference(CertificateDigests& digests, const CASN1ObjectIdentifier& hashAlgorithm,
                               const u8* hash, u32 length, IssuerSerialReference issuerSerial, const char* logTag);

// RFC 5035 IssuerSerial ::= SEQUENCE { issuer GeneralNames, serialNumber }:
// true when one directoryName [4] equals the certificate's issuer Name
// (encoding for encoding) and the serial its serialNumber. Never throws.
bool issuerSerialNames(const CASN1Object& issuerSerial, const CCertificate& cert);

// The value of a signingCertificate (v2 false) or signingCertificateV2 (v2
// true) attribute: its first ESSCertID (v1, SHA-1) or ESSCertIDv2 (its
// hashAlgorithm, SHA-256 by default) identifies the signer certificate,
// judged by judgeCertReference. digest OTHER also when the value is not
// such a structure. logTag: as for judgeCertReference. Never throws.
CertBinding essCertIdReference(const CASN1Object& value, bool v2, const CCertificate& cert,
                               const char* logTag = "essCertIdReference");

// A signingCertificate or signingCertificateV2 attribute among the signed
// attributes names cert by its certHash. Never throws.
bool signedAttributesNameCertificate(const CASN1SetOf& signedAttributes, const CCertificate& cert);
