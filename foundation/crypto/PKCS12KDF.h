// The PKCS#12 password-based key derivation (RFC 7292 appendix B.2) with
// SHA-1 (u = 20, v = 64) or, as OpenSSL 3 derives the key of a SHA-256 MAC,
// SHA-256 (u = 32, v = 64).
#pragma once

#include "foundation/ZelByteArray.h"

// Purpose bytes of RFC 7292 appendix B.3.
const u8 PKCS12_ID_KEY = 1;
const u8 PKCS12_ID_IV = 2;
const u8 PKCS12_ID_MAC = 3;

// Writes n derived bytes to out. password is the password already in its
// BMPString form (appendix B.1, two zero bytes at the end); an empty
// password or salt contributes nothing. iterations below 1 count as 1: the
// callers refuse them before deriving. sha256 chooses the hash (SHA-1
// otherwise). Intermediate values are wiped.
void deriveKeyPKCS12(u8 id, u32 n, const u8* password, u32 passwordLength, const u8* salt, u32 saltLength,
                     u32 iterations, u8* out, bool sha256 = false);
