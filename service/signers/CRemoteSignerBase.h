// What the two remote hash-signing signers share: a service that holds the
// key and, after an OTP, signs a hash it is sent. Each request is one SOAP
// 1.1 exchange (RemoteSoap.h); the subclasses say how their service's
// requests are built and where its replies put the answers.
#pragma once

#include <cstddef>
#include <memory>

#include "service/signers/CBaseSigner.h"
#include "service/signers/RemoteSoap.h"

class CRemoteSignerBase : public CBaseSigner {
public:
    // The certificate the service names for the credentials (the alias is
    // not used). 0; the libcurl code of a failed exchange; -1 to -4 for a
    // reply that cannot be used (RemoteSoap.h). The reply is logged at debug
    // level with the certificate text cut to its length.
    u32 GetCertificate(const char* alias, CCertificate** certificate, ZelByteArray& certificateId) override;

    // Has the service sign data (the bare digest; the service builds the
    // DigestInfo) and appends the signature value. The mechanism is only
    // logged. 0; the libcurl code; -1 to -4; VANTOR_ERROR_RS_STATUS +
    // status for a refusal. The signature must be as long as the modulus of
    // the key of the certificate GetCertificate handed out last (-4
    // otherwise, and before any certificate was fetched).
    u32 Sign(const ZelByteArray& data, const ZelByteArray& certificateId, u32 mechanism,
             ZelByteArray& signature) override;

    // Nothing is held open; 0.
    u32 Logout() override { return 0; }

protected:
    // paths: the service's reply layout; signTag: the tag of Sign's "algo"
    // debug line. The texts are the sign context's settings, read at each
    // request through these pointers: the context outlives the signer.
    CRemoteSignerBase(const RemoteReplyPaths& paths, const char* signTag, const char* userName, const char* password,
                      const char* otpPin, const char* serviceUrl)
        : m_userName(userName),
          m_password(password),
          m_otpPin(otpPin),
          m_paths(paths),
          m_signTag(signTag),
          m_serviceUrl(serviceUrl) {}

    virtual std::unique_ptr<SoapRequest> certificateRequest() const = 0;
    // hash: the Base64 of the bytes to sign; certificateId: the id text.
    virtual std::unique_ptr<SoapRequest> signRequest(const char* hash, const char* certificateId) const = 0;

    const char* const m_userName;
    const char* const m_password;
    const char* const m_otpPin;

private:
    const RemoteReplyPaths& m_paths;
    const char* const m_signTag;
    const char* const m_serviceUrl;
    size_t m_modulusLength = 0;
};
