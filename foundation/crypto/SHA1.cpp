/*
 * Computes SHA-1 digests incrementally. SHA1Context::input gathers bytes into 64-byte blocks and
 * passes whole blocks to sha1Blocks, which runs either the portable compression or the x86
 * SHA-extension one; both update H in place. padMessage sends the padding and bit length through
 * the same block function, and result runs it once, so the order is reset, any number of input
 * calls, then result. The computed and corrupted flags stop input once the digest exists or the
 * length would overflow.
 */
#include "foundation/crypto/SHA1.h"

#include "foundation/crypto/ZelShaDispatch.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Only x86 builds compile sha1BlocksHw; on other targets sha1Blocks always takes the portable
// path.
#define ZEL_SHA1_HAVE_X86 1
#include <immintrin.h>
#endif

namespace {

// Called here only with n of 1, 5 and 30, so neither shift count reaches 32.
inline u32 rotl(u32 x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// FIPS 180-4 §4.1.1 functions: Ch, Parity and Maj, written with fewer
// operations than the standard's forms (same values).
#define F_CH(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define F_PARITY(b, c, d) ((b) ^ (c) ^ (d))
#define F_MAJ(b, c, d) (((b) & (c)) | ((d) & ((b) | (c))))

// The message schedule kept as a 16-word ring (§6.1.3): W[t] for t >= 16.
#define W1(t) \
    (W[(t) & 15] = rotl(W[((t) - 3) & 15] ^ W[((t) - 8) & 15] ^ W[((t) - 14) & 15] ^ W[(t) & 15], 1))

// One round of §6.1.2 step 4 with the working variables renamed instead of
// shifted: e receives the new a, b becomes ROTL^30(b).
#define RND1(a, b, c, d, e, f, k, w)                  \
    do {                                              \
        (e) += rotl((a), 5) + f((b), (c), (d)) + (k) + (w); \
        (b) = rotl((b), 30);                          \
    } while (0)

// Five rounds starting at round t, the variables rotating through them.
#define FIVE(f, k, t, WORD)                          \
    RND1(a, b, c, d, e, f, k, WORD((t)));            \
    RND1(e, a, b, c, d, f, k, WORD((t) + 1));        \
    RND1(d, e, a, b, c, f, k, WORD((t) + 2));        \
    RND1(c, d, e, a, b, f, k, WORD((t) + 3));        \
    RND1(b, c, d, e, a, f, k, WORD((t) + 4))

// Rounds 0 to 15 read the loaded words directly; the ring recurrence W1 is needed only from round
// 16 on.
#define W0(t) W[(t)]

// FIPS 180-4 §6.1.2 for each 64-byte block.
void sha1BlocksPortable(u32 H[5], const u8* data, size_t blocks) {
    // The four round constants of FIPS 180-4 §4.2.1, each used for twenty consecutive rounds.
    const u32 K0 = 0x5A827999, K1 = 0x6ED9EBA1, K2 = 0x8F1BBCDC, K3 = 0xCA62C1D6;
    u32 W[16];
    while (blocks--) {
        // Words are loaded big-endian as §5.2.1 requires, so the result does not depend on the
        // host's byte order.
        for (int t = 0; t < 16; ++t) {
            W[t] = (static_cast<u32>(data[4 * t]) << 24) | (static_cast<u32>(data[4 * t + 1]) << 16) |
                   (static_cast<u32>(data[4 * t + 2]) << 8) | static_cast<u32>(data[4 * t + 3]);
        }
        u32 a = H[0], b = H[1], c = H[2], d = H[3], e = H[4];
        FIVE(F_CH, K0, 0, W0);
        FIVE(F_CH, K0, 5, W0);
        FIVE(F_CH, K0, 10, W0);
        // Round 15 is written out because FIVE with W1 would call W1(15), which overwrites W[15]
        // with a derived value instead of using the message word.
        RND1(a, b, c, d, e, F_CH, K0, W[15]);
        RND1(e, a, b, c, d, F_CH, K0, W1(16));
        RND1(d, e, a, b, c, F_CH, K0, W1(17));
        RND1(c, d, e, a, b, F_CH, K0, W1(18));
        RND1(b, c, d, e, a, F_CH, K0, W1(19));
        FIVE(F_PARITY, K1, 20, W1);
        FIVE(F_PARITY, K1, 25, W1);
        FIVE(F_PARITY, K1, 30, W1);
        FIVE(F_PARITY, K1, 35, W1);
        FIVE(F_MAJ, K2, 40, W1);
        FIVE(F_MAJ, K2, 45, W1);
        FIVE(F_MAJ, K2, 50, W1);
        FIVE(F_MAJ, K2, 55, W1);
        FIVE(F_PARITY, K3, 60, W1);
        FIVE(F_PARITY, K3, 65, W1);
        FIVE(F_PARITY, K3, 70, W1);
        FIVE(F_PARITY, K3, 75, W1);
        // Every five rounds the renamed roles return to their own names, so after 80 rounds a
        // pairs with H[0] through e with H[4].
        H[0] += a;
        H[1] += b;
        H[2] += c;
        H[3] += d;
        H[4] += e;
        data += 64;
    }
}

#undef W0
#undef FIVE
#undef RND1
#undef W1
#undef F_MAJ
#undef F_PARITY
#undef F_CH

#ifdef ZEL_SHA1_HAVE_X86

// The same compression on the SHA extensions: sha1rnds4 does four rounds,
// sha1nexte derives E for the next four, and sha1msg1/xor/sha1msg2 compute
// the message schedule four words at a time. Groups alternate E0 and E1.
#define HW1_FIRST(Ecur, Eoth, Wi, f)            \
    Ecur = _mm_sha1nexte_epu32(Ecur, Wi);       \
    Eoth = ABCD;                                \
    ABCD = _mm_sha1rnds4_epu32(ABCD, Ecur, f)

// Rounds of group i (i from 4 to 16): also advance the schedule.
#define HW1_FULL(Ecur, Eoth, Wi, Wn1, Wn2, Wn3, f) \
    Ecur = _mm_sha1nexte_epu32(Ecur, Wi);          \
    Eoth = ABCD;                                   \
    Wn1 = _mm_sha1msg2_epu32(Wn1, Wi);             \
    ABCD = _mm_sha1rnds4_epu32(ABCD, Ecur, f);     \
    Wn3 = _mm_sha1msg1_epu32(Wn3, Wi);             \
    Wn2 = _mm_xor_si128(Wn2, Wi)

__attribute__((target("sha,sse4.1"))) void sha1BlocksHw(u32 H[5], const u8* data, size_t blocks) {
    // Byte i of the result takes input byte 15 - i, which turns the four big-endian words into
    // host order and puts word 0 in the top lane, where the SHA instructions expect it.
    const __m128i MASK = _mm_set_epi64x(0x0001020304050607ULL, 0x08090a0b0c0d0e0fULL);
    __m128i ABCD = _mm_loadu_si128(reinterpret_cast<const __m128i*>(H));
    // set_epi32 lists lanes from high to low, so H[4] sits in lane 3, where sha1nexte and
    // sha1rnds4 read E; the final extract reads the same lane.
    __m128i E0 = _mm_set_epi32(static_cast<int>(H[4]), 0, 0, 0);
    __m128i E1, M0, M1, M2, M3;
    // Reversing the lanes puts A in lane 3; the same shuffle after the loop restores H's order
    // before storing.
    ABCD = _mm_shuffle_epi32(ABCD, 0x1B);

    while (blocks--) {
        // Kept for the feed-forward addition after the 80 rounds.
        const __m128i ABCD_SAVE = ABCD;
        const __m128i E0_SAVE = E0;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);

        // Rounds 0-3
        M0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), MASK);
        // The first group adds E to its message words directly; later groups use sha1nexte, which
        // also rotates the previous A by 30.
        E0 = _mm_add_epi32(E0, M0);
        E1 = ABCD;
        ABCD = _mm_sha1rnds4_epu32(ABCD, E0, 0);
        // Rounds 4-7
        M1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), MASK);
        HW1_FIRST(E1, E0, M1, 0);
        M0 = _mm_sha1msg1_epu32(M0, M1);
        // Rounds 8-11
        M2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), MASK);
        HW1_FIRST(E0, E1, M2, 0);
        M1 = _mm_sha1msg1_epu32(M1, M2);
        M0 = _mm_xor_si128(M0, M2);
        // Rounds 12-15
        M3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), MASK);
        // From here each group also advances the schedule: sha1msg2 finishes the next words, while
        // sha1msg1 and the xor start later ones.
        HW1_FULL(E1, E0, M3, M0, M1, M2, 0);
        // Rounds 16-67
        HW1_FULL(E0, E1, M0, M1, M2, M3, 0);
        HW1_FULL(E1, E0, M1, M2, M3, M0, 1);
        HW1_FULL(E0, E1, M2, M3, M0, M1, 1);
        HW1_FULL(E1, E0, M3, M0, M1, M2, 1);
        HW1_FULL(E0, E1, M0, M1, M2, M3, 1);
        HW1_FULL(E1, E0, M1, M2, M3, M0, 1);
        HW1_FULL(E0, E1, M2, M3, M0, M1, 2);
        HW1_FULL(E1, E0, M3, M0, M1, M2, 2);
        HW1_FULL(E0, E1, M0, M1, M2, M3, 2);
        HW1_FULL(E1, E0, M1, M2, M3, M0, 2);
        HW1_FULL(E0, E1, M2, M3, M0, M1, 2);
        HW1_FULL(E1, E0, M3, M0, M1, M2, 3);
        HW1_FULL(E0, E1, M0, M1, M2, M3, 3);
        // Rounds 68-71
        E1 = _mm_sha1nexte_epu32(E1, M1);
        E0 = ABCD;
        M2 = _mm_sha1msg2_epu32(M2, M1);
        ABCD = _mm_sha1rnds4_epu32(ABCD, E1, 3);
        M3 = _mm_xor_si128(M3, M1);
        // Rounds 72-75
        E0 = _mm_sha1nexte_epu32(E0, M2);
        E1 = ABCD;
        M3 = _mm_sha1msg2_epu32(M3, M2);
        ABCD = _mm_sha1rnds4_epu32(ABCD, E0, 3);
        // Rounds 76-79
        HW1_FIRST(E1, E0, M3, 3);

        // E0 holds the A from before rounds 76-79, set by the last HW1_FIRST; sha1nexte rotates it
        // by 30 to get the final e and adds the saved E in lane 3, giving the new H[4].
        E0 = _mm_sha1nexte_epu32(E0, E0_SAVE);
        ABCD = _mm_add_epi32(ABCD, ABCD_SAVE);
        data += 64;
    }

    ABCD = _mm_shuffle_epi32(ABCD, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(H), ABCD);
    H[4] = static_cast<u32>(_mm_extract_epi32(E0, 3));
}

#undef HW1_FULL
#undef HW1_FIRST

#endif  // ZEL_SHA1_HAVE_X86

inline void sha1Blocks(u32 H[5], const u8* data, size_t blocks) {
#ifdef ZEL_SHA1_HAVE_X86
    // SHA-1 has no vector schedule: every other path is the portable code.
    if (zelShaPath() == ZelShaPath::Extensions) {
        sha1BlocksHw(H, data, blocks);
        return;
    }
#endif
    sha1BlocksPortable(H, data, blocks);
}

}  // namespace

void SHA1Context::reset() {
    lengthLow = 0;
    lengthHigh = 0;
    messageBlockIndex = 0;
    std::memset(messageBlock, 0, sizeof messageBlock);
    H[0] = 0x67452301;
    H[1] = 0xEFCDAB89;
    H[2] = 0x98BADCFE;
    H[3] = 0x10325476;
    H[4] = 0xC3D2E1F0;
    // Clearing both flags lets one context hash a new message after result.
    computed = 0;
    corrupted = 0;
}

void SHA1Context::input(const u8* data, u32 length) {
    // Returns before the flag checks, so an empty input never marks a finished context corrupted.
    if (length == 0) return;
    if (computed || corrupted) {
        corrupted = 1;
        return;
    }
    // Bit length must stay below 2^64 (FIPS 180-4 §5.1.1).
    const unsigned long long bits = static_cast<unsigned long long>(length) * 8u;
    const unsigned long long oldLength =
        (static_cast<unsigned long long>(lengthHigh) << 32) | lengthLow;
    const unsigned long long newLength = oldLength + bits;
    // A sum below the old length means it wrapped past 2^64 - 1; the stored length stays
    // unchanged.
    if (newLength < oldLength) {
        corrupted = 1;
        return;
    }
    lengthLow = static_cast<u32>(newLength);
    lengthHigh = static_cast<u32>(newLength >> 32);

    // Tops up a partly filled block first: with 60 bytes pending and length 10, 4 bytes complete
    // and compress the block, and the other 6 go to the start of messageBlock below.
    if (messageBlockIndex > 0) {
        u32 take = 64 - static_cast<u32>(messageBlockIndex);
        if (take > length) take = length;
        std::memcpy(messageBlock + messageBlockIndex, data, take);
        messageBlockIndex += static_cast<int>(take);
        data += take;
        length -= take;
        if (messageBlockIndex < 64) return;
        sha1Blocks(H, messageBlock, 1);
        messageBlockIndex = 0;
    }
    // Whole blocks are compressed straight from the caller's buffer, without copying.
    if (length >= 64) {
        const u32 whole = length / 64;
        sha1Blocks(H, data, whole);
        data += static_cast<size_t>(whole) * 64;
        length -= whole * 64;
    }
    // At most 63 bytes remain here, so the block is never full when input returns.
    if (length) {
        std::memcpy(messageBlock, data, length);
        messageBlockIndex = static_cast<int>(length);
    }
}

void SHA1Context::padMessage() {
    // FIPS 180-4 §5.1.1: 0x80, zeros up to 56 bytes of a block (a further
    // block when 56 or more bytes are pending), then the 64-bit bit length.
    messageBlock[messageBlockIndex++] = 0x80;
    // With 55 bytes pending, the 0x80 makes the index 56 and the length fits in the same block;
    // with 56 pending the index becomes 57, so a second block is needed.
    if (messageBlockIndex > 56) {
        std::memset(messageBlock + messageBlockIndex, 0, 64 - static_cast<size_t>(messageBlockIndex));
        sha1Blocks(H, messageBlock, 1);
        messageBlockIndex = 0;
    }
    std::memset(messageBlock + messageBlockIndex, 0, 56 - static_cast<size_t>(messageBlockIndex));
    // High word first, because the length field is big-endian.
    const u32 words[2] = {lengthHigh, lengthLow};
    for (int w = 0; w < 2; ++w) {
        for (int i = 0; i < 4; ++i) messageBlock[56 + 4 * w + i] = static_cast<u8>(words[w] >> (24 - 8 * i));
    }
    sha1Blocks(H, messageBlock, 1);
    messageBlockIndex = 0;
}

// Once computed is set, any later non-empty input marks the context corrupted, so result returns
// false until reset.
bool SHA1Context::result() {
    if (corrupted) return false;
    if (!computed) {
        padMessage();
        computed = 1;
    }
    return true;
}
