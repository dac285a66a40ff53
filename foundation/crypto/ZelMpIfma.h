// The AVX-512 IFMA exponentiation behind zelmp::modExpPair. Internal to
// foundation/crypto: call modExpPair, which checks the CPU first.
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

}  // namespace zelmp
