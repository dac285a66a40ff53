// Signer over an RSA key kept in a password-protected PKCS#12 file
// (RFC 7292): Load once, then GetCertificate and Sign any number of times.
#pragma once

#include <memory>

#include "service/signers/CBaseSigner.h"

class CCertificate;
class CRSAPrivateKey;

class CP12Signer : public CBaseSigner {
public:
    CP12Signer();
    ~CP12Signer() override;
    CP12Signer(const CP12Signer&) = delete;
    CP12Signer& operator=(const CP12Signer&) = delete;

    // Reads and opens the file (pki/PFX.h) and keeps its private key and the
    // certificate whose public key is that key's (same modulus and
    // exponent). 0; VANTOR_ERROR_FILE_NOT_FOUND when the file cannot be
    // read; VANTOR_ERROR_CERT_NOT_FOUND when no certificate of the file
    // belongs to the key. A damaged or truncated file, a wrong password, an
    // unsupported encryption or a file without a private key throw (the DER
    // layer's exceptions or ZEL_ERROR_INVALID), after an error line that
    // names the reason.
    u32 Load(const char* path, const char* password);

    // A new copy of the kept certificate; the alias is not used; the id
    // appended is the one byte '1'.
    u32 GetCertificate(const char* alias, CCertificate** certificate, ZelByteArray& certificateId) override;
    // RSA PKCS#1 v1.5 (block type 1) over data as given (the callers make it
    // a DER DigestInfo), blinded and checked with the public exponent before
    // it is released (ZelRSA RSAPrivateEncryptBlinded); the mechanism is
    // only logged. 0, or 0xFFFFFFFF (-1) when the operation fails.
    u32 Sign(const ZelByteArray& data, const ZelByteArray& certificateId, u32 mechanism,
             ZelByteArray& signature) override;
    // Nothing to end; 0.
    u32 Logout() override { return 0; }

private:
    std::unique_ptr<CRSAPrivateKey> m_key;
    std::unique_ptr<CCertificate> m_certificate;
};
