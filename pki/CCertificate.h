// X.509 certificate (RFC 5280 §4.1) and the views of its parts, read by
// fixed element position.
#pragma once

#include <string>

#include "foundation/asn1/ASN1.h"
#include "pki/CName.h"

struct RevocationInfo;

// Element 0 / element 1 of any SEQUENCE value as an INTEGER (tag forced to
// 0x02); an empty INTEGER when the element is absent. Element 1 is an
// RSAPublicKey's publicExponent; element 0 its modulus.
CASN1Integer getIntegerAt0(const CASN1GenericSequence& sequence);
CASN1Integer getIntegerAt1(const CASN1GenericSequence& sequence);

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm, subjectPublicKey BIT STRING }
class CSubjectPublicKeyInfo : public CASN1Sequence {
public:
    // Copy of a decoded value; the tag becomes 0x30.
    CSubjectPublicKeyInfo(const CASN1Object& source);
    ~CSubjectPublicKeyInfo() override = default;

    // Element 1 (the BIT STRING; its first content octet is the unused-bits
    // count).
    CASN1BitString getPublicKey() const;
};

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
// (RFC 8017 A.1.1): modulus through getIntegerAt0, exponent getIntegerAt1.
class CRSAPublicKey : public CASN1Sequence {
public:
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CRSAPublicKey(ZelBufferedReader& reader);
    ~CRSAPublicKey() override = default;
};

// TBSCertificate (RFC 5280 §4.1.2). Positions: 0 version [0], 1 serialNumber,
// 2 signature, 3 issuer, 4 validity, 5 subject, 6 subjectPublicKeyInfo, then
// the optional [1], [2], [3]; without the version field (version 1) each of
// the others sits one place earlier. A missing element reads as an empty
// value.
class CCertificateInfo : public CASN1Sequence {
public:
    // Fields by their position in a certificate with the version field.
    enum class Field : u32 { serialNumber = 1, signature, issuer, validity, subject, subjectPublicKeyInfo };

    // Copy of a decoded value; the tag becomes 0x30.
    CCertificateInfo(const CASN1Object& source);
    ~CCertificateInfo() override = default;

    // The [0] version field is present (versions 2 and 3).
    bool hasVersion() const;
    // The field as encoded, wherever the version field puts it.
    CASN1Object field(Field f) const;
    CASN1Integer getSerialNumber() const;
    CName getIssuer() const;
    CName getSubject() const;
    // The validity's notBefore / notAfter, tag kept (0x17 UTCTime, 0x18
    // GeneralizedTime), text as encoded.
    CASN1UTCTime getNotBefore() const;
    CASN1UTCTime getNotAfter() const;
    CSubjectPublicKeyInfo getSubjectPublicKeyInfo() const;
    // The [3] wrapper as a SEQUENCE: its one child is the Extensions
    // SEQUENCE. Found by its tag among the fields after
    // subjectPublicKeyInfo, whatever the version; empty (tag 0x30, no
    // children) when there is none.
    CASN1Sequence getExtensions() const;
    // Version 1 for the CA test: no extensions, and the version field
    // absent or (not DER, read as OpenSSL reads it) an explicit 0.
    bool isVersion1() const;
};

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm,
// signatureValue BIT STRING } (elements 0, 1, 2; read the last two with
// elementAt). Accessors return new values and never throw for a missing part:
// it reads as an empty value. The constructors take any decoded value; only
// createCertificate checks that its TBSCertificate starts as RFC 5280 says.
class CCertificate : public CASN1Sequence {
public:
    CCertificate(const CCertificate& other) = default;
    // Decodes the first DER value of the bytes; the tag read is kept.
    CCertificate(const u8* der, u32 length);
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CCertificate(ZelBufferedReader& reader);
    // Copy of a decoded value; the tag becomes 0x30.
    explicit CCertificate(const CASN1Object& source);
    ~CCertificate() override = default;

    // A new certificate (owned by the caller) from DER, or from base64 text,
    // bare or in PEM armour, with LF or CR LF line ends. Throws
    // ZEL_ERROR_BAD_ENCODING (int) for input that is not a certificate in
    // either form: shorter than two bytes, DER without a long-form length,
    // text that is not base64, or a value whose TBSCertificate is not a
    // SEQUENCE starting with the [0] version or (version 1) the serialNumber
    // INTEGER. A DER value that is itself truncated or malformed throws
    // the DER layer's exceptions. Bytes after the certificate are ignored.
    static CCertificate* createCertificate(const ZelByteArray& bytes);

    CCertificateInfo getTBSCertificate() const;
    CName getIssuer() const;
    CName getSubject() const;
    // serialNumber with its content octets as encoded (sign octet kept).
    CASN1Integer getSerialNumber() const;
    // The content octets of serialNumber read as one unsigned big-endian
    // number, in decimal without leading zeros (XMLDSig X509SerialNumber).
    std::string getSerialNumberDecimal() const;
    CASN1UTCTime getNotBefore() const;
    CASN1UTCTime getNotAfter() const;
    CASN1Sequence getExtensions() const;
    // The whole Extension (extnID, critical if present, extnValue last) whose
    // extnID has the content octets of oid; else an empty SEQUENCE.
    CASN1Sequence getExtension(const CASN1ObjectIdentifier& oid) const;
    // getExtension of qcStatements (1.3.6.1.5.5.7.1.3, RFC 3739).
    CASN1Sequence getQCStatements() const;

    // Checks (pki/CCertificateChecks.cpp).
    // Valid at the time: notBefore <= time <= notAfter, compared as instants.
    // The time is UTC text "YYMMDDHHMMSSZ" (UTCTime, YY >= 50 is 19YY) or
    // "YYYYMMDDHHMMSS[.f...]Z" (GeneralizedTime); null means now. False for
    // a time or a bound that does not parse.
    bool isValid() const;
    bool isValid(const char* time) const;
    // keyUsage (2.5.29.15) has nonRepudiation (bit 1) set; false when absent.
    bool isNonRepudiation() const;
    // keyUsage present and not explicitly non-critical, and qcStatements
    // present.
    bool isQualified() const;
    // The certificate is signed with sha256WithRSAEncryption.
    bool isSHA256() const;
    // certificatePolicies (2.5.29.32) value as a SEQUENCE; empty when absent.
    CASN1Sequence getCertificatePolicies() const;
    // authorityKeyIdentifier (2.5.29.35) value as a SEQUENCE; throws
    // CASN1ObjectNotFoundException when absent.
    CASN1Sequence getAuthorityKeyIdentifier() const;
    // keyIdentifier of the subjectKeyIdentifier extension (2.5.29.14, RFC
    // 5280 §4.2.1.2); empty when absent or unreadable. Never throws.
    ZelByteArray getSubjectKeyIdentifier() const;
    // The anchor in the CA store (CertStore::findAnchor: the certificate
    // itself when the store holds it, else its issuer): 0, or
    // VANTOR_STATUS_CA_FOUND, with VANTOR_STATUS_CERT_SIGNATURE_OK when it
    // is the certificate itself or the issuer's key verifies it.
    u32 checkIssuer() const;
    // This certificate's signature verifies with the issuer's RSA key
    // (strict PKCS#1 v1.5, digest from the signature algorithm: SHA-1 or
    // SHA-256). Throws ZEL_ERROR_INDEX_OUT_OF_RANGE (long) for an empty
    // public-key or signature BIT STRING.
    bool verifySignature(const CCertificate& issuer) const;
    // signature verifies over data with this certificate's RSA key;
    // signatureAlgorithm is the AlgorithmIdentifier naming
    // sha1WithRSAEncryption or sha256WithRSAEncryption. Never throws. The
    // verifier's one RSA check (pki/RsaSignature.h, verifySignedBytes).
    bool verifySignedBytes(const CASN1Object& signatureAlgorithm, const u8* data, u32 length, const u8* signature,
                           u32 signatureLength) const;

    // The certificate may issue certificates (RFC 5280 §4.2.1.9, §4.2.1.3,
    // as OpenSSL's CA test judges a trust anchor): a keyUsage, when present,
    // allows keyCertSign (bit 5); a basicConstraints, when present, says cA
    // TRUE; without basicConstraints, the certificate is a self-signed
    // version 1 certificate or has a keyUsage; its extensions are usable
    // (extensionsUsable).
    // Otherwise false, with why set to words naming the condition that
    // failed. Never throws.
    bool mayIssueCertificates(std::string& why) const;
    // RFC 5280 §4.2: the certificate's extensions can be acted on. False,
    // with why naming the extension, when one appears twice, when a critical
    // one is not among those the library reads or knowingly leaves aside
    // (keyUsage, extendedKeyUsage, basicConstraints, certificatePolicies,
    // qcStatements, subjectKeyIdentifier, authorityKeyIdentifier,
    // subjectAltName, cRLDistributionPoints, authorityInfoAccess,
    // nameConstraints: not enforced, see README), or when a keyUsage,
    // extendedKeyUsage, basicConstraints, certificatePolicies or
    // qcStatements value does not decode as its type. Such a certificate
    // neither signs nor issues. Never throws.
    bool extensionsUsable(std::string& why) const;

    // extendedKeyUsage (2.5.29.37) lists the KeyPurposeId of this dotted
    // OID; false when absent or malformed.
    bool hasExtendedKeyUsage(const char* purposeOid) const;
    // RFC 3161 §2.3: a time-stamping unit's certificate carries exactly one
    // extendedKeyUsage extension, marked critical, whose only KeyPurposeId is
    // id-kp-timeStamping (1.3.6.1.5.5.7.3.8).
    bool isTimeStampingCertificate() const;
    // The same, and a keyUsage, when present, with digitalSignature or
    // nonRepudiation and no other bit; otherwise false with *why (when not
    // null) naming what failed. Never throws.
    bool isTimeStampingCertificate(std::string* why) const;

    // Revocation status (RFC 6960 OCSP, else RFC 5280 CRLs): one of
    // CERT_STATUS_GOOD .. CERT_STATUS_UNAVAILABLE; fills info when given.
    // No request at all unless this certificate's signature verifies under
    // its issuer in the CA store (CERT_STATUS_UNKNOWN, or
    // CERT_STATUS_UNAVAILABLE when it names CRL distribution points); the
    // OCSP responders are asked in order until one answers, and the first
    // that cannot be reached ends the OCSP step. Never throws. Implemented in
    // pki/CertificateStatus.cpp.
    u32 verifyStatus(RevocationInfo* info) const;
};

// The status-word bits of a signer certificate and of its CA in the store:
// validity now, qualified, non-repudiation, SHA-256 signed; with a
// RevocationInfo (its status first set to CERT_STATUS_UNKNOWN) the
// revocation answer for a certificate valid now, and for a CA valid now its
// own; the CA found (CertStore::findAnchor: the certificate itself when the
// CA directory holds it) and its signature over the certificate. unknownIsAnswer:
// an OCSP "unknown" answer counts as VANTOR_STATUS_REVOCATION_CHECKED (the
// CMS signer check) or adds nothing (the XML signature check).
u32 certificateStatusBits(const CCertificate& cert, RevocationInfo* revocation, bool unknownIsAnswer);
