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
        : CRemoteSignerBase(kPaths, "--> CFirmaCollaudoRemoteSignature::Sign", userName, password, otpPin, serviceUrl),
          m_userCode(userCode) {}

    static const RemoteReplyPaths kPaths;

protected:
    std::unique_ptr<SoapRequest> certificateRequest() const override;
    // The certificate id is not part of this service's request.
    std::unique_ptr<SoapRequest> signRequest(const char* hash, const char* certificateId) const override;

private:
    const char* const m_userCode;
};
