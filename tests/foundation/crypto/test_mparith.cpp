// zelmp::modExp: the mulx/adcx/adox code against the portable code and
// against square-and-multiply with long-division reduction, for every
// Montgomery size that has the fast path and for carry-heavy operands.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/ZelMpArith.h"

using zelmp::limb;

namespace {

typedef std::vector<limb> Num;

// b^e mod m by square-and-multiply with schoolbook products and Knuth
// reduction: no Montgomery arithmetic at all.
Num referenceExp(const Num& b, const Num& e, const Num& m) {
    const int n = (int)m.size();
    Num acc(n, 0), x(n, 0), prod(2 * n, 0);
    Num one(1, 1);
    zelmp::modReduce(acc.data(), one.data(), 1, m.data(), n);
    zelmp::modReduce(x.data(), b.data(), (int)b.size(), m.data(), n);
    for (int i = (int)e.size() * 64 - 1; i >= 0; --i) {
        zelmp::multiply(prod.data(), acc.data(), n, acc.data(), n);
        zelmp::modReduce(acc.data(), prod.data(), 2 * n, m.data(), n);
        if ((e[i / 64] >> (i % 64)) & 1) {
            zelmp::multiply(prod.data(), acc.data(), n, x.data(), n);
            zelmp::modReduce(acc.data(), prod.data(), 2 * n, m.data(), n);
        }
    }
    return acc;
}

Num modExpWith(bool portable, const Num& b, const Num& e, const Num& m) {
    zelmp::forcePortable(portable);
    Num r(m.size(), 0xEE);
    zelmp::modExp(r.data(), b.data(), e.data(), (int)e.size(), m.data(), (int)m.size());
    zelmp::forcePortable(false);
    return r;
}

struct Case {
    const char* name;
    Num b, e, m;  // b has as many limbs as m, as modExp requires
};

std::vector<Case> cases() {
    std::mt19937_64 rng(20261214);
    auto random = [&](int n) {
        Num v(n);
        for (limb& x : v) x = rng();
        return v;
    };
    std::vector<Case> out;
    // Limb counts at, just below and between the fast sizes (16, 24, 32,
    // 48 and 64 limbs; 9..15 use 16, 33..47 use 48, ...).
    for (int n : {9, 15, 16, 17, 24, 31, 32, 33, 48, 64}) {
        Num m = random(n);
        m[0] |= 1;
        m[n - 1] |= (limb)1 << 63;
        out.push_back({"random", random(n), random(2), m});
        // The base may be at or above m: modExp reduces it first.
        Num big = m;
        big[n - 1] = ~(limb)0;
        out.push_back({"base above m", big, random(1), m});
        // All-ones words make every row carry as far as it can.
        Num ones(n, ~(limb)0);
        Num minus1 = ones;
        minus1[0] -= 1;  // (2^(64n) - 1) - 1
        out.push_back({"all ones, base m - 1", minus1, random(2), ones});
        out.push_back({"all ones, exponent all ones", random(n), Num(2, ~(limb)0), ones});
        // A small top limb: the modulus leaves most of R unused.
        Num low = m;
        low[n - 1] = 3;
        out.push_back({"small top limb", random(n), random(1), low});
        out.push_back({"exponent 1", random(n), Num{1}, m});
        out.push_back({"base 0", Num(n, 0), random(1), m});
        Num one(n, 0);
        one[0] = 1;
        out.push_back({"base 1, exponent 0", one, Num{0}, m});
    }
    return out;
}

TEST(MpModExp, FastAndPortableEqualReferenceForEverySize) {
    const bool adx = zelmp::adxAvailable();
    if (!adx) std::cout << "CPU has no BMI2/ADX: checking the portable code only\n";
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.m.size()) + " limbs");
        const Num expected = referenceExp(c.b, c.e, c.m);
        EXPECT_EQ(modExpWith(true, c.b, c.e, c.m), expected);
        if (adx) {
            EXPECT_EQ(modExpWith(false, c.b, c.e, c.m), expected);
        }
    }
}

// A 1024-bit exponent takes the widest window and the whole table: the
// private operation's size, checked on 200 random values per path.
TEST(MpModExp, LongExponentsAgreeBetweenPaths) {
    if (!zelmp::adxAvailable()) GTEST_SKIP() << "CPU has no BMI2/ADX";
    std::mt19937_64 rng(7);
    for (int i = 0; i < 200; ++i) {
        Num m(16), b(16), e(16);
        for (int j = 0; j < 16; ++j) {
            m[j] = rng();
            b[j] = rng();
            e[j] = rng();
        }
        m[0] |= 1;
        if (i % 2) m[15] |= (limb)1 << 63;
        ASSERT_EQ(modExpWith(false, b, e, m), modExpWith(true, b, e, m)) << "case " << i;
    }
}

TEST(MpModExp, PortableSwitchTakesEffect) {
    zelmp::forcePortable(true);
    EXPECT_FALSE(zelmp::adxActive());
    zelmp::forcePortable(false);
    EXPECT_EQ(zelmp::adxActive(), zelmp::adxAvailable());
}

}  // namespace
