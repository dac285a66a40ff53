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
        : CRemoteSignerBase(kPaths, "--> CRemoteSignature::Sign", userName, password, otpPin, serviceUrl),
          m_hsmType(hsmType),
          m_otpAuthType(otpAuthType) {}

    static const RemoteReplyPaths kPaths;

protected:
    std::unique_ptr<SoapRequest> certificateRequest() const override;
    std::unique_ptr<SoapRequest> signRequest(const char* hash, const char* certificateId) const override;

private:
    void identity(SoapRequest& request, const char* element) const;

    const char* const m_hsmType;
    const char* const m_otpAuthType;
};
