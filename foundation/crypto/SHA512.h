// SHA-512 and SHA-384 (FIPS 180-4 §6.4, §6.5): incremental and one-shot
// digests. SHA-384 is SHA-512 from another initial value, cut to 48 bytes.
#pragma once

#include <cstdint>

#include "foundation/ZelByteArray.h"

typedef uint64_t u64;

struct SHA512Context {
    u64 total[2];    // message length in bytes: low word, high word
    u64 state[8];    // intermediate hash value H0..H7
    u8 buffer[128];  // the partial block being filled
    u32 outLength;   // 64 for SHA-512, 48 for SHA-384
};

void sha512Init(SHA512Context& ctx);
void sha384Init(SHA512Context& ctx);
// Feeds length bytes; whole 128-byte blocks are hashed straight from data.
void sha512Update(SHA512Context& ctx, const u8* data, u32 length);
// Pads (FIPS 180-4 §5.1.2) and writes ctx.outLength bytes (64 or 48),
// big-endian words; returns that length.
u32 sha512Finish(SHA512Context& ctx, u8* out);
// One-shot digests.
void sha512(const u8* data, u32 length, u8 out[64]);
void sha384(const u8* data, u32 length, u8 out[48]);
