// Triple DES (EDE, three independent keys; FIPS 46-3, NIST SP 800-67)
// decryption in CBC mode.
#pragma once

#include "foundation/ZelByteArray.h"

// Returned by DES3CBCUpdate for a length that is not a whole number of blocks.
const u32 DES3_ERROR_LEN = 1030;  // 0x0406

struct DES3CBCContext {
    // The three DES key schedules in the order they are applied to a
    // ciphertext block: 16 rounds of two packed words each (the 48-bit
    // round key as eight 6-bit groups, four per word).
    u32 subkeys[3][32];
    // Chaining value: the IV, then the previous ciphertext block, as two
    // big-endian words.
    u32 iv[2];
};

// key = K1 || K2 || K3; a block Y decrypts as D_K1(E_K2(D_K3(Y))).
// Parity bits are ignored.
void DES3CBCDecryptInit(DES3CBCContext& ctx, const u8 key[24], const u8 iv[8]);

// Decrypts length bytes (a multiple of 8, else DES3_ERROR_LEN and nothing
// is written); successive calls continue the chain. in and out may be the
// same buffer.
u32 DES3CBCUpdate(DES3CBCContext& ctx, u8* out, const u8* in, u32 length);
