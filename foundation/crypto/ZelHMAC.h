// HMAC-SHA1 and HMAC-SHA256 (RFC 2104, FIPS 198-1) on the library's SHA-1
// and SHA-256.
#pragma once

#include "foundation/ZelByteArray.h"

const u32 HMAC_SHA1_LENGTH = 20;
const u32 HMAC_SHA256_LENGTH = 32;

// out = HMAC-SHA1(key, data). A key longer than the 64-byte block is first
// hashed, as RFC 2104 §2 says. Intermediate key material is wiped.
void hmacSha1(const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8 out[HMAC_SHA1_LENGTH]);
// The same with SHA-256 (RFC 4231), whose block is 64 bytes too.
void hmacSha256(const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8 out[HMAC_SHA256_LENGTH]);

// Compares two byte strings of the same length in time that does not depend
// on where they differ; true when equal.
bool equalConstantTime(const u8* a, const u8* b, u32 length);
