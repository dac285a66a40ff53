// SHA-256 or SHA-1 (FIPS 180-4) of bytes fed in pieces.
#pragma once

#include "foundation/ZelByteArray.h"
#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"

// The state is held by value: a copy goes on from where the original stood,
// so digests of inputs that share a prefix fork from one pass over it.
class ZelDigest {
public:
    explicit ZelDigest(bool sha256);
    void update(const u8* data, u32 length);
    // Writes the digest (32 or 20 bytes) and returns its length; call once.
    // SHA-1 input past its length limit throws ZEL_ERROR_INVALID (int).
    u32 finish(u8 out[32]);
    // The same, appended to out.
    void finish(ZelByteArray& out);

private:
    bool m_sha256;
    SHA256Context m_sha256Context;
    SHA1Context m_sha1Context;
};
