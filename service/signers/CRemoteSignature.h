// Signer through the first remote hash-signing service: certificate listing
// (listCert) and hash signing (signhash), both with the identity otpPwd,
// typeHSM, typeOtpAuth, user and userPWD.
#pragma once

#include "service/signers/CRemoteSignerBase.h"

class CRemoteSignature : public CRemoteSignerBase {
public:
    // Pointers to the sign context's settings, read at each request: the
    // context outlives the signer.
    CRemoteSignature(const char* userName, const char* password, const char* otpPin, const char* hsmType,
                     const char* otpAuthType, const char* serviceUrl)
        : m_userName(userName),
          m_password(password),
          m_otpPin(otpPin),
          m_hsmType(hsmType),
          m_otpAuthType(otpAuthType),
          m_serviceUrl(serviceUrl) {}

    static const RemoteReplyPaths kPaths;

protected:
    const RemoteReplyPaths& paths() const override { return kPaths; }
    const char* signTag() const override { return "--> CRemoteSignature::Sign"; }
    const char* serviceUrl() const override { return m_serviceUrl; }
    const char* password() const override { return m_password; }
    const char* otpPin() const override { return m_otpPin; }
    std::unique_ptr<SoapRequest> certificateRequest() const override;
    std::unique_ptr<SoapRequest> signRequest(const char* hash, const char* certificateId) const override;

private:
    void identity(SoapRequest& request, const char* element) const;

    const char* m_userName;
    const char* m_password;
    const char* m_otpPin;
    const char* m_hsmType;
    const char* m_otpAuthType;
    const char* m_serviceUrl;
};
