// RC2 (RFC 2268) decryption in CBC mode.
#pragma once

#include "foundation/ZelByteArray.h"

// Returned by RC2CBCDecrypt for a length that is not a whole number of blocks.
const u32 RC2_ERROR_LEN = 1030;  // 0x0406

struct RC2KeySchedule {
    u32 K[64];  // expanded 16-bit key words
};

// RFC 2268 key expansion of a 5-byte key with 40 effective key bits.
void RC2ExpandKey(RC2KeySchedule& k, const u8 key[5]);

// RFC 2268 key expansion for any key length (1 to 128 bytes) and number
// of effective key bits (1 to 1024); false for values outside these ranges.
bool RC2ExpandKey(RC2KeySchedule& k, const u8* key, u32 keyLength, u32 effectiveBits);

// Decrypts one 8-byte block (in and out may be the same buffer).
void RC2DecryptBlock(const u8 in[8], u8 out[8], const RC2KeySchedule& k);

// CBC decryption of length bytes; iv is updated in place so that
// successive calls continue the chain. A length that is not a multiple of
// 8 gives RC2_ERROR_LEN and nothing is written (iv unchanged); 0 otherwise.
u32 RC2CBCDecrypt(const u8* in, u8* out, u32 length, const RC2KeySchedule& k, u8 iv[8]);
