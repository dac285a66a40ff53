// Signer through the second remote hash-signing service:
// UserCertificateRequest and HashSignRequest with applUserId, applPwd and
// codTitolare (the user code), the OTP as authPin when signing.
#pragma once

#include "service/signers/CRemoteSignerBase.h"

class CFirmaCollaudoRemoteSignature : public CRemoteSignerBase {
public:
    // Pointers to the sign context's settings, read at each request: the
    // context outlives the signer.
    CFirmaCollaudoRemoteSignature(const char* userName, const char* password, const char* otpPin,
                                  const char* userCode, const char* serviceUrl)
        : m_userName(userName), m_password(password), m_otpPin(otpPin), m_userCode(userCode), m_serviceUrl(serviceUrl) {}

    static const RemoteReplyPaths kPaths;

protected:
    const RemoteReplyPaths& paths() const override { return kPaths; }
    const char* signTag() const override { return "--> CFirmaCollaudoRemoteSignature::Sign"; }
    const char* serviceUrl() const override { return m_serviceUrl; }
    const char* password() const override { return m_password; }
    const char* otpPin() const override { return m_otpPin; }
    std::unique_ptr<SoapRequest> certificateRequest() const override;
    // The certificate id is not part of this service's request.
    std::unique_ptr<SoapRequest> signRequest(const char* hash, const char* certificateId) const override;

private:
    const char* m_userName;
    const char* m_password;
    const char* m_otpPin;
    const char* m_userCode;
    const char* m_serviceUrl;
};
