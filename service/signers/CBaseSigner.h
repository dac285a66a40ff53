// The signer interface: a private key that signs, and its certificate.
//
// Implementations: CCryptoki (a key on a PKCS#11 token), and the PKCS#12 and
// remote signers. The signature generators see only this interface.
#pragma once

#include "foundation/ZelByteArray.h"

class CCertificate;

class CBaseSigner {
public:
    virtual ~CBaseSigner() = default;

    // The signer certificate. On success (0) *certificate is a new object
    // owned by the caller, and the key's identifier is appended to
    // certificateId (which the caller passes empty and later hands unchanged
    // to Sign). alias selects the certificate where the implementation
    // supports it (CCryptoki: the token object's CKA_LABEL); null or "" asks
    // for the automatic choice. On failure *certificate is left null.
    virtual u32 GetCertificate(const char* alias, CCertificate** certificate, ZelByteArray& certificateId) = 0;

    // Signs data with the key of certificateId and appends the signature
    // value to signature. mechanism is a PKCS#11 mechanism number; callers
    // ask for 1 (CKM_RSA_PKCS: raw RSA PKCS#1 v1.5 over a DER DigestInfo).
    virtual u32 Sign(const ZelByteArray& data, const ZelByteArray& certificateId, u32 mechanism,
                     ZelByteArray& signature) = 0;

    // Ends the use of the key store. May be called repeatedly, and on a
    // signer that never attached; returns 0.
    virtual u32 Logout() = 0;
};
