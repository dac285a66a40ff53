// SHA-256 (FIPS 180-4 §6.2): incremental and one-shot digest.
#pragma once

#include "foundation/ZelByteArray.h"

struct SHA256Context {
    u32 total[2];   // message length in bytes: low word, high word
    u32 state[8];   // intermediate hash value H0..H7
    u8 buffer[64];  // the partial block being filled
};

void sha256Init(SHA256Context& ctx);
// Feeds length bytes. Whole 64-byte blocks are hashed straight from data;
// only a remainder is copied into the context's buffer.
void sha256Update(SHA256Context& ctx, const u8* data, u32 length);
// Pads (FIPS 180-4 §5.1.1) and writes the 32-byte digest, big-endian words.
void sha256Finish(SHA256Context& ctx, u8 out[32]);
// One-shot digest of data.
void sha256(const u8* data, u32 length, u8 out[32]);
