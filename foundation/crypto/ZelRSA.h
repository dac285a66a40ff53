// RSA with PKCS#1 v1.5 block type 1 (RFC 2313, RFC 8017): the public
// operation with removal of the padding, the CRT private operation with
// padding, and a strict RFC 8017 §8.2.2 signature check.
//
// Key numbers are big-endian and right-aligned in their fields (leading
// bytes zero). Moduli up to 4096 bits (k = (bits + 7) / 8 <= 512 bytes).
#pragma once

#include <cstdint>

#include "foundation/ZelByteArray.h"

typedef uint16_t u16;

const u32 RSA_MAX_MODULUS_LEN = 512;
const u32 RSA_MAX_PRIME_LEN = 256;

// Result codes (0 is success).
const u32 RSA_ERROR_LEN = 0x0406;             // a length does not fit the key
const u32 RSA_ERROR_PRIVATE_DATA = 0x0401;    // input not below n, or unusable private key
const u32 RSA_ERROR_PUBLIC_DATA = 0x1401;     // input not below n, or n = 0
const u32 RSA_ERROR_BLOCK_TYPE = 0x2401;      // block does not start with 00 01
const u32 RSA_ERROR_BLOCK_END = 0x3401;       // FF run not ended by 00
const u32 RSA_ERROR_BLOCK_PADDING = 0x4401;   // fewer than 8 FF bytes
const u32 RSA_ERROR_SIGNATURE = 0x5401;       // strict check: block differs from the expected one
const u32 RSA_ERROR_RANDOM = 0x6401;          // no random bytes for the blinding
const u32 RSA_ERROR_FAULT = 0x7401;           // private result does not verify with e

struct RSAPublicKeyRecord {
    u16 bits;
    u8 modulus[RSA_MAX_MODULUS_LEN];
    u8 exponent[RSA_MAX_MODULUS_LEN];
};

struct RSAPrivateKeyRecord {
    u16 bits;
    u8 modulus[RSA_MAX_MODULUS_LEN];
    u8 publicExponent[RSA_MAX_MODULUS_LEN];
    u8 exponent[RSA_MAX_MODULUS_LEN];
    u8 prime[2][RSA_MAX_PRIME_LEN];
    u8 primeExponent[2][RSA_MAX_PRIME_LEN];
    u8 coefficient[RSA_MAX_PRIME_LEN];
};

// Recovers the data carried by a block type 1 signature value: RSAVP1,
// then 00 01 FF..FF (at least 8) 00 data. out must hold k bytes; it is
// written only on success. *outLength is set to the data length (also for
// RSA_ERROR_BLOCK_PADDING).
u32 RSAPublicDecrypt(u8* out, u32* outLength, const u8* in, u32 inLength,
                     const RSAPublicKeyRecord* key);

// Pads data to 00 01 FF..FF 00 data (k bytes) and applies the private
// operation; out receives k bytes.
u32 RSAPrivateEncrypt(u8* out, u32* outLength, const u8* in, u32 inLength,
                      const RSAPrivateKeyRecord* key);

// RSAPrivateEncrypt for keys whose use must not leak through timing or
// faults: the block is blinded with a random r (getrandom) as x r^e before
// the CRT operation and unblinded after it, and the result s is released
// only when s^e mod n gives the block back. Needs publicExponent as well as
// the CRT values. RSA_ERROR_RANDOM when no random bytes can be had,
// RSA_ERROR_FAULT when the check fails (out is then not written).
u32 RSAPrivateEncryptBlinded(u8* out, u32* outLength, const u8* in, u32 inLength,
                             const RSAPrivateKeyRecord* key);

// Raw operations: x^e mod n, and x^d mod n by the CRT. The input is read as
// a big-endian number that must be below n; out receives k bytes and
// *outLength is set to k.
u32 RSAPublicBlock(u8* out, u32* outLength, const u8* in, u32 inLength,
                   const RSAPublicKeyRecord* key);
u32 RSAPrivateBlock(u8* out, u32* outLength, const u8* in, u32 inLength,
                    const RSAPrivateKeyRecord* key);

// Strict signature check (RFC 8017 §8.2.2): the signature must be exactly
// k bytes; the expected block 00 01 FF..FF 00 || digestInfo is rebuilt and
// all k bytes of the recovered block are compared with it. Returns 0 when
// they are equal, RSA_ERROR_SIGNATURE when they differ, or the error of
// the public operation / RSA_ERROR_LEN for lengths that do not fit.
u32 RSAVerifyDigestInfo(const u8* signature, u32 signatureLength, const u8* digestInfo,
                        u32 digestInfoLength, const RSAPublicKeyRecord* key);

enum RSADigestAlgorithm {
    RSA_DIGEST_SHA1,
    RSA_DIGEST_SHA224,
    RSA_DIGEST_SHA256,
    RSA_DIGEST_SHA384,
    RSA_DIGEST_SHA512,
};

// The DER DigestInfo (RFC 8017 §9.2, note 1) for a digest of the given
// algorithm; false when digestLength is not that algorithm's length.
bool RSABuildDigestInfo(ZelByteArray& out, RSADigestAlgorithm algorithm, const u8* digest,
                        u32 digestLength);

// Strict check with the DigestInfo built from algorithm and digest; a
// digest of the wrong length for the algorithm gives RSA_ERROR_LEN.
u32 RSAVerifyDigest(const u8* signature, u32 signatureLength, RSADigestAlgorithm algorithm,
                    const u8* digest, u32 digestLength, const RSAPublicKeyRecord* key);
