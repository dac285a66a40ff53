// Fixed-size multi-precision arithmetic for the RSA primitives: 64-bit
// limbs, least significant first, numbers of up to 4096 bits.
//
// Odd moduli use Montgomery multiplication (CIOS) and sliding-window
// exponentiation. Moduli of more than 768 bits (such as the 1024-bit primes
// of a 2048-bit key) use schoolbook rows on mulx/adcx/adox instead when the
// CPU has BMI2 and ADX. Where the CPU has AVX-512 IFMA, moduli of 1024 to
// 4096 bits use radix-2^52 arithmetic on it instead, and the two
// exponentiations of an RSA CRT private operation run there side by side
// in constant time (modExpPair). An even modulus, which no RSA key has, falls back to
// schoolbook multiplication with long-division reduction so that every
// result is still the plain mathematical value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelmp {

typedef uint64_t limb;
typedef unsigned __int128 dlimb;

// Largest operand: 4096 bits.
const int MAX_LIMBS = 64;

// Big-endian bytes to limbs. out has room for outLimbs limbs; returns false
// (and leaves out unspecified) when the value needs more than that.
bool fromBytes(limb* out, int outLimbs, const uint8_t* in, size_t len);

// Limbs to big-endian bytes, right-aligned in len bytes; false when the
// value does not fit.
bool toBytes(uint8_t* out, size_t len, const limb* a, int n);

// Number of limbs up to and including the most significant non-zero one.
int significantLimbs(const limb* a, int n);

// -1, 0, 1 for a < b, a == b, a > b (both n limbs).
int compare(const limb* a, const limb* b, int n);

// r (mLimbs limbs) = a (aLimbs limbs) mod m (mLimbs limbs, not zero).
// r may not alias a.
void modReduce(limb* r, const limb* a, int aLimbs, const limb* m, int mLimbs);

// r (aLimbs + bLimbs limbs) = a * b. r may not alias a or b.
void multiply(limb* r, const limb* a, int aLimbs, const limb* b, int bLimbs);

// r (mLimbs limbs) = b^e mod m. b has mLimbs limbs and any value (it is
// reduced first); m is not zero; e has eLimbs limbs. r may alias b.
void modExp(limb* r, const limb* b, const limb* e, int eLimbs, const limb* m, int mLimbs);

// rA = bA^eA mod mA and rB = bB^eB mod mB for the two primes of an RSA
// CRT key, both nonzero and given in n limbs like the bases; the exponents
// have eLimbs limbs.
// With AVX-512 IFMA, odd moduli of up to 2078 bits and exponents no wider
// than the wider modulus run side by side in constant time (no branch or
// table index depends on the exponents); otherwise this is two modExp.
void modExpPair(limb* rA, const limb* bA, const limb* eA, const limb* mA, limb* rB, const limb* bB,
                const limb* eB, const limb* mB, int n, int eLimbs);

// -m0^-1 mod 2^64 for odd m0.
limb negInverse(limb m0);

// The code the arithmetic runs on; every one gives the same results.
enum class Code {
    Portable,  // plain C++
    Adx,       // mulx/adcx/adox rows (BMI2 and ADX)
    Ifma,      // AVX-512 IFMA where the sizes allow, the rest as Adx
};
bool adxAvailable();   // this CPU has BMI2 and ADX
bool ifmaAvailable();  // this CPU has AVX-512F and IFMA, and the OS keeps the ZMM registers
// The best code this CPU can run, at most `highest`: limitCode(Code::Ifma)
// restores the automatic choice. Process-wide; meant for tests and
// measurements.
void limitCode(Code highest);
bool adxActive();   // modExp currently uses the mulx/adcx/adox code
bool ifmaActive();  // modExpPair and modExp currently use the IFMA code

}  // namespace zelmp
