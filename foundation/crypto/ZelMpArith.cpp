#include "foundation/crypto/ZelMpArith.h"

#include <atomic>
#include <cstring>

#include "foundation/crypto/ZelMpIfma.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#define ZELMP_ADX_ASM 1
#else
#define ZELMP_ADX_ASM 0
#endif

namespace zelmp {

namespace {

bool detectAdx() {
#if ZELMP_ADX_ASM
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // CPUID.(EAX=7,ECX=0):EBX.BMI2[bit 8] (mulx) and .ADX[bit 19] (adcx, adox)
    return (b & (1u << 8)) != 0 && (b & (1u << 19)) != 0;
#else
    return false;
#endif
}

bool detectIfma() {
#if ZELMP_ADX_ASM
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    // CPUID.(EAX=7,ECX=0):EBX.AVX512F[bit 16] and .AVX512IFMA[bit 21]
    if ((b & (1u << 16)) == 0 || (b & (1u << 21)) == 0) return false;
    // The OS must save the AVX-512 state: CPUID.1:ECX.OSXSAVE[bit 27], then
    // XCR0 bits 1 and 2 (SSE, AVX) and 5 to 7 (opmask, ZMM0-15 high
    // halves, ZMM16-31), Intel SDM vol. 1, 15.2.
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0) return false;
    unsigned lo = 0, hi = 0;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 0xE6u) == 0xE6u;
#else
    return false;
#endif
}

std::atomic<Code> g_highest{Code::Ifma};

}  // namespace

bool fromBytes(limb* out, int outLimbs, const uint8_t* in, size_t len) {
    for (int i = 0; i < outLimbs; ++i) out[i] = 0;
    // Leading zero bytes never count against the room.
    while (len > 0 && in[0] == 0) {
        ++in;
        --len;
    }
    if (len > (size_t)outLimbs * 8) return false;
    for (size_t i = 0; i < len; ++i) {
        size_t pos = len - 1 - i;  // byte position from the least significant end
        out[pos / 8] |= (limb)in[i] << (8 * (pos % 8));
    }
    return true;
}

bool toBytes(uint8_t* out, size_t len, const limb* a, int n) {
    for (int i = 0; i < n; ++i) {
        for (int b = 0; b < 8; ++b) {
            size_t pos = (size_t)i * 8 + b;
            uint8_t v = (uint8_t)(a[i] >> (8 * b));
            if (pos >= len) {
                if (v != 0) return false;
            } else {
                out[len - 1 - pos] = v;
            }
        }
    }
    for (size_t pos = (size_t)n * 8; pos < len; ++pos) out[len - 1 - pos] = 0;
    return true;
}

int significantLimbs(const limb* a, int n) {
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

int compare(const limb* a, const limb* b, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void multiply(limb* r, const limb* a, int aLimbs, const limb* b, int bLimbs) {
    for (int i = 0; i < aLimbs + bLimbs; ++i) r[i] = 0;
    for (int i = 0; i < aLimbs; ++i) {
        limb carry = 0;
        for (int j = 0; j < bLimbs; ++j) {
            dlimb p = (dlimb)a[i] * b[j] + r[i + j] + carry;
            r[i + j] = (limb)p;
            carry = (limb)(p >> 64);
        }
        r[i + bLimbs] = carry;
    }
}

// Knuth, TAOCP vol. 2, 4.3.1 algorithm D, remainder only.
void modReduce(limb* r, const limb* a, int aLimbs, const limb* m, int mLimbs) {
    int mn = significantLimbs(m, mLimbs);
    int an = significantLimbs(a, aLimbs);
    for (int i = 0; i < mLimbs; ++i) r[i] = 0;
    if (mn == 0) return;  // callers never divide by zero; keep it harmless
    if (an < mn || (an == mn && compare(a, m, mn) < 0)) {
        for (int i = 0; i < an; ++i) r[i] = a[i];
        return;
    }
    if (mn == 1) {
        limb rem = 0;
        for (int i = an - 1; i >= 0; --i) {
            dlimb cur = ((dlimb)rem << 64) | a[i];
            rem = (limb)(cur % m[0]);
        }
        r[0] = rem;
        return;
    }

    const int shift = __builtin_clzll(m[mn - 1]);
    limb vn[2 * MAX_LIMBS + 1];
    limb un[2 * MAX_LIMBS + 2];
    for (int i = mn - 1; i > 0; --i)
        vn[i] = shift ? (m[i] << shift) | (m[i - 1] >> (64 - shift)) : m[i];
    vn[0] = m[0] << shift;
    un[an] = shift ? a[an - 1] >> (64 - shift) : 0;
    for (int i = an - 1; i > 0; --i)
        un[i] = shift ? (a[i] << shift) | (a[i - 1] >> (64 - shift)) : a[i];
    un[0] = a[0] << shift;

    const dlimb base = (dlimb)1 << 64;
    for (int j = an - mn; j >= 0; --j) {
        dlimb num = ((dlimb)un[j + mn] << 64) | un[j + mn - 1];
        dlimb qhat = num / vn[mn - 1];
        dlimb rhat = num - qhat * vn[mn - 1];
        while (qhat >= base || qhat * vn[mn - 2] > ((rhat << 64) | un[j + mn - 2])) {
            --qhat;
            rhat += vn[mn - 1];
            if (rhat >= base) break;
        }
        // un[j .. j+mn] -= qhat * vn
        limb k = 0;
        __int128 t;
        for (int i = 0; i < mn; ++i) {
            dlimb p = qhat * vn[i];
            t = (__int128)un[i + j] - k - (limb)p;
            un[i + j] = (limb)t;
            k = (limb)(p >> 64) - (limb)(t >> 64);
        }
        t = (__int128)un[j + mn] - k;
        un[j + mn] = (limb)t;
        if (t < 0) {
            // qhat was one too large: add the divisor back.
            limb c = 0;
            for (int i = 0; i < mn; ++i) {
                dlimb s = (dlimb)un[i + j] + vn[i] + c;
                un[i + j] = (limb)s;
                c = (limb)(s >> 64);
            }
            un[j + mn] += c;
        }
    }
    for (int i = 0; i < mn; ++i)
        r[i] = shift ? (un[i] >> shift) | (un[i + 1] << (64 - shift)) : un[i];
}

// Newton iteration: each step doubles the number of correct low bits, and
// m0 * m0 == 1 mod 8 gives the first three.
limb negInverse(limb m0) {
    limb inv = m0;
    for (int i = 0; i < 6; ++i) inv *= 2 - m0 * inv;
    return (limb)0 - inv;
}

namespace {

// t (2N limbs, the cross products of a square) = 2 t + sum a[i]^2 B^(2i).
template <int N>
inline void doubleAddSquares(limb* t, const limb* a) {
    limb top = 0;
    for (int j = 0; j < 2 * N; ++j) {
        limb v = t[j];
        t[j] = (v << 1) | top;
        top = v >> 63;
    }
    limb carry = 0;
    for (int i = 0; i < N; ++i) {
        dlimb p = (dlimb)a[i] * a[i];
        dlimb s = (dlimb)t[2 * i] + (limb)p + carry;
        t[2 * i] = (limb)s;
        s = (dlimb)t[2 * i + 1] + (limb)(p >> 64) + (limb)(s >> 64);
        t[2 * i + 1] = (limb)s;
        carry = (limb)(s >> 64);
    }
}

// r = t - n when t (with top word hi) is at least n, else t.
template <int N>
inline void subtractIfAtLeast(limb* r, const limb* t, limb hi, const limb* n) {
    limb s[N];
    limb borrow = 0;
    for (int j = 0; j < N; ++j) {
        dlimb d = (dlimb)t[j] - n[j] - borrow;
        s[j] = (limb)d;
        borrow = (limb)(d >> 64) & 1;
    }
    // Keep t only when it is below n: no top word and a borrow.
    limb keep = (limb)0 - (limb)((hi == 0) & (borrow == 1));
    for (int j = 0; j < N; ++j) r[j] = (t[j] & keep) | (s[j] & ~keep);
}

#if ZELMP_ADX_ASM
// One row of a schoolbook product: r[0..L-1] += a[0..L-1] * d + c,
// returning the carry word (the sum always fits L + 1 words). Rows chain
// through c, so a long row is a short head and blocks of 8 or 16.
// mulx leaves the flags alone, so two carry chains run side by side:
// adcx (CF) adds the old r[j], adox (OF) adds the high word of the previous
// product. Only for CPUs with BMI2 and ADX (see adxAvailable).
template <int L>
limb adxMulAdd(limb* r, const limb* a, limb d, limb c);

// Step j leaves the high word in HI; PREV holds the previous one. The two
// registers alternate, so no step copies a word.
#define ZELMP_ADX_STEP(j, HI, PREV)             \
    "mulx " #j "*8(%[a]), %[lo], %[" #HI "]\n\t" \
    "adcx " #j "*8(%[r]), %[lo]\n\t"            \
    "adox %[" #PREV "], %[lo]\n\t"              \
    "movq %[lo], " #j "*8(%[r])\n\t"
#define ZELMP_ADX_PAIR(j, k) ZELMP_ADX_STEP(j, h0, c) ZELMP_ADX_STEP(k, c, h0)
#define ZELMP_ADX_STEPS1 ZELMP_ADX_STEP(0, h0, c) "movq %[h0], %[c]\n\t"
#define ZELMP_ADX_STEPS2 ZELMP_ADX_PAIR(0, 1)
#define ZELMP_ADX_STEPS3 ZELMP_ADX_STEPS2 ZELMP_ADX_STEP(2, h0, c) "movq %[h0], %[c]\n\t"
#define ZELMP_ADX_STEPS4 ZELMP_ADX_STEPS2 ZELMP_ADX_PAIR(2, 3)
#define ZELMP_ADX_STEPS5 ZELMP_ADX_STEPS4 ZELMP_ADX_STEP(4, h0, c) "movq %[h0], %[c]\n\t"
#define ZELMP_ADX_STEPS6 ZELMP_ADX_STEPS4 ZELMP_ADX_PAIR(4, 5)
#define ZELMP_ADX_STEPS7 ZELMP_ADX_STEPS6 ZELMP_ADX_STEP(6, h0, c) "movq %[h0], %[c]\n\t"
#define ZELMP_ADX_STEPS8 ZELMP_ADX_STEPS6 ZELMP_ADX_PAIR(6, 7)
#define ZELMP_ADX_STEPS16                                                                  \
    ZELMP_ADX_STEPS8 ZELMP_ADX_PAIR(8, 9) ZELMP_ADX_PAIR(10, 11) ZELMP_ADX_PAIR(12, 13) \
        ZELMP_ADX_PAIR(14, 15)
#define ZELMP_ADX_ROW(L)                                                                 \
    template <>                                                                          \
    inline limb adxMulAdd<L>(limb * r, const limb* a, limb d, limb c) {                  \
        limb lo, h0;                                                                     \
        __asm__("xorl %k[lo], %k[lo]\n\t" /* CF = OF = 0 */                              \
                ZELMP_ADX_STEPS##L                                                       \
                "movl $0, %k[lo]\n\t" /* mov leaves the flags alone */                   \
                "adcx %[lo], %[c]\n\t"                                                   \
                "adox %[lo], %[c]\n\t"                                                   \
                : [c] "+&r"(c), [lo] "=&r"(lo), [h0] "=&r"(h0), "+m"(*(limb(*)[L])r)     \
                : [r] "r"(r), [a] "r"(a), "d"(d), "m"(*(const limb(*)[L])a)              \
                : "cc");                                                                 \
        return c;                                                                        \
    }
ZELMP_ADX_ROW(1)
ZELMP_ADX_ROW(2)
ZELMP_ADX_ROW(3)
ZELMP_ADX_ROW(4)
ZELMP_ADX_ROW(5)
ZELMP_ADX_ROW(6)
ZELMP_ADX_ROW(7)
ZELMP_ADX_ROW(8)
ZELMP_ADX_ROW(16)
#undef ZELMP_ADX_ROW
#undef ZELMP_ADX_STEPS16
#undef ZELMP_ADX_STEPS8
#undef ZELMP_ADX_STEPS7
#undef ZELMP_ADX_STEPS6
#undef ZELMP_ADX_STEPS5
#undef ZELMP_ADX_STEPS4
#undef ZELMP_ADX_STEPS3
#undef ZELMP_ADX_STEPS2
#undef ZELMP_ADX_STEPS1
#undef ZELMP_ADX_PAIR
#undef ZELMP_ADX_STEP

struct AdxRow {
    template <int L>
    static inline limb mulAdd(limb* r, const limb* a, limb d, limb c) {
        return adxMulAdd<L>(r, a, d, c);
    }
    template <int N>
    static inline void doubleAndSquares(limb* t, const limb* a) {
        doubleAddSquares<N>(t, a);
    }
    template <int N>
    static inline void finalSubtract(limb* r, const limb* t, limb hi, const limb* n) {
        subtractIfAtLeast<N>(r, t, hi, n);
    }
};

// 16 limbs: a sbb chain into s, then cmov picks t or s on the final borrow
// (the same choice for every word, as in the portable code).
template <>
inline void AdxRow::finalSubtract<16>(limb* r, const limb* t, limb hi, const limb* n) {
    limb s[16];
    limb x;
#define ZELMP_SBB(j) "movq " #j "*8(%[t]), %[x]\n\tsbbq " #j "*8(%[n]), %[x]\n\tmovq %[x], " #j "*8(%[s])\n\t"
#define ZELMP_PICK(j) "movq " #j "*8(%[s]), %[x]\n\tcmovcq " #j "*8(%[t]), %[x]\n\tmovq %[x], " #j "*8(%[r])\n\t"
    __asm__("movq (%[t]), %[x]\n\tsubq (%[n]), %[x]\n\tmovq %[x], (%[s])\n\t"
            ZELMP_SBB(1) ZELMP_SBB(2) ZELMP_SBB(3) ZELMP_SBB(4) ZELMP_SBB(5) ZELMP_SBB(6) ZELMP_SBB(7)
            ZELMP_SBB(8) ZELMP_SBB(9) ZELMP_SBB(10) ZELMP_SBB(11) ZELMP_SBB(12) ZELMP_SBB(13) ZELMP_SBB(14)
            ZELMP_SBB(15)
            "sbbq $0, %[hi]\n\t"  // borrows (CF) only when hi is 0 and t < n: keep t
            ZELMP_PICK(0) ZELMP_PICK(1) ZELMP_PICK(2) ZELMP_PICK(3) ZELMP_PICK(4) ZELMP_PICK(5)
            ZELMP_PICK(6) ZELMP_PICK(7) ZELMP_PICK(8) ZELMP_PICK(9) ZELMP_PICK(10) ZELMP_PICK(11)
            ZELMP_PICK(12) ZELMP_PICK(13) ZELMP_PICK(14) ZELMP_PICK(15)
            : [x] "=&r"(x), [hi] "+r"(hi), "=m"(*(limb(*)[16])r), "=m"(s)
            : [t] "r"(t), [n] "r"(n), [s] "r"(s), [r] "r"(r), "m"(*(const limb(*)[16])t),
              "m"(*(const limb(*)[16])n)
            : "cc");
#undef ZELMP_SBB
#undef ZELMP_PICK
}

// 16 limbs in one pass: adcx doubles each word (CF carries the bit shifted
// out), adox adds the square of a[i] at word 2i (OF carries). The result,
// a^2, fits 32 words, so both chains end without a carry.
template <>
inline void AdxRow::doubleAndSquares<16>(limb* t, const limb* a) {
    limb lo, hi, x;
#define ZELMP_ADX_DIAG(i)                   \
    "movq " #i "*8(%[a]), %%rdx\n\t"        \
    "mulx %%rdx, %[lo], %[hi]\n\t"          \
    "movq " #i "*16(%[t]), %[x]\n\t"        \
    "adcx %[x], %[x]\n\t"                   \
    "adox %[lo], %[x]\n\t"                  \
    "movq %[x], " #i "*16(%[t])\n\t"        \
    "movq " #i "*16+8(%[t]), %[x]\n\t"      \
    "adcx %[x], %[x]\n\t"                   \
    "adox %[hi], %[x]\n\t"                  \
    "movq %[x], " #i "*16+8(%[t])\n\t"
    __asm__("xorl %k[x], %k[x]\n\t"  // CF = OF = 0
            ZELMP_ADX_DIAG(0) ZELMP_ADX_DIAG(1) ZELMP_ADX_DIAG(2) ZELMP_ADX_DIAG(3)
            ZELMP_ADX_DIAG(4) ZELMP_ADX_DIAG(5) ZELMP_ADX_DIAG(6) ZELMP_ADX_DIAG(7)
            ZELMP_ADX_DIAG(8) ZELMP_ADX_DIAG(9) ZELMP_ADX_DIAG(10) ZELMP_ADX_DIAG(11)
            ZELMP_ADX_DIAG(12) ZELMP_ADX_DIAG(13) ZELMP_ADX_DIAG(14) ZELMP_ADX_DIAG(15)
            : [lo] "=&r"(lo), [hi] "=&r"(hi), [x] "=&r"(x), "+m"(*(limb(*)[32])t)
            : [t] "r"(t), [a] "r"(a), "m"(*(const limb(*)[16])a)
            : "rdx", "cc");
#undef ZELMP_ADX_DIAG
}
#endif

// Montgomery arithmetic modulo an odd n of at most N limbs, R = 2^(64 N).
template <int N>
struct Mont {
    limb n[N];
    limb n0;

    // r = t - n when t (with top word hi) is at least n, else t.
    inline void finalSubtract(limb* r, const limb* t, limb hi) const { subtractIfAtLeast<N>(r, t, hi, n); }

    // r = a b R^-1 mod n for a, b < n (CIOS with the two inner loops fused).
    inline void mul(limb* r, const limb* a, const limb* b) const {
        limb t[N];
        for (int j = 0; j < N; ++j) t[j] = 0;
        limb tN = 0;
        for (int i = 0; i < N; ++i) {
            const limb bi = b[i];
            dlimb p = (dlimb)a[0] * bi + t[0];
            const limb m = (limb)p * n0;
            dlimb q = (dlimb)m * n[0] + (limb)p;
            limb c1 = (limb)(p >> 64);
            limb c2 = (limb)(q >> 64);
            for (int j = 1; j < N; ++j) {
                p = (dlimb)a[j] * bi + t[j] + c1;
                c1 = (limb)(p >> 64);
                q = (dlimb)m * n[j] + (limb)p + c2;
                c2 = (limb)(q >> 64);
                t[j - 1] = (limb)q;
            }
            dlimb s = (dlimb)tN + c1 + c2;
            t[N - 1] = (limb)s;
            tN = (limb)(s >> 64);
        }
        finalSubtract(r, t, tN);
    }

    // r = a^2 R^-1 mod n: the square with each cross product once, then
    // Montgomery reduction of the 2N-limb value.
    inline void sqr(limb* r, const limb* a) const {
        limb t[2 * N];
        for (int j = 0; j < 2 * N; ++j) t[j] = 0;
        for (int i = 0; i < N - 1; ++i) {
            limb carry = 0;
            const limb ai = a[i];
            for (int j = i + 1; j < N; ++j) {
                dlimb p = (dlimb)ai * a[j] + t[i + j] + carry;
                t[i + j] = (limb)p;
                carry = (limb)(p >> 64);
            }
            t[i + N] = carry;
        }
        doubleAddSquares<N>(t, a);
        limb extra = 0;
        for (int i = 0; i < N; ++i) {
            const limb m = t[i] * n0;
            limb c = 0;
            for (int j = 0; j < N; ++j) {
                dlimb p = (dlimb)m * n[j] + t[i + j] + c;
                t[i + j] = (limb)p;
                c = (limb)(p >> 64);
            }
            dlimb s = (dlimb)t[i + N] + c + extra;
            t[i + N] = (limb)s;
            extra = (limb)(s >> 64);
        }
        finalSubtract(r, t + N, extra);
    }
};


// The same arithmetic built from rows (N a multiple of 8): the full
// product or square first, then Montgomery reduction of the 2N limbs.
template <int N, class Row>
struct MontRows : Mont<N> {
    static_assert(N % 8 == 0, "rows of 8 limbs");
    using Mont<N>::n;
    using Mont<N>::n0;
    // Row length for the full rows of mul and reduce.
    static const int B = N % 16 == 0 ? 16 : 8;

    // r[0..len-1] += a[0..len-1] * d (len <= N), returning the carry word.
    static inline limb mulAddRow(limb* r, const limb* a, int len, limb d) {
        const int head = len % 8;
        limb c = 0;
        switch (head) {
            case 1: c = Row::template mulAdd<1>(r, a, d, 0); break;
            case 2: c = Row::template mulAdd<2>(r, a, d, 0); break;
            case 3: c = Row::template mulAdd<3>(r, a, d, 0); break;
            case 4: c = Row::template mulAdd<4>(r, a, d, 0); break;
            case 5: c = Row::template mulAdd<5>(r, a, d, 0); break;
            case 6: c = Row::template mulAdd<6>(r, a, d, 0); break;
            case 7: c = Row::template mulAdd<7>(r, a, d, 0); break;
            default: break;
        }
        for (int k = head; k < len; k += 8) c = Row::template mulAdd<8>(r + k, a + k, d, c);
        return c;
    }

    // t (2N limbs) = t R^-1 mod n, written to r.
    inline void reduce(limb* r, limb* t) const {
        limb extra = 0;
        for (int i = 0; i < N; ++i) {
            const limb m = t[i] * n0;
            limb c = 0;
            for (int k = 0; k < N; k += B) c = Row::template mulAdd<B>(t + i + k, n + k, m, c);
            dlimb s = (dlimb)t[i + N] + c + extra;
            t[i + N] = (limb)s;
            extra = (limb)(s >> 64);
        }
        Row::template finalSubtract<N>(r, t + N, extra, n);
    }

    inline void mul(limb* r, const limb* a, const limb* b) const {
        limb t[2 * N];
        for (int j = 0; j < N; ++j) t[j] = 0;
        for (int i = 0; i < N; ++i) {
            limb c = 0;
            for (int k = 0; k < N; k += B) c = Row::template mulAdd<B>(t + i + k, a + k, b[i], c);
            t[i + N] = c;
        }
        reduce(r, t);
    }

    // Each cross product once, doubled, plus the squares on the diagonal.
    inline void sqr(limb* r, const limb* a) const {
        limb t[2 * N];
        for (int j = 0; j < N; ++j) t[j] = 0;
        for (int i = 0; i < N - 1; ++i) t[i + N] = mulAddRow(t + 2 * i + 1, a + i + 1, N - 1 - i, a[i]);
        t[2 * N - 1] = 0;
        Row::template doubleAndSquares<N>(t, a);
        reduce(r, t);
    }
};

inline int bitAt(const limb* e, int i) { return (int)((e[i / 64] >> (i % 64)) & 1); }

int windowBits(int expBits) {
    if (expBits > 671) return 6;
    if (expBits > 239) return 5;
    if (expBits > 79) return 4;
    if (expBits > 23) return 3;
    return 1;
}

template <int N, class Ctx>
void montExp(limb* r, const limb* base, const limb* e, int eLimbs, const limb* m, int mLimbs) {
    Ctx ctx;
    for (int j = 0; j < N; ++j) ctx.n[j] = j < mLimbs ? m[j] : 0;
    ctx.n0 = negInverse(ctx.n[0]);

    // R^2 mod n, the factor that takes a value into Montgomery form.
    limb rr[N];
    {
        limb big[2 * N + 1];
        for (int j = 0; j < 2 * N; ++j) big[j] = 0;
        big[2 * N] = 1;
        modReduce(rr, big, 2 * N + 1, ctx.n, N);
    }
    limb x[N];
    modReduce(x, base, mLimbs, ctx.n, N);

    int eBits = significantLimbs(e, eLimbs) * 64;
    while (eBits > 0 && !bitAt(e, eBits - 1)) --eBits;

    limb acc[N];
    if (eBits == 0) {
        // x^0 = 1 (0 when n = 1).
        limb one[N] = {1};
        modReduce(acc, one, N, ctx.n, N);
        for (int j = 0; j < mLimbs; ++j) r[j] = j < N ? acc[j] : 0;
        return;
    }

    const int w = windowBits(eBits);
    // table[i] = x^(2i+1) in Montgomery form.
    limb table[32][N];
    ctx.mul(table[0], x, rr);
    if (w > 1) {
        limb x2[N];
        ctx.sqr(x2, table[0]);
        for (int i = 1; i < (1 << (w - 1)); ++i) ctx.mul(table[i], table[i - 1], x2);
    }

    bool started = false;
    int i = eBits - 1;
    while (i >= 0) {
        if (!bitAt(e, i)) {
            ctx.sqr(acc, acc);
            --i;
            continue;
        }
        int j = i - w + 1;
        if (j < 0) j = 0;
        while (!bitAt(e, j)) ++j;
        int val = 0;
        for (int b = i; b >= j; --b) val = (val << 1) | bitAt(e, b);
        if (started) {
            for (int b = i; b >= j; --b) ctx.sqr(acc, acc);
            ctx.mul(acc, acc, table[val >> 1]);
        } else {
            std::memcpy(acc, table[val >> 1], sizeof acc);
            started = true;
        }
        i = j - 1;
    }
    limb one[N] = {1};
    ctx.mul(acc, acc, one);
    for (int j = 0; j < mLimbs; ++j) r[j] = j < N ? acc[j] : 0;
}

// Square-and-multiply with long-division reduction: only for an even
// modulus, where Montgomery reduction does not apply.
void plainExp(limb* r, const limb* base, const limb* e, int eLimbs, const limb* m, int mLimbs) {
    const int mn = significantLimbs(m, mLimbs);
    limb x[MAX_LIMBS];
    limb acc[MAX_LIMBS];
    limb prod[2 * MAX_LIMBS];
    modReduce(x, base, mLimbs, m, mn);
    limb one[1] = {1};
    modReduce(acc, one, 1, m, mn);
    int eBits = significantLimbs(e, eLimbs) * 64;
    for (int i = eBits - 1; i >= 0; --i) {
        multiply(prod, acc, mn, acc, mn);
        modReduce(acc, prod, 2 * mn, m, mn);
        if (bitAt(e, i)) {
            multiply(prod, acc, mn, x, mn);
            modReduce(acc, prod, 2 * mn, m, mn);
        }
    }
    for (int j = 0; j < mLimbs; ++j) r[j] = j < mn ? acc[j] : 0;
}

// Sizes that are multiples of 8 limbs: the mulx/adcx/adox rows when the
// CPU has them, otherwise the portable CIOS code.
template <int N>
void sizedExp(limb* r, const limb* b, const limb* e, int eLimbs, const limb* m, int mLimbs) {
#if ZELMP_ADX_ASM
    if (adxActive()) return montExp<N, MontRows<N, AdxRow>>(r, b, e, eLimbs, m, mLimbs);
#endif
    montExp<N, Mont<N>>(r, b, e, eLimbs, m, mLimbs);
}

}  // namespace

void modExp(limb* r, const limb* b, const limb* e, int eLimbs, const limb* m, int mLimbs) {
    const int mn = significantLimbs(m, mLimbs);
    if (mn == 0) {
        for (int j = 0; j < mLimbs; ++j) r[j] = 0;
        return;
    }
    if ((m[0] & 1) == 0) {
        plainExp(r, b, e, eLimbs, m, mLimbs);
        return;
    }
    if (ifmaActive() && ifmaModExpPublic(r, b, e, eLimbs, m, mLimbs)) return;
    // Montgomery sizes; a modulus uses the smallest one that holds it
    // (a larger R is as correct as the tightest one).
    if (mn <= 1) montExp<1, Mont<1>>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 2) montExp<2, Mont<2>>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 4) montExp<4, Mont<4>>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 8) montExp<8, Mont<8>>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 12) montExp<12, Mont<12>>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 16) sizedExp<16>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 24) sizedExp<24>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 32) sizedExp<32>(r, b, e, eLimbs, m, mLimbs);
    else if (mn <= 48) sizedExp<48>(r, b, e, eLimbs, m, mLimbs);
    else sizedExp<64>(r, b, e, eLimbs, m, mLimbs);
}

void modExpPair(limb* rA, const limb* bA, const limb* eA, const limb* mA, limb* rB, const limb* bB,
                const limb* eB, const limb* mB, int n, int eLimbs) {
    if (ifmaActive() && ifmaModExpPair(rA, bA, eA, mA, rB, bB, eB, mB, n, eLimbs)) return;
    modExp(rA, bA, eA, eLimbs, mA, n);
    modExp(rB, bB, eB, eLimbs, mB, n);
}

bool adxAvailable() {
    static const bool available = detectAdx();
    return available;
}

bool ifmaAvailable() {
    static const bool available = detectIfma();
    return available;
}

void limitCode(Code highest) { g_highest.store(highest, std::memory_order_relaxed); }

bool adxActive() { return adxAvailable() && g_highest.load(std::memory_order_relaxed) >= Code::Adx; }

bool ifmaActive() { return ifmaAvailable() && g_highest.load(std::memory_order_relaxed) >= Code::Ifma; }

}  // namespace zelmp
