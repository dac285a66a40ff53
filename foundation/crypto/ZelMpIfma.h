// The AVX-512 IFMA exponentiation behind zelmp::modExpPair and modExp.
// Internal to foundation/crypto: call those, which check the CPU first.
#pragma once

#include "foundation/crypto/ZelMpArith.h"

namespace zelmp {

// rA = bA^eA mod mA and rB = bB^eB mod mB, both moduli odd, each given in
// n limbs (the bases too; the exponents in eLimbs). Returns false, writing nothing, when
// the moduli are wider than 2078 bits or an exponent is wider than the
// wider modulus; the caller then takes the common code. Only to be called
// when ifmaAvailable().
bool ifmaModExpPair(limb* rA, const limb* bA, const limb* eA, const limb* mA, limb* rB, const limb* bB,
                    const limb* eB, const limb* mB, int n, int eLimbs);

// r = b^e mod m for an odd m of 1024 to 4158 bits in n limbs (b too; e in
// eLimbs) and an exponent no wider than n limbs. The exponent is taken as
// public: the multiplication of a zero window is skipped, as the common
// sliding-window code does. Returns false, writing nothing, for other
// sizes; only to be called when ifmaAvailable().
bool ifmaModExpPublic(limb* r, const limb* b, const limb* e, int eLimbs, const limb* m, int n);

}  // namespace zelmp
