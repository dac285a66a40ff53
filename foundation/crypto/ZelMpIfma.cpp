// Modular exponentiation on AVX-512 IFMA: vpmadd52luq / vpmadd52huq
// multiply 52-bit digits held in 64-bit lanes and add the low or high 52
// bits of the 104-bit product to an accumulator. Numbers are in radix 2^52,
// multiplied by almost Montgomery multiplication (Gueron and Krasnov,
// "Accelerating big integer arithmetic using Intel IFMA extensions", ARITH
// 2016). The two halves of an RSA CRT private operation (RFC 8017 §5.1.2
// step 2b) run interleaved step by step, so that each one's latency hides
// behind the other's work, with a fixed 5-bit window; the public operation
// uses the same multiplication for one modulus.
//
// Constant time for the private halves: the CRT exponents are secret, and
// the PKCS#12 signer signs hashes chosen by others, so nothing there
// branches on or indexes memory by the exponents, the bases or the digits
// of the primes. Window bits are read at public positions, the table entry
// is taken by a masked scan over all 32 entries, carries ripple through
// mask arithmetic, and the final subtraction keeps one of two values by a
// mask. (The base reduced modulo each prime and R^2 mod p are prepared by
// the common division code, as before.)
//
// Only this file is compiled with -mavx512f -mavx512ifma, and it is entered
// only through modExpPair and modExp after the CPU check. It includes no
// header with inline functions that other files share, so the linker can
// never pick an AVX-512 copy of common code.
#include "foundation/crypto/ZelMpIfma.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)

// GCC 12's AVX-512 headers fill don't-care operands from a variable that
// is deliberately left undefined, which -Wuninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <string.h>

namespace zelmp {

namespace {

typedef uint64_t u64;

const u64 MASK52 = ((u64)1 << 52) - 1;
const int WINDOW = 5;
const int TABLE = 1 << WINDOW;
// Widest operand here: 4158 bits, in 64-bit limbs.
const int LIMBS = 65;

// n 64-bit limbs to `lanes` digits of 52 bits (zero above the value).
void toRadix52(u64* d, int lanes, const limb* a, int n) {
    for (int j = 0; j < lanes; ++j) {
        const int bit = 52 * j, w = bit / 64, s = bit % 64;
        u64 v = w < n ? a[w] >> s : 0;
        if (s > 12 && w + 1 < n) v |= a[w + 1] << (64 - s);
        d[j] = v & MASK52;
    }
}

// `lanes` digits below 2^52 to n 64-bit limbs (the value must fit).
void fromRadix52(limb* a, int n, const u64* d, int lanes) {
    for (int i = 0; i < n; ++i) a[i] = 0;
    for (int j = 0; j < lanes; ++j) {
        const int bit = 52 * j, w = bit / 64, s = bit % 64;
        if (w < n) a[w] |= d[j] << s;
        if (s > 12 && w + 1 < n) a[w + 1] |= d[j] >> (64 - s);
    }
}

// Bits [pos, pos + w) of e (w <= WINDOW; pos public).
u64 windowAt(const limb* e, int pos, int w) {
    const int i = pos / 64, s = pos % 64;
    u64 v = e[i] >> s;
    if (s + w > 64) v |= e[i + 1] << (64 - s);
    return v & (((u64)1 << w) - 1);
}

int bitLength(const limb* a, int n) {
    n = significantLimbs(a, n);
    return n == 0 ? 0 : 64 * n - __builtin_clzll(a[n - 1]);
}

// Non-zero when a has a bit at or above position `bits`, read without a
// branch on the value.
u64 bitsFrom(const limb* a, int n, int bits) {
    u64 any = 0;
    for (int i = 0; i < n; ++i) {
        const int below = bits - 64 * i;  // bits of a[i] that are allowed
        const u64 allowed = below <= 0 ? 0 : below >= 64 ? ~(u64)0 : ((u64)1 << below) - 1;
        any |= a[i] & ~allowed;
    }
    return any;
}

// r = a - m when a >= m, else a (n limbs), chosen by a mask.
void subtractIfAtLeast(limb* r, const limb* a, const limb* m, int n) {
    limb diff[LIMBS];
    limb borrow = 0;
    for (int i = 0; i < n; ++i) {
        const unsigned __int128 d = (unsigned __int128)a[i] - m[i] - borrow;
        diff[i] = (limb)d;
        borrow = (limb)(d >> 64) & 1;
    }
    const limb keepA = (limb)0 - borrow;
    for (int i = 0; i < n; ++i) r[i] = (a[i] & keepA) | (diff[i] & ~keepA);
}

// Almost Montgomery arithmetic for H moduli at once (H = 2: the two CRT
// halves, interleaved step by step), L digits of 52 bits (R = 2^(52 L) > 4 m),
// NZ registers of 8 lanes per number.
template <int L, int H>
struct Amm {
    static const int NZ = (L + 7) / 8;
    static const int LANES = 8 * NZ;
    typedef u64 Num[LANES];

    alignas(64) Num m[H];
    u64 k0[H];  // -m^-1 mod 2^52

    // x / 2^52: the digits move down one place (digit 0, kept in a scalar
    // register by mul, is dropped).
    static inline void shiftDown(__m512i* x) {
        for (int z = 0; z < NZ - 1; ++z) x[z] = _mm512_alignr_epi64(x[z + 1], x[z], 1);
        x[NZ - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), x[NZ - 1], 1);
    }

    static inline u64 lane0(__m512i x) { return (u64)_mm_cvtsi128_si64(_mm512_castsi512_si128(x)); }

    // Digits of up to 64 bits to digits below 2^52. One pass leaves digits
    // below 2^53; the carries of at most 1 that remain ripple through
    // digits equal to 2^52 - 1, found at once by adding the bit masks
    // (generate << 1) + propagate, as in a carry-lookahead adder.
    static inline void normalize(__m512i* x) {
        const __m512i mask = _mm512_set1_epi64((long long)MASK52);
        __m512i c[NZ];
        for (int z = 0; z < NZ; ++z) {
            c[z] = _mm512_srli_epi64(x[z], 52);
            x[z] = _mm512_and_si512(x[z], mask);
        }
        x[0] = _mm512_add_epi64(x[0], _mm512_alignr_epi64(c[0], _mm512_setzero_si512(), 7));
        for (int z = 1; z < NZ; ++z) x[z] = _mm512_add_epi64(x[z], _mm512_alignr_epi64(c[z], c[z - 1], 7));
        // 8 NZ <= 80 lanes: two words of mask bits.
        u64 generate[2] = {0, 0}, propagate[2] = {0, 0};
        for (int z = 0; z < NZ; ++z) {
            generate[z / 8] |= (u64)_mm512_cmpgt_epu64_mask(x[z], mask) << (8 * (z % 8));
            propagate[z / 8] |= (u64)_mm512_cmpeq_epu64_mask(x[z], mask) << (8 * (z % 8));
        }
        u64 carryIn[2];
        const u64 g0 = generate[0] << 1, g1 = (generate[1] << 1) | (generate[0] >> 63);
        const u64 s0 = g0 + propagate[0];
        const u64 s1 = g1 + propagate[1] + (s0 < g0);
        carryIn[0] = s0 ^ propagate[0];
        carryIn[1] = s1 ^ propagate[1];
        for (int z = 0; z < NZ; ++z) {
            // +1 modulo 2^52 is -(2^52 - 1) before the mask.
            const __mmask8 k = (__mmask8)(carryIn[z / 8] >> (8 * (z % 8)));
            x[z] = _mm512_and_si512(_mm512_mask_sub_epi64(x[z], k, x[z], mask), mask);
        }
    }

    // r[h] = a[h] b[h] / R mod m[h] for every h, below 2 m[h] when a[h],
    // b[h] < 2 m[h]. r may alias a or b.
    //
    // Digit 0 of the accumulator lives in a scalar register (d0): y, the
    // multiple of m that clears it, comes from 64-bit multiplications
    // there, while the vectors add the low and high halves of the other
    // digits' products. Digit 0 of the vectors is never read; after each
    // step's shift, the new digit 0 is taken from the vector into d0 again.
    inline void mul(Num* r, const Num* a, const Num* b) const {
        __m512i x[H][NZ], op[H][NZ], mv[H][NZ];
        u64 a0[H], m0[H], d0[H];
        for (int h = 0; h < H; ++h) {
            for (int z = 0; z < NZ; ++z) {
                x[h][z] = _mm512_setzero_si512();
                op[h][z] = _mm512_loadu_si512(a[h] + 8 * z);
                mv[h][z] = _mm512_loadu_si512(m[h] + 8 * z);
            }
            a0[h] = a[h][0];
            m0[h] = m[h][0];
            d0[h] = 0;
        }
        for (int i = 0; i < L; ++i) {
            __m512i bi[H], yv[H];
            for (int h = 0; h < H; ++h) {
                // Digit 0: d0 + a0 bi + m0 y is a multiple of 2^52 for
                // y = (d0 + a0 bi) k0 mod 2^52; what is above moves down.
                unsigned __int128 t = (unsigned __int128)a0[h] * b[h][i] + d0[h];
                const u64 y = ((u64)t * k0[h]) & MASK52;
                t += (unsigned __int128)m0[h] * y;
                d0[h] = (u64)(t >> 52);
                bi[h] = _mm512_set1_epi64((long long)b[h][i]);
                yv[h] = _mm512_set1_epi64((long long)y);
            }
            for (int z = 0; z < NZ; ++z)
                for (int h = 0; h < H; ++h) x[h][z] = _mm512_madd52lo_epu64(x[h][z], op[h][z], bi[h]);
            for (int z = 0; z < NZ; ++z)
                for (int h = 0; h < H; ++h) x[h][z] = _mm512_madd52lo_epu64(x[h][z], mv[h][z], yv[h]);
            for (int h = 0; h < H; ++h) {
                shiftDown(x[h]);
                d0[h] += lane0(x[h][0]);
            }
            // The high halves weigh 2^52 more than the low ones: after the
            // shift they belong to the same digit index (those of digit 0
            // are already in d0).
            for (int z = 0; z < NZ; ++z)
                for (int h = 0; h < H; ++h) x[h][z] = _mm512_madd52hi_epu64(x[h][z], op[h][z], bi[h]);
            for (int z = 0; z < NZ; ++z)
                for (int h = 0; h < H; ++h) x[h][z] = _mm512_madd52hi_epu64(x[h][z], mv[h][z], yv[h]);
        }
        for (int h = 0; h < H; ++h) {
            x[h][0] = _mm512_mask_set1_epi64(x[h][0], 1, (long long)d0[h]);
            normalize(x[h]);
            for (int z = 0; z < NZ; ++z) _mm512_storeu_si512(r[h] + 8 * z, x[h][z]);
        }
    }

    // out = table[index][h]. Every entry is loaded whole and kept or
    // cleared by an AND mask: a masked load might skip the memory of the
    // entries not taken, and the cache would then tell which one was. The
    // empty asm hides the mask's value from the compiler, so that it cannot
    // turn the AND back into such a load.
    static inline void select(u64* out, const Num (*table)[H], int entries, int h, u64 index) {
        const __m512i want = _mm512_set1_epi64((long long)index);
        __m512i v[NZ];
        for (int z = 0; z < NZ; ++z) v[z] = _mm512_setzero_si512();
        for (int t = 0; t < entries; ++t) {
            __m512i keep = _mm512_maskz_set1_epi64(_mm512_cmpeq_epu64_mask(want, _mm512_set1_epi64(t)), -1);
            __asm__("" : "+v"(keep));
            for (int z = 0; z < NZ; ++z)
                v[z] = _mm512_or_si512(v[z], _mm512_and_si512(keep, _mm512_loadu_si512(table[t][h] + 8 * z)));
        }
        for (int z = 0; z < NZ; ++z) _mm512_storeu_si512(out + 8 * z, v[z]);
    }
};

// The working state of H exponentiations; wiped as a whole.
template <int L, int H>
struct ExpState {
    typedef Amm<L, H> A;
    A ctx;
    alignas(64) typename A::Num table[TABLE][H];
    alignas(64) typename A::Num acc[H], pick[H], rr[H], one[H];
    limb e[H][LIMBS + 1];
    limb tmp[2 * LIMBS + 2];
};

// r[h] = b[h]^e[h] mod m[h] for h < H, with w-bit windows over expBits
// bits. A secret exponent (skipZero false) costs the same sequence of
// steps whatever its bits; a public one skips the multiplication by 1 of a
// zero window.
template <int L, int H>
void expWindows(ExpState<L, H>& s, limb* const* r, const limb* const* b, const limb* const* e, int eLimbs,
                const limb* const* m, int n, int expBits, int w, bool skipZero) {
    typedef Amm<L, H> A;
    const int lanes = A::LANES;
    for (int h = 0; h < H; ++h) {
        toRadix52(s.ctx.m[h], lanes, m[h], n);
        s.ctx.k0[h] = negInverse(m[h][0]) & MASK52;
        // R^2 mod m, R = 2^(52 L), the factor that takes a value into
        // Montgomery form: R mod m, squared, reduced.
        // (The modulus's width is public; the callers' n may count zero
        // limbs above it.)
        const int mn = significantLimbs(m[h], n);
        limb red[LIMBS] = {};
        const int rLimbs = 52 * L / 64 + 1;
        for (int i = 0; i < rLimbs; ++i) s.tmp[i] = 0;
        s.tmp[52 * L / 64] = (limb)1 << (52 * L % 64);
        modReduce(red, s.tmp, rLimbs, m[h], mn);
        multiply(s.tmp, red, mn, red, mn);
        modReduce(red, s.tmp, 2 * mn, m[h], mn);
        toRadix52(s.rr[h], lanes, red, n);
        modReduce(red, b[h], n, m[h], n);
        toRadix52(s.pick[h], lanes, red, n);
        explicit_bzero(red, sizeof red);
        // The exponent has no bit at or above expBits (checked by the
        // caller), so its first n limbs are all of it.
        for (int i = 0; i <= LIMBS; ++i) s.e[h][i] = i < n && i < eLimbs ? e[h][i] : 0;
        for (int j = 0; j < lanes; ++j) s.one[h][j] = j == 0;
    }

    // table[i] = b^i R mod m (below 2 m).
    const int entries = 1 << w;
    s.ctx.mul(s.table[0], s.rr, s.one);
    s.ctx.mul(s.table[1], s.pick, s.rr);
    for (int i = 2; i < entries; ++i) s.ctx.mul(s.table[i], s.table[i - 1], s.table[1]);

    // Windows from the top; the first one takes what is left over.
    int pos = expBits - (expBits % w == 0 ? w : expBits % w);
    for (int h = 0; h < H; ++h) A::select(s.acc[h], s.table, entries, h, windowAt(s.e[h], pos, expBits - pos));
    while (pos > 0) {
        pos -= w;
        for (int k = 0; k < w; ++k) s.ctx.mul(s.acc, s.acc, s.acc);
        u64 any = 0;
        for (int h = 0; h < H; ++h) {
            const u64 index = windowAt(s.e[h], pos, w);
            any |= index;
            A::select(s.pick[h], s.table, entries, h, index);
        }
        if (!skipZero || any != 0) s.ctx.mul(s.acc, s.acc, s.pick);
    }
    // Out of Montgomery form: acc / R is at most m (equal only for 0).
    s.ctx.mul(s.acc, s.acc, s.one);
    for (int h = 0; h < H; ++h) {
        fromRadix52(s.tmp, n, s.acc[h], lanes);
        subtractIfAtLeast(r[h], s.tmp, m[h], n);
    }
}

template <int L, int H>
void runExp(limb* const* r, const limb* const* b, const limb* const* e, int eLimbs, const limb* const* m, int n,
            int expBits, int w, bool skipZero) {
    ExpState<L, H> s;
    expWindows<L, H>(s, r, b, e, eLimbs, m, n, expBits, w, skipZero);
    explicit_bzero(&s, sizeof s);
}

}  // namespace

bool ifmaModExpPair(limb* rA, const limb* bA, const limb* eA, const limb* mA, limb* rB, const limb* bB,
                    const limb* eB, const limb* mB, int n, int eLimbs) {
    if (n <= 0 || n > MAX_LIMBS || (mA[0] & mB[0] & 1) == 0) return false;
    // Both halves run the same sequence of steps: as many windows as the
    // wider prime has bits, whatever the exponents' own lengths.
    const int bitsA = bitLength(mA, n), bitsB = bitLength(mB, n);
    const int bits = bitsA > bitsB ? bitsA : bitsB;
    if (bits == 0 || (bitsFrom(eA, eLimbs, bits) | bitsFrom(eB, eLimbs, bits)) != 0) return false;
    limb* const r[2] = {rA, rB};
    const limb* const b[2] = {bA, bB};
    const limb* const e[2] = {eA, eB};
    const limb* const m[2] = {mA, mB};
    // R = 2^(52 L) must exceed 4 m: L digits hold the prime and two bits.
    if (bits + 2 <= 52 * 10) runExp<10, 2>(r, b, e, eLimbs, m, n, bits, WINDOW, false);
    else if (bits + 2 <= 52 * 20) runExp<20, 2>(r, b, e, eLimbs, m, n, bits, WINDOW, false);
    else if (bits + 2 <= 52 * 30) runExp<30, 2>(r, b, e, eLimbs, m, n, bits, WINDOW, false);
    else if (bits + 2 <= 52 * 40) runExp<40, 2>(r, b, e, eLimbs, m, n, bits, WINDOW, false);
    else return false;
    return true;
}

bool ifmaModExpPublic(limb* r, const limb* b, const limb* e, int eLimbs, const limb* m, int n) {
    if (n <= 0 || n > MAX_LIMBS || (m[0] & 1) == 0) return false;
    const int bits = bitLength(m, n);
    int expBits = bitLength(e, eLimbs);
    if (bits < 1024 || expBits == 0 || expBits > 64 * n) return false;
    // A short exponent such as 65537 goes bit by bit; a long one by 5 bits.
    const int w = expBits <= 24 ? 1 : WINDOW;
    limb* const rs[1] = {r};
    const limb* const bs[1] = {b};
    const limb* const es[1] = {e};
    const limb* const ms[1] = {m};
    if (bits + 2 <= 52 * 20) runExp<20, 1>(rs, bs, es, eLimbs, ms, n, expBits, w, true);
    else if (bits + 2 <= 52 * 40) runExp<40, 1>(rs, bs, es, eLimbs, ms, n, expBits, w, true);
    else if (bits + 2 <= 52 * 60) runExp<60, 1>(rs, bs, es, eLimbs, ms, n, expBits, w, true);
    else if (bits + 2 <= 52 * 80) runExp<80, 1>(rs, bs, es, eLimbs, ms, n, expBits, w, true);
    else return false;
    return true;
}

}  // namespace zelmp

#else

namespace zelmp {

bool ifmaModExpPair(limb*, const limb*, const limb*, const limb*, limb*, const limb*, const limb*, const limb*, int, int) {
    return false;
}

bool ifmaModExpPublic(limb*, const limb*, const limb*, int, const limb*, int) { return false; }

}  // namespace zelmp

#endif
