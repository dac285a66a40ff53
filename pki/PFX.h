// PKCS#12 key files (RFC 7292): the PFX reader with password integrity
// (HMAC-SHA1 or HMAC-SHA256), the password-based decryption of its parts (3DES and 40-bit
// RC2, appendix C) and the RSA private key it yields.
//
//   PFX pfx(CASN1Object(fileBytes));
//   pfx.open(password);               // verifies the MAC, then decrypts
//   CRSAPrivateKey key = pfx.getPrivateKey();
//   for (auto& cert : pfx.getCertificates()) ...
//
// Everything decrypted lives in blocks that are wiped when released
// (foundation/ZelSecret.h); the key's values are views of such a block.
#pragma once

#include <memory>
#include <vector>

#include "foundation/ZelSecret.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"

// Iteration counts above this are refused before any derivation, so that a
// crafted file cannot keep the CPU busy for minutes (OpenSSL writes 2048).
const u32 PKCS12_MAX_ITERATIONS = 10000000;
// RFC 7292 leaves these open; what a sane file holds and what the key
// derivation is tested with.
const u32 PKCS12_MAX_SALT = 128;
const u32 PKCS12_MAX_PASSWORD_CHARS = 63;

// RSAPrivateKey (RFC 8017 A.1.2): 0 version, 1 modulus, 2 publicExponent,
// 3 privateExponent, 4 prime1, 5 prime2, 6 exponent1, 7 exponent2,
// 8 coefficient (INTEGERs, read with elementAt).
class CRSAPrivateKey : public CASN1Sequence {
public:
    // Decodes the first DER value of the bytes, viewing them (pass a view of
    // a secret block, so that no unwiped copy is made); the tag read is kept.
    explicit CRSAPrivateKey(const CASN1Content& der);
    CRSAPrivateKey(const CRSAPrivateKey& other) = default;
    ~CRSAPrivateKey() override = default;
};

// PFX ::= SEQUENCE { version, authSafe ContentInfo, macData MacData OPTIONAL }
class PFX : public CASN1Sequence {
public:
    // The decoded PFX value; the tag becomes 0x30. No key, no certificates.
    explicit PFX(const CASN1Object& decoded);
    ~PFX() override;
    PFX(const PFX&) = delete;
    PFX& operator=(const PFX&) = delete;

    // Reads the file's key and certificates with the password. When the
    // file has a MAC it is verified first (RFC 7292 §5.1, HMAC-SHA1 or
    // HMAC-SHA256 under the key of appendix B with ID 3, derived with the
    // same hash), before anything is decrypted. Throws ZEL_ERROR_INVALID
    // (int) after an error line in the log for: a password over 63
    // characters, an unsupported encryption (PBES2/AES among them) or
    // integrity algorithm (the line names its OID), a salt over 128 bytes, an iteration count of 0
    // or over PKCS12_MAX_ITERATIONS, a MAC that does not match (wrong
    // password or damaged file), a part that does not decrypt to properly
    // padded data. DER exceptions of malformed content pass through (after
    // an error line). What was found before a failure stays in the object.
    // A file whose authSafe is not id-data yields nothing.
    void open(const char* password);

    // A copy of the key of the last key bag read (its values view the same
    // wiped block); throws ZEL_ERROR_INVALID (int) when the file held none.
    CRSAPrivateKey getPrivateKey() const;
    bool hasPrivateKey() const { return m_privateKey != nullptr; }
    // One per certificate bag, in file order; owned by the PFX.
    const std::vector<std::unique_ptr<CCertificate>>& getCertificates() const { return m_certificates; }

private:
    void checkMac(const CASN1Object& macData, const CASN1Content& authenticatedSafe) const;
    void readSafeContents(const CASN1Sequence& safeContents, bool inEncryptedPart);
    void takeKey(const CASN1Object& privateKeyInfo);
    ZelSecretBytes decrypt(const CASN1Object& algorithm, const CASN1Object& encrypted) const;

    ZelSecretBytes m_password;  // the text given to open, NUL included
    std::unique_ptr<CRSAPrivateKey> m_privateKey;
    std::vector<std::unique_ptr<CCertificate>> m_certificates;
};

// RFC 7292 appendix B.1: each byte of the text becomes 00 and that byte,
// then 00 00 ends it; no character-set conversion. out must hold
// 2 * (strlen(password) + 1) bytes; length is set to that count.
void toBMPString(const char* password, u8* out, u32& length);

// Gives each of the 24 key bytes odd parity by flipping its lowest bit when
// the count of one bits is even (FIPS 46-3: the parity bits of a DES key).
void setOddParity(u8 key[24]);

// PKCS#12 password-based decryption (RFC 7292 appendix C) of the content
// octets of encrypted with the algorithm: pbeWithSHAAnd3-KeyTripleDES-CBC
// or pbeWithSHAAnd40BitRC2-CBC, parameters SEQUENCE { salt, iterations }.
// The CBC padding (RFC 8018 §6.1.1: 1 to 8 bytes, each equal to the count)
// is checked and removed. 0 with the plaintext in out, or -1 for another
// algorithm, parameters out of range (salt over 128 bytes, iterations 0 or
// over PKCS12_MAX_ITERATIONS), a length that is not a whole number of
// blocks, or bad padding (wrong key).
int decryptPBE(const CAlgorithmIdentifier& algorithm, const CASN1Object& encrypted, const char* password,
               ZelSecretBytes& out);
