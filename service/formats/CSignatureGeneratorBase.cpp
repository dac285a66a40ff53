/*
 * Holds what every signature generator shares (signer, content, alias, digest mechanism,
 * time-stamp client) and the two steps each one runs around signing. CheckSignerCertificate vets
 * the certificate before anything is signed. SignAndCheck has the signer produce an RSA value and
 * keeps it only once it verifies against the certificate's key. The time-stamp client sits behind
 * a shared pointer, so a copy made by the copy constructor uses the same client object as its
 * source.
 */
#include "service/formats/CSignatureGeneratorBase.h"

#include <cstring>
#include <utility>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelRSA.h"
#include "pki/CCertificate.h"
#include "pki/CTSAClient.h"
#include "pki/RsaSignature.h"
#include "service/signers/CBaseSigner.h"
#include "vantor.h"

namespace {

const char* const kTagSign = "CSignatureGeneratorBase::SignAndCheck";

}  // namespace

CSignatureGeneratorBase::CSignatureGeneratorBase(CBaseSigner* signer) : m_signer(signer) { m_content.reserve(100); }

CSignatureGeneratorBase::CSignatureGeneratorBase(const CSignatureGeneratorBase& source)
    : m_signer(source.m_signer), m_mechanism(source.m_mechanism), m_tsa(source.m_tsa) {
    // SetAlias always leaves a terminating zero, so copying the whole fixed buffer also copies a
    // terminated string.
    std::memcpy(m_alias, source.m_alias, sizeof(m_alias));
}

CSignatureGeneratorBase::~CSignatureGeneratorBase() = default;

void CSignatureGeneratorBase::SetContent(const ZelByteArray& bytes) { m_content.append(bytes); }

void CSignatureGeneratorBase::SetContent(ZelByteArray&& bytes) {
    // Moving into empty content takes over the buffer; otherwise the bytes are appended, so
    // earlier content is kept as with the const overload.
    if (m_content.getLength() == 0)
        m_content = std::move(bytes);
    else
        m_content.append(bytes);
}

void CSignatureGeneratorBase::SetAlias(const char* alias) {
    std::memset(m_alias, 0, sizeof(m_alias));
    // The memset plus size - 1 keeps the last byte zero: a 300-character alias keeps its first 259
    // characters and stays terminated.
    if (alias) std::strncpy(m_alias, alias, sizeof(m_alias) - 1);
}

void CSignatureGeneratorBase::SetDigestAlgorithm(int mechanism) { m_mechanism = mechanism; }

void CSignatureGeneratorBase::SetTSA(const char* url, const char* user, const char* password) {
    // The client cuts each field at 255 characters; a password only goes
    // with a user.
    m_tsa = std::make_shared<CTSAClient>(url, user, user ? password : nullptr);
}

// These setters do nothing until SetTSA has created a client.
void CSignatureGeneratorBase::SetTSAUsername(const char* user) {
    if (m_tsa) m_tsa->setUser(user);
}

void CSignatureGeneratorBase::SetTSAPassword(const char* password) {
    if (m_tsa) m_tsa->setPassword(password);
}

u32 CSignatureGeneratorBase::CheckSignerCertificate(const CCertificate& certificate) {
    const char* const tag = "CSignatureGeneratorBase::CheckSignerCertificate";
    if (!certificate.isValid())
        return failWith(VANTOR_ERROR_CERT_EXPIRED, tag, "the signer certificate is not valid now");
    // checkIssuer returns status bits. A missing issuer is reported before a bad certificate
    // signature, because without the issuer the signature bit cannot mean much.
    u32 issuer = certificate.checkIssuer();
    if (!(issuer & VANTOR_STATUS_CA_FOUND))
        return failWith(VANTOR_ERROR_ISSUER_NOT_FOUND, tag, "the signer certificate's issuer is not in the CA store");
    if (!(issuer & VANTOR_STATUS_CERT_SIGNATURE_OK))
        return failWith(VANTOR_ERROR_CERT_SIGNATURE, tag,
                        "the signer certificate's signature does not verify with its issuer's key");
    // Any status other than good fails, including one that could not be obtained.
    if (certificate.verifyStatus(nullptr) != CERT_STATUS_GOOD)
        return failWith(VANTOR_ERROR_CERT_REVOKED, tag,
                        "the signer certificate's status is not good (revoked, suspended or not obtained)");
    return 0;
}

u32 CSignatureGeneratorBase::SignAndCheck(const CCertificate& certificate, const ZelByteArray& toSign, bool bareDigest,
                                          const ZelByteArray& certificateId, ZelByteArray& signature) {
    ZelByteArray value;
    // The mark notes whether the signer reported its own failure, so the generic line below is
    // logged only when it did not.
    ZelFailureMark mark;
    u32 rv = m_signer->Sign(toSign, certificateId, 1, value);
    if (rv != 0) {
        if (!mark.reported()) failWith(rv, kTagSign, "the signer refused to sign (%X)", rv);
        return rv;
    }

    RSAPublicKeyRecord key;
    if (!loadRsaPublicKey(certificate, key)) {
        return failWith(VANTOR_ERROR_SIGNATURE_CHECK, kTagSign, "%s",
                        "Signer certificate holds no RSA key to check the signature value with");
    }
    // RFC 8017 §9.2: a hash-signing service wraps the digest it is sent in
    // the DigestInfo of its algorithm, told apart by the digest's length.
    ZelByteArray built;
    // The digest length picks the DigestInfo: 20 bytes means SHA-1, any other length is tried as
    // SHA-256. When none can be built, the value is rejected rather than kept unchecked.
    if (bareDigest && !RSABuildDigestInfo(built, toSign.getLength() == 20 ? RSA_DIGEST_SHA1 : RSA_DIGEST_SHA256,
                                          toSign.getData(), toSign.getLength())) {
        return failWith(VANTOR_ERROR_SIGNATURE_CHECK, kTagSign,
                        "Digest of %u bytes has no DigestInfo to check the signature value against",
                        toSign.getLength());
    }
    const ZelByteArray& digestInfo = bareDigest ? built : toSign;
    u32 check = RSAVerifyDigestInfo(value.getData(), value.getLength(), digestInfo.getData(), digestInfo.getLength(),
                                    &key);
    if (check != 0) {
        return failWith(VANTOR_ERROR_SIGNATURE_CHECK, kTagSign,
                        "Signature value (%u bytes) does not verify with the signer certificate (%X)",
                        value.getLength(), check);
    }
    // The value is appended only after verification, so on any failure the caller's signature
    // buffer is left as it was.
    signature.append(value);
    return 0;
}
