/*
 * Sends each call to the SHA-256 or SHA-1 context chosen at construction; finish turns either
 * result into bytes and reports its length.
 */
#include "foundation/crypto/ZelDigest.h"

ZelDigest::ZelDigest(bool sha256) : m_sha256(sha256) {
    // Only the SHA-256 context is initialised here; the SHA-1 context is left as constructed.
    if (m_sha256) sha256Init(m_sha256Context);
}

void ZelDigest::update(const u8* data, u32 length) {
    if (m_sha256)
        sha256Update(m_sha256Context, data, length);
    else
        m_sha1Context.input(data, length);
}

u32 ZelDigest::finish(u8 out[32]) {
    if (m_sha256) {
        sha256Finish(m_sha256Context, out);
        return 32;
    }
    // A failing SHA-1 result() becomes a thrown ZEL_ERROR_INVALID; the five state words are then
    // written big-endian.
    if (!m_sha1Context.result()) throw ZEL_ERROR_INVALID;
    for (int i = 0; i < 5; ++i) {
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<u8>(m_sha1Context.H[i] >> (24 - 8 * b));
    }
    return 20;
}

void ZelDigest::finish(ZelByteArray& out) {
    u8 d[32];
    u32 n = finish(d);
    out.append(d, n);
}
