// The signature generator interface: what every kind of signature needs (the
// signer, the bytes to sign, the certificate alias, the digest mechanism and
// the RFC 3161 time-stamp client) and the one operation that makes a
// signature, Generate.
//
// Implementations: CSignatureGenerator (CMS SignedData, PKCS#7 and CAdES-BES)
// and the XML generator, which is built as a copy of a CSignatureGenerator.
#pragma once

#include <memory>

#include "foundation/ZelByteArray.h"

class CBaseSigner;
class CCertificate;
class CTSAClient;

class CSignatureGeneratorBase {
public:
    // PKCS#11 mechanism numbers naming the digest.
    static constexpr int kMechanismSha1 = 6;     // CKM_SHA1_RSA_PKCS
    static constexpr int kMechanismSha256 = 64;  // CKM_SHA256_RSA_PKCS
    static constexpr size_t kAliasSize = 260;

    // The signer is not owned (the sign context owns it). Content empty,
    // mechanism 6 (SHA-1), alias empty, no time-stamp client.
    explicit CSignatureGeneratorBase(CBaseSigner* signer);
    // Takes the signer, the time-stamp client (shared, never released by the
    // copy while the source holds it), the alias and the mechanism; the
    // content of the copy starts empty.
    CSignatureGeneratorBase(const CSignatureGeneratorBase& source);
    CSignatureGeneratorBase& operator=(const CSignatureGeneratorBase&) = delete;
    virtual ~CSignatureGeneratorBase();

    // Appends the bytes to the content (a second call appends again).
    virtual void SetContent(const ZelByteArray& bytes);
    // The same for bytes the caller no longer needs: while the content is
    // empty they are taken over without a copy.
    void SetContent(ZelByteArray&& bytes);
    // Copies the alias (259 characters at most); null reads as empty.
    virtual void SetAlias(const char* alias);
    // Stores the mechanism number (6 or 64).
    virtual void SetDigestAlgorithm(int mechanism);
    // Replaces the time-stamp client by a new one for url; user and password
    // are taken when user is not null. Each field is cut at 255 characters.
    virtual void SetTSA(const char* url, const char* user, const char* password);
    // Set the existing client's user or password; ignored without a client.
    virtual void SetTSAUsername(const char* user);
    virtual void SetTSAPassword(const char* password);

    // Makes one signature over the content with the signer's certificate:
    // 0 and the encoded signature in out, or a result code (out unchanged).
    // detached: the content is not embedded. verifyCertificate: the signer
    // certificate is checked (validity, issuer, its signature, revocation)
    // before signing.
    virtual u32 Generate(ZelByteArray* out, int detached, int verifyCertificate) = 0;

    CBaseSigner* getSigner() const { return m_signer; }
    const ZelByteArray& getContent() const { return m_content; }
    int getDigestAlgorithm() const { return m_mechanism; }
    const char* getAlias() const { return m_alias; }
    CTSAClient* getTSAClient() const { return m_tsa.get(); }

protected:
    // The checks of a signer certificate before signing, in this order:
    // valid now (VANTOR_ERROR_CERT_EXPIRED), issuer in the CA store
    // (VANTOR_ERROR_ISSUER_NOT_FOUND), signature verified by it
    // (VANTOR_ERROR_CERT_SIGNATURE), revocation status good
    // (VANTOR_ERROR_CERT_REVOKED). 0 when all pass.
    static u32 CheckSignerCertificate(const CCertificate& certificate);

    // Has the signer sign toSign (mechanism 1, CKM_RSA_PKCS) and appends the
    // value to signature only when it verifies with the certificate's RSA key
    // over exactly what was asked (RFC 8017 §8.2.2): toSign is a DER
    // DigestInfo, or with bareDigest a bare SHA-256 or SHA-1 digest, which a
    // hash-signing service signs as the DigestInfo of that digest. Returns 0,
    // the signer's code when it fails, or VANTOR_ERROR_SIGNATURE_CHECK (with
    // an error line) when the value does not verify: a token key that is not
    // the certificate's, a service answering with another key or over other
    // data. Every generator signs through here, so nothing is written for a
    // signature that no verifier would accept.
    u32 SignAndCheck(const CCertificate& certificate, const ZelByteArray& toSign, bool bareDigest,
                     const ZelByteArray& certificateId, ZelByteArray& signature);

    CBaseSigner* m_signer;
    ZelByteArray m_content;
    int m_mechanism = kMechanismSha1;
    char m_alias[kAliasSize] = {};
    std::shared_ptr<CTSAClient> m_tsa;
};
