// XML Signature core validation (W3C XML-Signature Syntax and Processing
// §3.2) of every ds:Signature of a document, and the status word of each,
// with the XAdES-BES signed properties (ETSI TS 101 903 v1.3.2).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"

struct RevocationInfo;

// One ds:Signature element.
struct XAdESSignatureInfo {
    ZelByteArray signatureValue;                    // the ds:SignatureValue text as written
    // The signer certificate: the first ds:X509Certificate, or another of
    // KeyInfo's when that one is the signer (same key, named by the signed
    // properties); null when none.
    std::unique_ptr<CCertificate> x509Certificate;
    std::vector<std::unique_ptr<CCertificate>> otherCertificates;  // the other ds:X509Certificate elements
    // 1 SHA-1, 2 SHA-256, 3 SHA-512: the digest the DigestInfo in the
    // signature value names once the value opened with the certificate's
    // key; before (or when it does not open) the one ds:SignatureMethod
    // names.
    int digestCode = 1;
    // The signature value opened with the certificate's key and carries a
    // SHA-256 DigestInfo under an rsa-sha256 ds:SignatureMethod (set also
    // when that digest then differs, as for CMS signers).
    bool sha256Value = false;
    // A validated reference of a validly signed ds:SignedInfo points at a
    // xades:SignedProperties (by Id, wherever it sits, with or without
    // Type), and a CertDigest there is the digest of the signing
    // certificate.
    bool signedPropertiesBound = false;
    // Such signed properties hold a SigningCertificate whose CertDigest
    // names another certificate than the signing certificate.
    bool signingCertificateMismatch = false;
    // Their CertDigest names the signing certificate, but the IssuerSerial
    // beside it names another one: a warning only.
    bool issuerSerialWarning = false;
    // The validated references leave content of the document unsigned, or
    // sign none (see judgeCoverage in XmlCoverage.h).
    bool partialCoverage = true;
    std::string firstUncovered;  // path of the first element not covered; "" when none was found

    // Why the verification refused the signature, in words: the first
    // algorithm or expression it asks that is not supported
    // ("canonicalisation method ... not supported"), or the work bound; ""
    // when none.
    std::string refusal;

    bool coreValid = false;
};

struct XAdESSignatureSet {
    std::vector<std::unique_ptr<XAdESSignatureInfo>> signatures;  // document order
};

class CXAdESVerifier {
public:
    CXAdESVerifier() = default;
    virtual ~CXAdESVerifier() = default;
    CXAdESVerifier(const CXAdESVerifier&) = delete;
    CXAdESVerifier& operator=(const CXAdESVerifier&) = delete;

    // Reads the file, finds its signatures and, when validated, validates
    // each while the document is open (without, the signatures are only
    // read: nothing they refer to is dereferenced or transformed).
    // detachedContent: the file holding the data of a reference to anything
    // outside the document (null or "": none). False, and no set, when the
    // file cannot be read or parsed or holds no ds:Signature. A
    // ds:X509Certificate text that is no certificate throws
    // ZEL_ERROR_BAD_ENCODING (int). The ds:Signature elements without
    // SignedInfo after the first hundred are left out of the set.
    bool Load(const char* fileName, const char* detachedContent, bool validated = true);
    // The same over a document in memory.
    bool LoadMemory(const u8* data, size_t length, const char* detachedContent, bool validated = true);
    // Why the last Load gave false, in words ("not a well-formed XML
    // document", ...); empty after a Load that succeeded.
    const char* refusal() const { return m_refusal.c_str(); }

    int getCount() const { return m_set ? static_cast<int>(m_set->signatures.size()) : 0; }
    const XAdESSignatureInfo& getSignature(int index) const { return *m_set->signatures.at(index); }

    // SHA-256, SHA-512 or (otherwise) SHA-1, by the signature method.
    CASN1ObjectIdentifier GetDigestAlgorithmOid(int index) const;

    // The status word of signature index: certificate bits (with revocation
    // answers when revocation is given), VANTOR_STATUS_SHA256 when the value
    // verified as RSA-SHA256, the three signed-attribute bits when the signed
    // properties are bound to the signature and its certificate,
    // VANTOR_STATUS_SIGNATURE_VALID when core validation passed and the
    // signed properties name no other certificate (else
    // VANTOR_STATUS_SIGNING_CERT_MISMATCH), VANTOR_STATUS_ISSUER_SERIAL_MISMATCH
    // when only their IssuerSerial names another certificate, and
    // VANTOR_STATUS_PARTIAL_COVERAGE when its validated references leave
    // content of the document unsigned. 0 for a signature without
    // certificate; 0xFFFFFFFF without a set.
    u32 Verify(int index, RevocationInfo* revocation) const;

private:
    std::unique_ptr<XAdESSignatureSet> m_set;
    std::string m_refusal;
};
