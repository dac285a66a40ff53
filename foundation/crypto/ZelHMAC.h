// HMAC-SHA1 (RFC 2104, FIPS 198-1) on the library's SHA-1.
#pragma once

#include "foundation/ZelByteArray.h"

const u32 HMAC_SHA1_LENGTH = 20;

// out = HMAC-SHA1(key, data). A key longer than the 64-byte block is first
// hashed, as RFC 2104 §2 says. Intermediate key material is wiped.
void hmacSha1(const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8 out[HMAC_SHA1_LENGTH]);

// Compares two byte strings of the same length in time that does not depend
// on where they differ; true when equal.
bool equalConstantTime(const u8* a, const u8* b, u32 length);
