/*
 * Computes SHA-256. sha256Update gathers bytes into 64-byte blocks in ctx.buffer and passes whole
 * blocks to sha256Blocks. Using zelShaPath, that function picks the SHA-extension compression, the
 * AVX2 routine that schedules eight blocks at once, or the portable code; each updates ctx.state
 * in place, block by block in order. ctx.total holds the byte count as a 64-bit value split over
 * two words, and its low six bits are also the buffer's fill level. sha256Finish pads through
 * sha256Update, so the calls run as sha256Init, any number of updates, then one sha256Finish;
 * sha256 does all three for a single buffer.
 */
#include "foundation/crypto/SHA256.h"

#include "foundation/crypto/ZelShaDispatch.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Only x86 builds compile the AVX2 and SHA-extension routines; elsewhere sha256Blocks always runs
// the portable code.
#define ZEL_SHA256_HAVE_X86 1
#include <immintrin.h>
#endif

namespace {

// FIPS 180-4 §4.2.2: the first 32 bits of the fractional parts of the cube
// roots of the first 64 primes.
alignas(16) const u32 K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// FIPS 180-4 §5.1.1: 0x80 then zeros.
const u8 kPadding[64] = {0x80};

// Called in this file only with counts from 2 to 25, so neither shift reaches 32.
inline u32 rotr(u32 x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Reads a word big-endian whatever the host byte order, as §5.2.1 requires.
inline u32 loadBE32(const u8* p) {
    return (static_cast<u32>(p[0]) << 24) | (static_cast<u32>(p[1]) << 16) |
           (static_cast<u32>(p[2]) << 8) | static_cast<u32>(p[3]);
}

// Used for the big-endian length field and the big-endian digest words.
inline void storeBE32(u8* p, u32 v) {
    p[0] = static_cast<u8>(v >> 24);
    p[1] = static_cast<u8>(v >> 16);
    p[2] = static_cast<u8>(v >> 8);
    p[3] = static_cast<u8>(v);
}

// FIPS 180-4 §4.1.2 functions.
#define S0(x) (rotr((x), 2) ^ rotr((x), 13) ^ rotr((x), 22))
#define S1(x) (rotr((x), 6) ^ rotr((x), 11) ^ rotr((x), 25))
#define s0(x) (rotr((x), 7) ^ rotr((x), 18) ^ ((x) >> 3))
#define s1(x) (rotr((x), 17) ^ rotr((x), 19) ^ ((x) >> 10))
#define CH(x, y, z) (((x) & (y)) ^ (~(x) & (z)))
#define MAJ(x, y, z) (((x) & (y)) ^ ((x) & (z)) ^ ((y) & (z)))

// Message schedule kept as a 16-word ring: W[t] for t >= 16 (§6.2.2 step 1).
#define W16(t) \
    (W[(t) & 15] += s1(W[((t) - 2) & 15]) + W[((t) - 7) & 15] + s0(W[((t) - 15) & 15]))

// One round of §6.2.2 step 3 with the working variables renamed instead of
// shifted: d and h receive the new e and a.
#define RND(a, b, c, d, e, f, g, h, t, w)                       \
    do {                                                        \
        u32 T1 = (h) + S1(e) + CH((e), (f), (g)) + K256[t] + (w); \
        u32 T2 = S0(a) + MAJ((a), (b), (c));                    \
        (d) += T1;                                              \
        (h) = T1 + T2;                                          \
    } while (0)

// Rounds 0-15 read the loaded words; from round 16 on, W16 adds onto the ring slot that still
// holds W[t-16], turning it into W[t].
#define R0(a, b, c, d, e, f, g, h, t) RND(a, b, c, d, e, f, g, h, t, W[t])
#define R1(a, b, c, d, e, f, g, h, t) RND(a, b, c, d, e, f, g, h, t, W16(t))

void sha256BlocksPortable(u32 state[8], const u8* data, size_t blocks) {
    u32 W[16];
    while (blocks--) {
        // Loads the sixteen message words big-endian.
        for (int i = 0; i < 16; ++i) W[i] = loadBE32(data + 4 * i);
        u32 a = state[0], b = state[1], c = state[2], d = state[3];
        u32 e = state[4], f = state[5], g = state[6], h = state[7];

        // Each call shifts the roles by one place, passing h as the next a, so after eight rounds
        // the names line up again and the final additions pair a with state[0].
        R0(a, b, c, d, e, f, g, h, 0);  R0(h, a, b, c, d, e, f, g, 1);
        R0(g, h, a, b, c, d, e, f, 2);  R0(f, g, h, a, b, c, d, e, 3);
        R0(e, f, g, h, a, b, c, d, 4);  R0(d, e, f, g, h, a, b, c, 5);
        R0(c, d, e, f, g, h, a, b, 6);  R0(b, c, d, e, f, g, h, a, 7);
        R0(a, b, c, d, e, f, g, h, 8);  R0(h, a, b, c, d, e, f, g, 9);
        R0(g, h, a, b, c, d, e, f, 10); R0(f, g, h, a, b, c, d, e, 11);
        R0(e, f, g, h, a, b, c, d, 12); R0(d, e, f, g, h, a, b, c, 13);
        R0(c, d, e, f, g, h, a, b, 14); R0(b, c, d, e, f, g, h, a, 15);
        R1(a, b, c, d, e, f, g, h, 16); R1(h, a, b, c, d, e, f, g, 17);
        R1(g, h, a, b, c, d, e, f, 18); R1(f, g, h, a, b, c, d, e, 19);
        R1(e, f, g, h, a, b, c, d, 20); R1(d, e, f, g, h, a, b, c, 21);
        R1(c, d, e, f, g, h, a, b, 22); R1(b, c, d, e, f, g, h, a, 23);
        R1(a, b, c, d, e, f, g, h, 24); R1(h, a, b, c, d, e, f, g, 25);
        R1(g, h, a, b, c, d, e, f, 26); R1(f, g, h, a, b, c, d, e, 27);
        R1(e, f, g, h, a, b, c, d, 28); R1(d, e, f, g, h, a, b, c, 29);
        R1(c, d, e, f, g, h, a, b, 30); R1(b, c, d, e, f, g, h, a, 31);
        R1(a, b, c, d, e, f, g, h, 32); R1(h, a, b, c, d, e, f, g, 33);
        R1(g, h, a, b, c, d, e, f, 34); R1(f, g, h, a, b, c, d, e, 35);
        R1(e, f, g, h, a, b, c, d, 36); R1(d, e, f, g, h, a, b, c, 37);
        R1(c, d, e, f, g, h, a, b, 38); R1(b, c, d, e, f, g, h, a, 39);
        R1(a, b, c, d, e, f, g, h, 40); R1(h, a, b, c, d, e, f, g, 41);
        R1(g, h, a, b, c, d, e, f, 42); R1(f, g, h, a, b, c, d, e, 43);
        R1(e, f, g, h, a, b, c, d, 44); R1(d, e, f, g, h, a, b, c, 45);
        R1(c, d, e, f, g, h, a, b, 46); R1(b, c, d, e, f, g, h, a, 47);
        R1(a, b, c, d, e, f, g, h, 48); R1(h, a, b, c, d, e, f, g, 49);
        R1(g, h, a, b, c, d, e, f, 50); R1(f, g, h, a, b, c, d, e, 51);
        R1(e, f, g, h, a, b, c, d, 52); R1(d, e, f, g, h, a, b, c, 53);
        R1(c, d, e, f, g, h, a, b, 54); R1(b, c, d, e, f, g, h, a, 55);
        R1(a, b, c, d, e, f, g, h, 56); R1(h, a, b, c, d, e, f, g, 57);
        R1(g, h, a, b, c, d, e, f, 58); R1(f, g, h, a, b, c, d, e, 59);
        R1(e, f, g, h, a, b, c, d, 60); R1(d, e, f, g, h, a, b, c, 61);
        R1(c, d, e, f, g, h, a, b, 62); R1(b, c, d, e, f, g, h, a, 63);

        // Feed-forward of §6.2.2 step 4, once per block.
        state[0] += a; state[1] += b; state[2] += c; state[3] += d;
        state[4] += e; state[5] += f; state[6] += g; state[7] += h;
        data += 64;
    }
}

#undef R0
#undef R1
#undef RND
#undef W16

#ifdef ZEL_SHA256_HAVE_X86

// The message schedule depends on the message alone, not on the state: for
// eight blocks at a time it is computed in the eight lanes of AVX2
// registers, one block per lane, with K already added; the rounds then read
// it. Same values as the portable code, which does the rest of the blocks.
#define VROTR(x, n) _mm256_or_si256(_mm256_srli_epi32((x), (n)), _mm256_slli_epi32((x), 32 - (n)))

// groups counts sets of eight consecutive blocks. Lane j holds block j of the set, but the rounds
// run lanes 0 to 7 in turn, each starting from the state the previous block left. This gives the
// same digest as compressing the blocks one at a time.
__attribute__((target("avx2,bmi2"))) void sha256Blocks8Avx2(u32 state[8], const u8* data, size_t groups) {
    // WK holds 64 x 8 words and W holds 64 registers of 256 bits, each 2048 bytes on the stack.
    alignas(32) u32 WK[64][8];
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7,
                                          6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    // Indices are in 32-bit words; 16 words make 64 bytes, so lane j gathers from block j.
    const __m256i lanes = _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112);  // words between blocks
    while (groups--) {
        __m256i W[64];
        for (int t = 0; t < 16; ++t) {
            // Scale 4 turns the word indices into byte offsets; with the base advanced by t words,
            // lane j reads word t of block j.
            __m256i w = _mm256_i32gather_epi32(reinterpret_cast<const int*>(data) + t, lanes, 4);
            // Inside each 128-bit half, the shuffle reverses the bytes of every word, turning the
            // big-endian words into host order.
            W[t] = _mm256_shuffle_epi8(w, swap);
        }
        // The same recurrence as W16, but all 64 words are kept, so no ring indexing is needed.
        for (int t = 16; t < 64; ++t) {
            const __m256i w2 = W[t - 2], w15 = W[t - 15];
            const __m256i s1v = _mm256_xor_si256(_mm256_xor_si256(VROTR(w2, 17), VROTR(w2, 19)),
                                                 _mm256_srli_epi32(w2, 10));
            const __m256i s0v = _mm256_xor_si256(_mm256_xor_si256(VROTR(w15, 7), VROTR(w15, 18)),
                                                 _mm256_srli_epi32(w15, 3));
            W[t] = _mm256_add_epi32(_mm256_add_epi32(s1v, W[t - 7]), _mm256_add_epi32(s0v, W[t - 16]));
        }
        // Adding K here saves one addition per round in the scalar loop; WK[t][j] is W[t] +
        // K256[t] for block j.
        for (int t = 0; t < 64; ++t)
            _mm256_store_si256(reinterpret_cast<__m256i*>(WK[t]),
                               _mm256_add_epi32(W[t], _mm256_set1_epi32(static_cast<int>(K256[t]))));
        for (int j = 0; j < 8; ++j) {
            u32 a = state[0], b = state[1], c = state[2], d = state[3];
            u32 e = state[4], f = state[5], g = state[6], h = state[7];
            // Eight rounds per pass bring the renamed variables back to their own names, as in the
            // portable code.
            for (int t = 0; t < 64; t += 8) {
#define RK(a, b, c, d, e, f, g, h, i)                                \
    do {                                                             \
        u32 T1 = (h) + S1(e) + CH((e), (f), (g)) + WK[t + (i)][j];    \
        u32 T2 = S0(a) + MAJ((a), (b), (c));                         \
        (d) += T1;                                                   \
        (h) = T1 + T2;                                               \
    } while (0)
                RK(a, b, c, d, e, f, g, h, 0);
                RK(h, a, b, c, d, e, f, g, 1);
                RK(g, h, a, b, c, d, e, f, 2);
                RK(f, g, h, a, b, c, d, e, 3);
                RK(e, f, g, h, a, b, c, d, 4);
                RK(d, e, f, g, h, a, b, c, 5);
                RK(c, d, e, f, g, h, a, b, 6);
                RK(b, c, d, e, f, g, h, a, 7);
#undef RK
            }
            // Feed-forward for block j before the next lane's block starts from this state.
            state[0] += a; state[1] += b; state[2] += c; state[3] += d;
            state[4] += e; state[5] += f; state[6] += g; state[7] += h;
        }
        // Moves past the eight blocks just compressed.
        data += 8 * 64;
    }
}

#undef VROTR

#endif  // ZEL_SHA256_HAVE_X86


#ifdef ZEL_SHA256_HAVE_X86

// The same compression on the SHA extensions. The state lives in two
// registers as ABEF and CDGH; each sha256rnds2 does two rounds, so four
// message words (one register) feed two of them. sha256msg1/msg2 compute
// the schedule of §6.2.2 step 1 four words at a time.
#define HW_K(i) _mm_load_si128(reinterpret_cast<const __m128i*>(K256 + 4 * (i)))

// Rounds 4i .. 4i+3 with the message words in Wi.
#define HW_ROUNDS(i, Wi)                                 \
    MSG = _mm_add_epi32((Wi), HW_K(i));                  \
    STATE1 = _mm_sha256rnds2_epu32(STATE1, STATE0, MSG); \
    MSG = _mm_shuffle_epi32(MSG, 0x0E);                  \
    STATE0 = _mm_sha256rnds2_epu32(STATE0, STATE1, MSG)

// Rounds 4i .. 4i+3 that also finish the words of group i+1 (Wnext) from
// Wi and Wprev.
#define HW_ROUNDS_SCHED(i, Wi, Wprev, Wnext)             \
    MSG = _mm_add_epi32((Wi), HW_K(i));                  \
    STATE1 = _mm_sha256rnds2_epu32(STATE1, STATE0, MSG); \
    TMP = _mm_alignr_epi8((Wi), (Wprev), 4);             \
    Wnext = _mm_add_epi32((Wnext), TMP);                 \
    Wnext = _mm_sha256msg2_epu32((Wnext), (Wi));         \
    MSG = _mm_shuffle_epi32(MSG, 0x0E);                  \
    STATE0 = _mm_sha256rnds2_epu32(STATE0, STATE1, MSG)

__attribute__((target("sha,sse4.1"))) void sha256BlocksHw(u32 state[8], const u8* data,
                                                          size_t blocks) {
    // Each byte takes the one at the other end of its 32-bit word, so the big-endian words come
    // out in host order and the word order stays the same.
    const __m128i MASK = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i STATE0, STATE1, MSG, TMP, M0, M1, M2, M3;

    TMP = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));     // DCBA
    STATE1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));  // HGFE
    TMP = _mm_shuffle_epi32(TMP, 0xB1);                                     // CDAB
    STATE1 = _mm_shuffle_epi32(STATE1, 0x1B);                               // EFGH
    STATE0 = _mm_alignr_epi8(TMP, STATE1, 8);                               // ABEF
    STATE1 = _mm_blend_epi16(STATE1, TMP, 0xF0);                            // CDGH

    while (blocks--) {
        // Saved for the feed-forward additions after the 64 rounds.
        const __m128i ABEF_SAVE = STATE0;
        const __m128i CDGH_SAVE = STATE1;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);

        M0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), MASK);
        // sha256rnds2 reads only the low two words of MSG; shuffle 0x0E moves words 2 and 3 down
        // for the second pair of rounds.
        HW_ROUNDS(0, M0);
        M1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), MASK);
        HW_ROUNDS(1, M1);
        // sha256msg1 starts the words four groups ahead from two adjacent groups; the SCHED rounds
        // finish them with the W[t-7] terms and sha256msg2.
        M0 = _mm_sha256msg1_epu32(M0, M1);
        M2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), MASK);
        HW_ROUNDS(2, M2);
        M1 = _mm_sha256msg1_epu32(M1, M2);
        M3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), MASK);
        // Group 3 is the first that can finish a later group: M0 already holds the msg1 part of
        // words 16-19, completed here from M3 and M2.
        HW_ROUNDS_SCHED(3, M3, M2, M0);
        M2 = _mm_sha256msg1_epu32(M2, M3);
        HW_ROUNDS_SCHED(4, M0, M3, M1);
        M3 = _mm_sha256msg1_epu32(M3, M0);
        HW_ROUNDS_SCHED(5, M1, M0, M2);
        M0 = _mm_sha256msg1_epu32(M0, M1);
        HW_ROUNDS_SCHED(6, M2, M1, M3);
        M1 = _mm_sha256msg1_epu32(M1, M2);
        HW_ROUNDS_SCHED(7, M3, M2, M0);
        M2 = _mm_sha256msg1_epu32(M2, M3);
        HW_ROUNDS_SCHED(8, M0, M3, M1);
        M3 = _mm_sha256msg1_epu32(M3, M0);
        HW_ROUNDS_SCHED(9, M1, M0, M2);
        M0 = _mm_sha256msg1_epu32(M0, M1);
        HW_ROUNDS_SCHED(10, M2, M1, M3);
        M1 = _mm_sha256msg1_epu32(M1, M2);
        HW_ROUNDS_SCHED(11, M3, M2, M0);
        M2 = _mm_sha256msg1_epu32(M2, M3);
        HW_ROUNDS_SCHED(12, M0, M3, M1);
        M3 = _mm_sha256msg1_epu32(M3, M0);
        // No sha256msg1 follows from here on, because the words it would start lie beyond round
        // 63.
        HW_ROUNDS_SCHED(13, M1, M0, M2);
        HW_ROUNDS_SCHED(14, M2, M1, M3);
        // The last group finishes no further words, so it uses the plain rounds.
        HW_ROUNDS(15, M3);

        STATE0 = _mm_add_epi32(STATE0, ABEF_SAVE);
        STATE1 = _mm_add_epi32(STATE1, CDGH_SAVE);
        data += 64;
    }

    // Reverses the ABEF/CDGH layout so the stores write state in the order A to H.
    TMP = _mm_shuffle_epi32(STATE0, 0x1B);        // FEBA
    STATE1 = _mm_shuffle_epi32(STATE1, 0xB1);     // DCHG
    STATE0 = _mm_blend_epi16(TMP, STATE1, 0xF0);  // DCBA
    STATE1 = _mm_alignr_epi8(STATE1, TMP, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), STATE0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), STATE1);
}

#undef HW_ROUNDS_SCHED
#undef HW_ROUNDS
#undef HW_K

#endif  // ZEL_SHA256_HAVE_X86

// The SHA-extension path takes any block count. The AVX2 routine needs at least eight blocks and
// takes only whole multiples of eight, with the remainder going to the portable code; for example,
// 19 blocks run 16 through AVX2 and 3 through the portable code.
inline void sha256Blocks(u32 state[8], const u8* data, size_t blocks) {
#ifdef ZEL_SHA256_HAVE_X86
    const ZelShaPath path = zelShaPath();
    if (path == ZelShaPath::Extensions) {
        sha256BlocksHw(state, data, blocks);
        return;
    }
    if (blocks >= 8 && path == ZelShaPath::VectorSchedule) {
        sha256Blocks8Avx2(state, data, blocks / 8);
        // Skips the 512-byte groups already compressed.
        data += (blocks / 8) * 8 * 64;
        blocks %= 8;
    }
#endif
    sha256BlocksPortable(state, data, blocks);
}

}  // namespace

void sha256Init(SHA256Context& ctx) {
    // FIPS 180-4 §5.3.3.
    static const u32 H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                              0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    ctx.total[0] = 0;
    ctx.total[1] = 0;
    std::memcpy(ctx.state, H0, sizeof H0);
    // The buffer starts empty; total 0 means no bytes are pending in it.
    std::memset(ctx.buffer, 0, sizeof ctx.buffer);
}

void sha256Update(SHA256Context& ctx, const u8* data, u32 length) {
    if (length == 0) return;
    // total[0] counts bytes mod 2^32; since 2^32 is a multiple of 64, its low six bits are the
    // bytes waiting in the buffer.
    u32 left = ctx.total[0] & 0x3F;
    u32 fill = 64 - left;

    ctx.total[0] += length;
    // An unsigned sum smaller than the addend means total[0] wrapped, so the high word takes the
    // carry.
    if (ctx.total[0] < length) ctx.total[1]++;

    // With 60 bytes buffered and length 10, fill is 4: those bytes complete the block, which is
    // compressed, and 6 bytes remain for the final copy. When length is below fill, the bytes just
    // join the buffer.
    if (left && length >= fill) {
        std::memcpy(ctx.buffer + left, data, fill);
        sha256Blocks(ctx.state, ctx.buffer, 1);
        data += fill;
        length -= fill;
        left = 0;
    }
    // Whole blocks are compressed straight from the caller's data, without copying.
    if (length >= 64) {
        u32 whole = length / 64;
        sha256Blocks(ctx.state, data, whole);
        data += static_cast<size_t>(whole) * 64;
        length -= whole * 64;
    }
    // left is still nonzero here only when the input was too short to complete the buffered block.
    if (length) std::memcpy(ctx.buffer + left, data, length);
}

void sha256Finish(SHA256Context& ctx, u8 out[32]) {
    // FIPS 180-4 §5.1.1: 0x80, zeros up to 56 mod 64, 64-bit bit length.
    const u32 high = (ctx.total[0] >> 29) | (ctx.total[1] << 3);
    const u32 low = ctx.total[0] << 3;
    u8 lengthField[8];
    storeBE32(lengthField, high);
    storeBE32(lengthField + 4, low);

    const u32 last = ctx.total[0] & 0x3F;
    // Pads so the length field ends a block: last 55 needs 1 byte, last 56 needs 64 (a whole extra
    // block), and last 0 needs 56. padn is never more than the 64 bytes of kPadding.
    const u32 padn = (last < 56) ? (56 - last) : (120 - last);
    sha256Update(ctx, kPadding, padn);
    // These 8 bytes land at buffer offsets 56-63 and complete the final block, so every byte
    // reaches the compression.
    sha256Update(ctx, lengthField, 8);

    // ctx is left padded, so hashing another message with it needs sha256Init first.
    for (int i = 0; i < 8; ++i) storeBE32(out + 4 * i, ctx.state[i]);
}

// One-shot hash of a single buffer on a fresh stack context.
void sha256(const u8* data, u32 length, u8 out[32]) {
    SHA256Context ctx;
    sha256Init(ctx);
    sha256Update(ctx, data, length);
    sha256Finish(ctx, out);
}
