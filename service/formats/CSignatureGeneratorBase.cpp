#include "service/formats/CSignatureGeneratorBase.h"

#include <cstring>
#include <utility>

#include "pki/CCertificate.h"
#include "pki/CTSAClient.h"
#include "vantor.h"

CSignatureGeneratorBase::CSignatureGeneratorBase(CBaseSigner* signer) : m_signer(signer) { m_content.reserve(100); }

CSignatureGeneratorBase::CSignatureGeneratorBase(const CSignatureGeneratorBase& source)
    : m_signer(source.m_signer), m_mechanism(source.m_mechanism), m_tsa(source.m_tsa) {
    std::memcpy(m_alias, source.m_alias, sizeof(m_alias));
}

CSignatureGeneratorBase::~CSignatureGeneratorBase() = default;

void CSignatureGeneratorBase::SetContent(const ZelByteArray& bytes) { m_content.append(bytes); }

void CSignatureGeneratorBase::SetContent(ZelByteArray&& bytes) {
    if (m_content.getLength() == 0)
        m_content = std::move(bytes);
    else
        m_content.append(bytes);
}

void CSignatureGeneratorBase::SetAlias(const char* alias) {
    std::memset(m_alias, 0, sizeof(m_alias));
    if (alias) std::strncpy(m_alias, alias, sizeof(m_alias) - 1);
}

void CSignatureGeneratorBase::SetDigestAlgorithm(int mechanism) { m_mechanism = mechanism; }

void CSignatureGeneratorBase::SetTSA(const char* url, const char* user, const char* password) {
    // The client cuts each field at 255 characters; a password only goes
    // with a user.
    m_tsa = std::make_shared<CTSAClient>(url, user, user ? password : nullptr);
}

void CSignatureGeneratorBase::SetTSAUsername(const char* user) {
    if (m_tsa) m_tsa->setUser(user);
}

void CSignatureGeneratorBase::SetTSAPassword(const char* password) {
    if (m_tsa) m_tsa->setPassword(password);
}

u32 CSignatureGeneratorBase::CheckSignerCertificate(const CCertificate& certificate) {
    if (!certificate.isValid()) return VANTOR_ERROR_CERT_EXPIRED;
    u32 issuer = certificate.checkIssuer();
    if (!(issuer & VANTOR_STATUS_CA_FOUND)) return VANTOR_ERROR_ISSUER_NOT_FOUND;
    if (!(issuer & VANTOR_STATUS_CERT_SIGNATURE_OK)) return VANTOR_ERROR_CERT_SIGNATURE;
    if (certificate.verifyStatus(nullptr) != CERT_STATUS_GOOD) return VANTOR_ERROR_CERT_REVOKED;
    return 0;
}
