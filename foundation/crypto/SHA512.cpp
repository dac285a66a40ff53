/*
 * Computes SHA-512 and SHA-384 with one context type. The two init functions differ only in the
 * initial hash value and in how many digest bytes finish emits. sha512Update buffers input and
 * hands whole 128-byte blocks to the compression loop sha512Blocks. sha512Finish appends the
 * padding and the bit length through sha512Update itself, then serialises the state. Callers must
 * run init, any number of updates, then finish once; the one-shot functions wrap that sequence on
 * a stack context.
 */
#include "foundation/crypto/SHA512.h"

#include <cstring>

namespace {

// FIPS 180-4 §4.2.3: the first 64 bits of the fractional parts of the cube
// roots of the first 80 primes.
const u64 K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL};

// FIPS 180-4 §5.1.2: 0x80 then zeros.
const u8 kPadding[128] = {0x80};

// n must be 1..63: n of 0 would shift by 64, which C++ leaves undefined, and every caller here
// passes a fixed nonzero count.
inline u64 rotr(u64 x, unsigned n) { return (x >> n) | (x << (64 - n)); }

// Reads eight bytes most significant first, so bytes 01 02 .. 08 give 0x0102030405060708; the
// schedule needs big-endian words whatever the host byte order.
inline u64 loadBE64(const u8* p) {
    u64 v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Fills from the end, so the low byte of v lands in p[7] and each shift moves the next byte up.
inline void storeBE64(u8* p, u64 v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<u8>(v);
        v >>= 8;
    }
}

// FIPS 180-4 §4.1.3 functions.
inline u64 bigSigma0(u64 x) { return rotr(x, 28) ^ rotr(x, 34) ^ rotr(x, 39); }
inline u64 bigSigma1(u64 x) { return rotr(x, 14) ^ rotr(x, 18) ^ rotr(x, 41); }
inline u64 smallSigma0(u64 x) { return rotr(x, 1) ^ rotr(x, 8) ^ (x >> 7); }
inline u64 smallSigma1(u64 x) { return rotr(x, 19) ^ rotr(x, 61) ^ (x >> 6); }
inline u64 choose(u64 x, u64 y, u64 z) { return (x & y) ^ (~x & z); }
inline u64 majority(u64 x, u64 y, u64 z) { return (x & y) ^ (x & z) ^ (y & z); }

// §6.4.2 over whole 128-byte blocks.
void sha512Blocks(u64 state[8], const u8* data, size_t blocks) {
    // The message schedule is rebuilt for every block: the first 16 words are the block itself and
    // the other 64 expand from them.
    u64 W[80];
    while (blocks--) {
        for (int t = 0; t < 16; ++t) W[t] = loadBE64(data + 8 * t);
        for (int t = 16; t < 80; ++t) W[t] = smallSigma1(W[t - 2]) + W[t - 7] + smallSigma0(W[t - 15]) + W[t - 16];
        u64 a = state[0], b = state[1], c = state[2], d = state[3];
        u64 e = state[4], f = state[5], g = state[6], h = state[7];
        // The working variables start from the current hash value; each of the 80 rounds moves
        // them down one place, and only a and e take new values, from T1 and T2.
        for (int t = 0; t < 80; ++t) {
            const u64 T1 = h + bigSigma1(e) + choose(e, f, g) + K512[t] + W[t];
            const u64 T2 = bigSigma0(a) + majority(a, b, c);
            h = g;
            g = f;
            f = e;
            e = d + T1;
            d = c;
            c = b;
            b = a;
            a = T1 + T2;
        }
        // Adding the working variables back into the state, mod 2^64 by unsigned wrap, chains this
        // block onto all earlier ones.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
        data += 128;
    }
}

// Shared by both variants: a zero length count, the variant's H0, a cleared buffer, and the number
// of digest bytes finish will copy out.
void init(SHA512Context& ctx, const u64 H0[8], u32 outLength) {
    ctx.total[0] = 0;
    ctx.total[1] = 0;
    std::memcpy(ctx.state, H0, sizeof ctx.state);
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
    ctx.outLength = outLength;
}

}  // namespace

void sha512Init(SHA512Context& ctx) {
    // FIPS 180-4 §5.3.5.
    static const u64 H0[8] = {0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL,
                              0xa54ff53a5f1d36f1ULL, 0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL,
                              0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL};
    init(ctx, H0, 64);
}

void sha384Init(SHA512Context& ctx) {
    // FIPS 180-4 §5.3.4.
    static const u64 H0[8] = {0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL,
                              0x152fecd8f70e5939ULL, 0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL,
                              0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
    init(ctx, H0, 48);
}

void sha512Update(SHA512Context& ctx, const u8* data, u32 length) {
    if (length == 0) return;
    // Bytes already waiting in the buffer are the total mod 128, read before the count is raised.
    // Example: after 200 bytes, left is 72 and fill is 56.
    u32 left = static_cast<u32>(ctx.total[0] & 0x7F);
    const u32 fill = 128 - left;

    // The 128-bit count is carried by hand: if the low word wrapped it is now less than length, so
    // the high word gains one.
    ctx.total[0] += length;
    if (ctx.total[0] < length) ctx.total[1]++;

    // A partly filled buffer is topped up and hashed first; if length is less than fill this is
    // skipped and the bytes are simply appended below at offset left.
    if (left && length >= fill) {
        std::memcpy(ctx.buffer + left, data, fill);
        sha512Blocks(ctx.state, ctx.buffer, 1);
        data += fill;
        length -= fill;
        left = 0;
    }
    // Whole blocks are hashed straight from the caller's data without copying.
    if (length >= 128) {
        const u32 whole = length / 128;
        sha512Blocks(ctx.state, data, whole);
        data += static_cast<size_t>(whole) * 128;
        length -= whole * 128;
    }
    // The remainder, under 128 bytes, goes after whatever the buffer held; left is zero if the
    // buffer was just flushed.
    if (length) std::memcpy(ctx.buffer + left, data, length);
}

u32 sha512Finish(SHA512Context& ctx, u8* out) {
    // FIPS 180-4 §5.1.2: 0x80, zeros up to 112 mod 128, 128-bit bit length.
    u8 lengthField[16];
    // The bit count is the byte count times 8 spread over two words: the high word shifted left 3,
    // plus the top three bits of the low word. The field is built before padding because the
    // padding updates raise total.
    storeBE64(lengthField, (ctx.total[1] << 3) | (ctx.total[0] >> 61));
    storeBE64(lengthField + 8, ctx.total[0] << 3);

    const u32 last = static_cast<u32>(ctx.total[0] & 0x7F);
    // Padding brings the length to 112 mod 128 so the 16-byte field ends a block, and at least the
    // 0x80 byte is added. Examples: last 0 pads 112, last 111 pads 1, and last 112 pads 128,
    // spilling into one more block.
    const u32 padn = (last < 112) ? (112 - last) : (240 - last);
    sha512Update(ctx, kPadding, padn);
    sha512Update(ctx, lengthField, 16);

    // All eight words are serialised and then only outLength bytes are copied; that is how SHA-384
    // keeps just the first six words.
    u8 full[64];
    for (int i = 0; i < 8; ++i) storeBE64(full + 8 * i, ctx.state[i]);
    std::memcpy(out, full, ctx.outLength);
    return ctx.outLength;
}

void sha512(const u8* data, u32 length, u8 out[64]) {
    SHA512Context ctx;
    sha512Init(ctx);
    sha512Update(ctx, data, length);
    sha512Finish(ctx, out);
}

// Same as sha512, but the SHA-384 start state makes finish write 48 bytes.
void sha384(const u8* data, u32 length, u8 out[48]) {
    SHA512Context ctx;
    sha384Init(ctx);
    sha512Update(ctx, data, length);
    sha512Finish(ctx, out);
}
