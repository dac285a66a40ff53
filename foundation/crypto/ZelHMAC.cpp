/*
 * Computes HMAC over SHA-1 or SHA-256 as RFC 2104 describes, with ZelDigest doing both hash
 * passes, and wipes the key block, pads and digests afterwards. It also compares MACs without an
 * early exit.
 */
#include "foundation/crypto/ZelHMAC.h"

#include <cstring>

#include "foundation/ZelSecret.h"
#include "foundation/crypto/ZelDigest.h"

namespace {

const u32 kBlock = 64;  // SHA-1 and SHA-256 alike

// The digest of two pieces (20 or 32 bytes) to out; returns its length.
u32 digestOf(bool sha256, const u8* a, u32 aLength, const u8* b, u32 bLength, u8 out[32]) {
    ZelDigest digest(sha256);
    digest.update(a, aLength);
    digest.update(b, bLength);
    const u32 length = digest.finish(out);
    // The hash state has absorbed key bytes, so the whole object is wiped.
    zelWipe(&digest, sizeof digest);
    return length;
}

void hmac(bool sha256, const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8* out) {
    // RFC 2104 §2: H(K ^ opad, H(K ^ ipad, text)), K zero-filled to a block.
    u8 block[kBlock] = {};
    u8 digest[32];
    // Keys longer than the 64-byte block are hashed first; shorter keys are copied and
    // zero-filled, and an empty key leaves the block all zeros.
    if (keyLength > kBlock) {
        const u32 n = digestOf(sha256, key, keyLength, nullptr, 0, digest);
        std::memcpy(block, digest, n);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }
    u8 pad[kBlock];
    for (u32 i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    const u32 n = digestOf(sha256, pad, kBlock, data, dataLength, digest);
    for (u32 i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5C;
    // The inner digest is fed in before finish overwrites the same buffer with the outer digest.
    digestOf(sha256, pad, kBlock, digest, n, digest);
    std::memcpy(out, digest, n);
    zelWipe(block, sizeof block);
    zelWipe(pad, sizeof pad);
    zelWipe(digest, sizeof digest);
}

}  // namespace

void hmacSha1(const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8 out[HMAC_SHA1_LENGTH]) {
    hmac(false, key, keyLength, data, dataLength, out);
}

void hmacSha256(const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8 out[HMAC_SHA256_LENGTH]) {
    hmac(true, key, keyLength, data, dataLength, out);
}

bool equalConstantTime(const u8* a, const u8* b, u32 length) {
    // Every byte difference is ORed into diff with no early exit, so the loop runs the same number
    // of steps wherever the bytes differ. A length of 0 compares equal.
    volatile u8 diff = 0;
    for (u32 i = 0; i < length; ++i) diff = diff | static_cast<u8>(a[i] ^ b[i]);
    return diff == 0;
}
