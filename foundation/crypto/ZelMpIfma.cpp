// Both halves of an RSA CRT private operation (RFC 8017 §5.1.2 step 2b) on
// AVX-512 IFMA: vpmadd52luq / vpmadd52huq multiply 52-bit digits held in
// 64-bit lanes and add the low or high 52 bits of the 104-bit product to an
// accumulator. Numbers are in radix 2^52, multiplied by almost Montgomery
// multiplication (Gueron and Krasnov, "Accelerating big integer arithmetic
// using Intel IFMA extensions", ARITH 2016), the two halves interleaved
// step by step so that each one's latency hides behind the other's work,
// with a fixed 5-bit window.
//
// Constant time: the CRT exponents are secret, and the PKCS#12 signer signs
// hashes chosen by others, so nothing here branches on or indexes memory by
// the exponents, the bases or the digits of the primes. Window bits are read
// at public positions, the table entry is taken by a masked scan over all 32
// entries, carries ripple through mask arithmetic, and the final
// subtraction keeps one of two values by a mask. (The base reduced modulo
// each prime and R^2 mod p are prepared by the common division code.)
//
// Only this file is compiled with -mavx512f -mavx512ifma, and it is entered
// only through modExpPair after the CPU check. It includes no header with
// inline functions that other files share, so the linker can never pick an
// AVX-512 copy of common code.
#include "foundation/crypto/ZelMpIfma.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512IFMA__)

// GCC 12's AVX-512 headers fill don't-care operands from a variable that
// is deliberately left undefined, which -Wuninitialized reports at every use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#include <string.h>

namespace zelmp {

namespace {

typedef uint64_t u64;

const u64 MASK52 = ((u64)1 << 52) - 1;
const int WINDOW = 5;
const int TABLE = 1 << WINDOW;
// Widest 64-bit limb count of an operand here: 2078 bits.
const int LIMBS = 33;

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

// Almost Montgomery arithmetic for two moduli at once, L digits of 52 bits
// (R = 2^(52 L) > 4 m), NZ registers of 8 lanes per number.
template <int L>
struct Pair {
    static const int NZ = (L + 7) / 8;
    static const int LANES = 8 * NZ;

    alignas(64) u64 m[2][LANES];
    u64 k0[2];  // -m^-1 mod 2^52

    // x / 2^52: the digits move down one place (digit 0, kept in a scalar
    // register by mul, is dropped).
    static inline void shiftDown(__m512i* x) {
        for (int z = 0; z < NZ - 1; ++z) x[z] = _mm512_alignr_epi64(x[z + 1], x[z], 1);
        x[NZ - 1] = _mm512_alignr_epi64(_mm512_setzero_si512(), x[NZ - 1], 1);
    }

    static inline u64 lane0(__m512i x) { return (u64)_mm_cvtsi128_si64(_mm512_castsi512_si128(x)); }

    // Digits of up to 60 bits to digits below 2^52. One pass leaves digits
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
        u64 generate = 0, propagate = 0;
        for (int z = 0; z < NZ; ++z) {
            generate |= (u64)_mm512_cmpgt_epu64_mask(x[z], mask) << (8 * z);
            propagate |= (u64)_mm512_cmpeq_epu64_mask(x[z], mask) << (8 * z);
        }
        const u64 carryIn = ((generate << 1) + propagate) ^ propagate;
        for (int z = 0; z < NZ; ++z) {
            // +1 modulo 2^52 is -(2^52 - 1) before the mask.
            x[z] = _mm512_mask_sub_epi64(x[z], (__mmask8)(carryIn >> (8 * z)), x[z], mask);
            x[z] = _mm512_and_si512(x[z], mask);
        }
    }

    // rH = aH bH / R mod mH for H = A, B, below 2 mH when aH, bH < 2 mH.
    // r may alias a or b.
    //
    // Digit 0 of the accumulator lives in a scalar register (d0): y, the
    // multiple of m that clears it, comes from 64-bit multiplications
    // there, while the vectors add the low and high halves of the other
    // digits' products. Digit 0 of the vectors is never read; after each
    // step's shift, the new digit 0 is taken from the vector into d0 again.
    inline void mul(u64* rA, u64* rB, const u64* aA, const u64* aB, const u64* bA, const u64* bB) const {
        __m512i xA[NZ], xB[NZ], opA[NZ], opB[NZ], mA[NZ], mB[NZ];
        for (int z = 0; z < NZ; ++z) {
            xA[z] = xB[z] = _mm512_setzero_si512();
            opA[z] = _mm512_loadu_si512(aA + 8 * z);
            opB[z] = _mm512_loadu_si512(aB + 8 * z);
            mA[z] = _mm512_loadu_si512(m[0] + 8 * z);
            mB[z] = _mm512_loadu_si512(m[1] + 8 * z);
        }
        const u64 a0A = aA[0], a0B = aB[0], m0A = m[0][0], m0B = m[1][0];
        u64 d0A = 0, d0B = 0;
        for (int i = 0; i < L; ++i) {
            // Digit 0: d0 + a0 bi + m0 y is a multiple of 2^52 for
            // y = (d0 + a0 bi) k0 mod 2^52; what is above moves down.
            unsigned __int128 tA = (unsigned __int128)a0A * bA[i] + d0A;
            unsigned __int128 tB = (unsigned __int128)a0B * bB[i] + d0B;
            const u64 yA = ((u64)tA * k0[0]) & MASK52;
            const u64 yB = ((u64)tB * k0[1]) & MASK52;
            tA += (unsigned __int128)m0A * yA;
            tB += (unsigned __int128)m0B * yB;
            d0A = (u64)(tA >> 52);
            d0B = (u64)(tB >> 52);

            const __m512i biA = _mm512_set1_epi64((long long)bA[i]);
            const __m512i biB = _mm512_set1_epi64((long long)bB[i]);
            const __m512i yvA = _mm512_set1_epi64((long long)yA);
            const __m512i yvB = _mm512_set1_epi64((long long)yB);
            for (int z = 0; z < NZ; ++z) {
                xA[z] = _mm512_madd52lo_epu64(xA[z], opA[z], biA);
                xB[z] = _mm512_madd52lo_epu64(xB[z], opB[z], biB);
            }
            for (int z = 0; z < NZ; ++z) {
                xA[z] = _mm512_madd52lo_epu64(xA[z], mA[z], yvA);
                xB[z] = _mm512_madd52lo_epu64(xB[z], mB[z], yvB);
            }
            shiftDown(xA);
            shiftDown(xB);
            d0A += lane0(xA[0]);
            d0B += lane0(xB[0]);
            // The high halves weigh 2^52 more than the low ones: after the
            // shift they belong to the same digit index (those of digit 0
            // are already in d0).
            for (int z = 0; z < NZ; ++z) {
                xA[z] = _mm512_madd52hi_epu64(xA[z], opA[z], biA);
                xB[z] = _mm512_madd52hi_epu64(xB[z], opB[z], biB);
            }
            for (int z = 0; z < NZ; ++z) {
                xA[z] = _mm512_madd52hi_epu64(xA[z], mA[z], yvA);
                xB[z] = _mm512_madd52hi_epu64(xB[z], mB[z], yvB);
            }
        }
        xA[0] = _mm512_mask_set1_epi64(xA[0], 1, (long long)d0A);
        xB[0] = _mm512_mask_set1_epi64(xB[0], 1, (long long)d0B);
        normalize(xA);
        normalize(xB);
        for (int z = 0; z < NZ; ++z) {
            _mm512_storeu_si512(rA + 8 * z, xA[z]);
            _mm512_storeu_si512(rB + 8 * z, xB[z]);
        }
    }

    // out = table[index] for each half, reading every entry.
    static inline void select(u64* out, const u64 (*table)[LANES], u64 index) {
        const __m512i want = _mm512_set1_epi64((long long)index);
        __m512i v[NZ];
        for (int z = 0; z < NZ; ++z) v[z] = _mm512_setzero_si512();
        for (int t = 0; t < TABLE; ++t) {
            const __mmask8 hit = _mm512_cmpeq_epu64_mask(want, _mm512_set1_epi64(t));
            for (int z = 0; z < NZ; ++z) v[z] = _mm512_mask_loadu_epi64(v[z], hit, table[t] + 8 * z);
        }
        for (int z = 0; z < NZ; ++z) _mm512_storeu_si512(out + 8 * z, v[z]);
    }
};

// The working state of one exponentiation pair; kept off the stack frame
// of the loop and wiped as a whole.
template <int L>
struct PairState {
    Pair<L> ctx;
    alignas(64) u64 table[2][TABLE][Pair<L>::LANES];
    alignas(64) u64 acc[2][Pair<L>::LANES];
    alignas(64) u64 pick[2][Pair<L>::LANES];
    alignas(64) u64 rr[2][Pair<L>::LANES];
    alignas(64) u64 one[Pair<L>::LANES];
    limb e[2][LIMBS + 1];
    limb tmp[2 * LIMBS + 2];
};

template <int L>
void expPair(PairState<L>& s, limb* const r[2], const limb* const b[2], const limb* const e[2],
             const limb* const m[2], int n, int expBits) {
    typedef Pair<L> P;
    const int lanes = P::LANES;
    for (int h = 0; h < 2; ++h) {
        toRadix52(s.ctx.m[h], lanes, m[h], n);
        s.ctx.k0[h] = negInverse(m[h][0]) & MASK52;
        // R^2 mod m, R = 2^(52 L): takes a value into Montgomery form.
        const int bigLimbs = 104 * L / 64 + 1;
        for (int i = 0; i < bigLimbs; ++i) s.tmp[i] = 0;
        s.tmp[104 * L / 64] = (limb)1 << (104 * L % 64);
        limb red[LIMBS];
        modReduce(red, s.tmp, bigLimbs, m[h], n);
        toRadix52(s.rr[h], lanes, red, n);
        modReduce(red, b[h], n, m[h], n);
        toRadix52(s.pick[h], lanes, red, n);
        explicit_bzero(red, sizeof red);
        // The exponent has no bit at or above the modulus width (checked by
        // the caller), so its first n limbs are all of it.
        for (int i = 0; i <= LIMBS; ++i) s.e[h][i] = i < n ? e[h][i] : 0;
    }
    for (int j = 0; j < lanes; ++j) s.one[j] = j == 0;

    // table[i] = b^i R mod m (below 2 m).
    s.ctx.mul(s.table[0][0], s.table[1][0], s.rr[0], s.rr[1], s.one, s.one);
    s.ctx.mul(s.table[0][1], s.table[1][1], s.pick[0], s.pick[1], s.rr[0], s.rr[1]);
    for (int i = 2; i < TABLE; ++i)
        s.ctx.mul(s.table[0][i], s.table[1][i], s.table[0][i - 1], s.table[1][i - 1], s.table[0][1], s.table[1][1]);

    // Windows from the top; the first one takes what is left over.
    int pos = expBits - (expBits % WINDOW == 0 ? WINDOW : expBits % WINDOW);
    for (int h = 0; h < 2; ++h) P::select(s.acc[h], s.table[h], windowAt(s.e[h], pos, expBits - pos));
    while (pos > 0) {
        pos -= WINDOW;
        for (int k = 0; k < WINDOW; ++k) s.ctx.mul(s.acc[0], s.acc[1], s.acc[0], s.acc[1], s.acc[0], s.acc[1]);
        for (int h = 0; h < 2; ++h) P::select(s.pick[h], s.table[h], windowAt(s.e[h], pos, WINDOW));
        s.ctx.mul(s.acc[0], s.acc[1], s.acc[0], s.acc[1], s.pick[0], s.pick[1]);
    }
    // Out of Montgomery form: acc / R is at most m (equal only for 0).
    s.ctx.mul(s.acc[0], s.acc[1], s.acc[0], s.acc[1], s.one, s.one);
    for (int h = 0; h < 2; ++h) {
        fromRadix52(s.tmp, n, s.acc[h], lanes);
        subtractIfAtLeast(r[h], s.tmp, m[h], n);
    }
}

template <int L>
void runPair(limb* const r[2], const limb* const b[2], const limb* const e[2], const limb* const m[2], int n,
             int expBits) {
    PairState<L> s;
    expPair<L>(s, r, b, e, m, n, expBits);
    explicit_bzero(&s, sizeof s);
}

}  // namespace

bool ifmaModExpPair(limb* rA, const limb* bA, const limb* eA, const limb* mA, limb* rB, const limb* bB,
                    const limb* eB, const limb* mB, int n, int eLimbs) {
    if (n <= 0 || n > LIMBS || (mA[0] & mB[0] & 1) == 0) return false;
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
    if (bits + 2 <= 52 * 10) runPair<10>(r, b, e, m, n, bits);
    else if (bits + 2 <= 52 * 20) runPair<20>(r, b, e, m, n, bits);
    else if (bits + 2 <= 52 * 30) runPair<30>(r, b, e, m, n, bits);
    else if (bits + 2 <= 52 * 40) runPair<40>(r, b, e, m, n, bits);
    else return false;
    return true;
}

}  // namespace zelmp

#else

namespace zelmp {

bool ifmaModExpPair(limb*, const limb*, const limb*, const limb*, limb*, const limb*, const limb*, const limb*, int, int) {
    return false;
}

}  // namespace zelmp

#endif
