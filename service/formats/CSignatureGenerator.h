// CMS SignedData signatures (PKCS#7 and CAdES-BES), attached or detached,
// also as one more signer beside those of an existing envelope.
#pragma once

#include "foundation/asn1/ASN1.h"
#include "pki/CSignerInfoGenerator.h"
#include "service/formats/CSignatureGeneratorBase.h"

class CSignatureGenerator : public CSignatureGeneratorBase {
public:
    // hashOnly: the signer is handed the bare digest instead of a DER
    // DigestInfo (the remote hash-signing services).
    CSignatureGenerator(CBaseSigner* signer, bool hashOnly);
    ~CSignatureGenerator() override;

    // Writes a ContentInfo of type signedData into out (replacing what it
    // held): the sets of the envelope under construction plus one new
    // SignerInfo and the signer certificate. Returns 0, the signer's code,
    // VANTOR_ERROR_CERT_EXPIRED / _ISSUER_NOT_FOUND / _CERT_SIGNATURE /
    // _CERT_REVOKED when verifyCertificate is set and a check fails, or
    // VANTOR_ERROR_TSA when a time-stamp client is set and no token for this
    // signature was obtained. On failure out is unchanged. The signer is
    // logged out on every return after the certificate was asked for.
    u32 Generate(ZelByteArray* out, int detached, int verifyCertificate) override;

    // The envelope Generate writes, in the three runs it is laid out from, so
    // that a caller can write it around the content where that already lies
    // instead of joining a second copy: header + the content (when embedded)
    // + trailer is byte for byte what Generate puts into out.
    struct Envelope {
        // ContentInfo, SignedData, version, digestAlgorithms and the
        // encapContentInfo, up to the eContent OCTET STRING's length octets.
        ZelByteArray header;
        // The embedded content: the generator's own (getContent()), valid
        // while the generator lives and holds it; null when not embedded.
        const ZelByteArray* content = nullptr;
        // certificates, crls and signerInfos.
        ZelByteArray trailer;
    };
    // Generate with the envelope left in its runs; the same results, and on
    // failure out is unchanged.
    u32 GenerateEnvelope(Envelope* out, int detached, int verifyCertificate);

    // Starts from an existing signed document (DER, base64 or PEM): its
    // content (when attached), signerInfos, certificates, digestAlgorithms,
    // crls, version and encapsulated content type are kept, and Generate
    // adds one parallel signer. Returns 0; VANTOR_ERROR_INVALID_FILE when the
    // bytes are no signed document, VANTOR_ERROR_DETACHED_PKCS7 when the
    // document carries no content; the generator is then left unchanged.
    u32 AddToSignedDocument(const ZelByteArray& file);

    // SHA-256 whatever the digest mechanism says.
    void SetCAdES(bool cades) { m_cades = cades; }
    bool GetCAdES() const { return m_cades; }
    // The signer is handed the bare digest (a remote hash-signing service).
    bool IsHashOnly() const { return m_hashOnly; }

    // The digest Generate uses with these settings: SHA-256 in CAdES or with
    // mechanism 64, SHA-1 otherwise.
    static bool UsesSha256(bool cades, int mechanism) { return cades || mechanism == kMechanismSha256; }

    // For a detached signature of content the generator does not hold (read
    // and digested by the caller, e.g. piecewise with ZelDigest): the
    // digest of that content, made with the digest UsesSha256 names for the
    // settings at Generate. Generate then signs over it instead of digesting
    // the held content, and the envelope embeds no content; a digest of the
    // wrong length for the settings makes Generate throw ZEL_ERROR_INVALID.
    // Empty (the default): the held content is digested.
    void SetContentDigest(const ZelByteArray& digest) { m_contentDigest = digest; }

    const CASN1SetOf& getSignerInfos() const { return m_signerInfos; }
    const CASN1SetOf& getCertificates() const { return m_certificates; }
    const CASN1SetOf& getDigestAlgorithms() const { return m_digestAlgorithms; }

private:
    // Steps from the signer's certificate to the new SignerInfo: the
    // certificate checks, digests, signature and time stamp; on success the
    // three sets hold the new signer's entries. Returns 0 or the result code
    // of Generate.
    u32 AddSigner(const CCertificate& certificate, const ZelByteArray& certificateId, int verifyCertificate);
    // Lays the envelope around the content out of the three sets.
    void LayOut(bool embedContent, Envelope* out) const;

    bool m_cades = false;
    bool m_hashOnly;
    CASN1SetOf m_signerInfos;
    CASN1SetOf m_certificates;
    CASN1SetOf m_digestAlgorithms;
    CSignerInfoGenerator m_signerInfoGenerator;
    // Kept from an existing envelope: [1] crls (tag 0 when none), the
    // SignedData version (1 for a new envelope) and the eContentType.
    CASN1Object m_crls;
    u32 m_version = 1;
    ZelByteArray m_contentType;  // DER of the OID; empty: id-data
    ZelByteArray m_contentDigest;  // see SetContentDigest
};
