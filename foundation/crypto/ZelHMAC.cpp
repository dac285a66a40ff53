#include "foundation/crypto/ZelHMAC.h"

#include <cstring>

#include "foundation/ZelSecret.h"
#include "foundation/crypto/ZelDigest.h"

namespace {

const u32 kBlock = 64;

// SHA-1 of two pieces; 20 bytes to out (the first 20 of the 32-byte buffer).
void sha1Of(const u8* a, u32 aLength, const u8* b, u32 bLength, u8 out[32]) {
    ZelDigest sha(false);
    sha.update(a, aLength);
    sha.update(b, bLength);
    sha.finish(out);
    zelWipe(&sha, sizeof sha);
}

}  // namespace

void hmacSha1(const u8* key, u32 keyLength, const u8* data, u32 dataLength, u8 out[HMAC_SHA1_LENGTH]) {
    // RFC 2104 §2: H(K ^ opad, H(K ^ ipad, text)), K zero-filled to a block.
    u8 block[kBlock] = {};
    u8 digest[32];
    if (keyLength > kBlock) {
        sha1Of(key, keyLength, nullptr, 0, digest);
        std::memcpy(block, digest, HMAC_SHA1_LENGTH);
    } else if (keyLength > 0) {
        std::memcpy(block, key, keyLength);
    }
    u8 pad[kBlock];
    for (u32 i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    sha1Of(pad, kBlock, data, dataLength, digest);
    for (u32 i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5C;
    sha1Of(pad, kBlock, digest, HMAC_SHA1_LENGTH, digest);
    std::memcpy(out, digest, HMAC_SHA1_LENGTH);
    zelWipe(block, sizeof block);
    zelWipe(pad, sizeof pad);
    zelWipe(digest, sizeof digest);
}

bool equalConstantTime(const u8* a, const u8* b, u32 length) {
    volatile u8 diff = 0;
    for (u32 i = 0; i < length; ++i) diff = diff | static_cast<u8>(a[i] ^ b[i]);
    return diff == 0;
}
