// zelmp::modExp and modExpPair: the mulx/adcx/adox and AVX-512 IFMA code
// against the portable code and against square-and-multiply with
// long-division reduction, for every size that has a fast path and for
// carry-heavy operands.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/crypto/ZelMpArith.h"
#include "mp_codes.h"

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

Num modExpWith(zelmp::Code code, const Num& b, const Num& e, const Num& m) {
    zelmp::limitCode(code);
    Num r(m.size(), 0xEE);
    zelmp::modExp(r.data(), b.data(), e.data(), (int)e.size(), m.data(), (int)m.size());
    zelmp::limitCode(zelmp::Code::Ifma);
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

// Every test of this fixture runs once per code; a code this CPU lacks is
// skipped.
class MpCode : public ::testing::TestWithParam<zelmp::Code> {
protected:
    void SetUp() override { mpcodes::select(GetParam()); }
    void TearDown() override { mpcodes::automatic(); }
};

TEST_P(MpCode, ModExpEqualsReferenceForEverySize) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.m.size()) + " limbs");
        EXPECT_EQ(modExpWith(GetParam(), c.b, c.e, c.m), referenceExp(c.b, c.e, c.m));
    }
}

// A 1024-bit exponent takes the widest window and the whole table: the
// private operation's size, checked on 200 random values.
TEST_P(MpCode, LongExponentsEqualReference) {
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
        ASSERT_EQ(modExpWith(GetParam(), b, e, m), referenceExp(b, e, m)) << "case " << i;
    }
}

TEST(MpModExp, CodeLimitTakesEffect) {
    zelmp::limitCode(zelmp::Code::Portable);
    EXPECT_FALSE(zelmp::adxActive());
    EXPECT_FALSE(zelmp::ifmaActive());
    zelmp::limitCode(zelmp::Code::Adx);
    EXPECT_EQ(zelmp::adxActive(), zelmp::adxAvailable());
    EXPECT_FALSE(zelmp::ifmaActive());
    zelmp::limitCode(zelmp::Code::Ifma);
    EXPECT_EQ(zelmp::adxActive(), zelmp::adxAvailable());
    EXPECT_EQ(zelmp::ifmaActive(), zelmp::ifmaAvailable());
}

// ---- modExpPair: the two halves of a CRT private operation ----

struct Half {
    Num b, e, m;
};

struct PairCase {
    std::string name;
    Half a, b;  // every number has the same limb count
};

std::pair<Num, Num> pairWith(zelmp::Code code, const PairCase& c) {
    zelmp::limitCode(code);
    const int n = (int)c.a.m.size();
    Num ra(n, 0xEE), rb(n, 0xEE);
    zelmp::modExpPair(ra.data(), c.a.b.data(), c.a.e.data(), c.a.m.data(), rb.data(), c.b.b.data(), c.b.e.data(),
                      c.b.m.data(), n, (int)c.a.e.size());
    zelmp::limitCode(zelmp::Code::Ifma);
    return {ra, rb};
}

class PairCases {
public:
    explicit PairCases(uint64_t seed) : m_rng(seed) {}

    Num random(int n) {
        Num v(n);
        for (limb& x : v) x = m_rng();
        return v;
    }
    // An odd number of exactly `bits` bits in n limbs.
    Num modulus(int bits, int n) {
        Num m = random(n);
        keepBits(m, bits);
        m[(bits - 1) / 64] |= (limb)1 << ((bits - 1) % 64);
        m[0] |= 1;
        return m;
    }
    // A random value below 2^bits in n limbs.
    Num below(int bits, int n) {
        Num v = random(n);
        keepBits(v, bits);
        return v;
    }
    static void keepBits(Num& v, int bits) {
        for (int i = 0; i < (int)v.size(); ++i) {
            const int keep = bits - 64 * i;
            if (keep <= 0) v[i] = 0;
            else if (keep < 64) v[i] &= ((limb)1 << keep) - 1;
        }
    }
    Half half(int bits, int n) { return {random(n), below(bits, n), modulus(bits, n)}; }

private:
    std::mt19937_64 m_rng;
};

std::vector<PairCase> pairCases() {
    PairCases g(1109);
    std::vector<PairCase> out;
    // Prime widths at both ends of each radix-2^52 size (10, 20, 30 and 40
    // digits hold up to 518, 1038, 1558 and 2078 bits), the CRT halves of
    // 1024- to 4096-bit keys, and 2079 bits, which the IFMA code leaves to
    // the common code.
    for (int bits : {200, 512, 518, 519, 1024, 1038, 1039, 1536, 1558, 1559, 2048, 2078, 2079}) {
        const int n = (bits + 63) / 64;
        const std::string w = std::to_string(bits) + " bits";
        out.push_back({"random, " + w, g.half(bits, n), g.half(bits, n)});
        // The second prime shorter (q < p) and longer (q > p) than the first.
        out.push_back({"second prime 70 bits shorter, " + w, g.half(bits, n), g.half(bits - 70, n)});
        out.push_back({"first prime 70 bits shorter, " + w, g.half(bits - 70, n), g.half(bits, n)});
        // All-ones digits make every carry run as far as it can: m = 2^bits - 1,
        // base m - 1, exponent as wide as m and all ones.
        Num ones(n, ~(limb)0);
        PairCases::keepBits(ones, bits);
        Num minus1 = ones;
        minus1[0] -= 1;
        out.push_back({"all ones, " + w, {minus1, ones, ones}, {minus1, ones, ones}});
        // Base at or above m (reduced first), base 0, exponents 0 and 1.
        Half a = g.half(bits, n), b = g.half(bits, n);
        a.b = a.m;
        b.b = Num(n, ~(limb)0);
        out.push_back({"base m and above m, " + w, a, b});
        a = g.half(bits, n);
        b = g.half(bits, n);
        a.b = Num(n, 0);
        b.e = Num(n, 0);
        out.push_back({"base 0, exponent 0, " + w, a, b});
        a.b = g.random(n);
        a.e = Num(n, 0);
        a.e[0] = 1;
        out.push_back({"exponent 1, " + w, a, g.half(bits, n)});
    }
    // An exponent wider than the modulus (not a CRT exponent): the common
    // code takes it and the result is still b^e mod m.
    Half wide = g.half(1024, 16);
    wide.e = g.random(16);
    wide.e[15] |= (limb)1 << 63;
    wide.m[15] &= ~((limb)1 << 63);
    wide.m[15] |= (limb)1 << 62;
    out.push_back({"exponent wider than the modulus", wide, g.half(1000, 16)});
    // An even modulus, which the IFMA code does not take either.
    Half even = g.half(1024, 16);
    even.m[0] &= ~(limb)1;
    out.push_back({"even modulus", g.half(1024, 16), even});
    return out;
}

TEST_P(MpCode, PairEqualsReference) {
    for (const PairCase& c : pairCases()) {
        SCOPED_TRACE(c.name);
        auto r = pairWith(GetParam(), c);
        EXPECT_EQ(r.first, referenceExp(c.a.b, c.a.e, c.a.m));
        EXPECT_EQ(r.second, referenceExp(c.b.b, c.b.e, c.b.m));
    }
}

// The private operation's sizes with random operands: the IFMA code against
// the portable code, 100 pairs per prime size of a 2048-, 3072- and
// 4096-bit key.
TEST(MpModExpPair, IfmaAgreesWithPortableOnRandomOperands) {
    if (!zelmp::ifmaAvailable()) GTEST_SKIP() << "CPU or OS without AVX-512 IFMA";
    PairCases g(52);
    for (int bits : {1024, 1536, 2048}) {
        const int n = bits / 64;
        for (int i = 0; i < 100; ++i) {
            PairCase c{"", g.half(bits, n), g.half(bits, n)};
            // Bases below the modulus, as the private operation gives them.
            c.a.b = g.below(bits - 1, n);
            c.b.b = g.below(bits - 1, n);
            ASSERT_EQ(pairWith(zelmp::Code::Ifma, c), pairWith(zelmp::Code::Portable, c))
                << bits << " bits, case " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, MpCode, mpcodes::all(),
                         [](const ::testing::TestParamInfo<zelmp::Code>& i) { return mpcodes::name(i.param); });

}  // namespace
