// Big integers and decimal rendering against python3 integers as the oracle.
#include "foundation/ZelBigInteger.h"
#include "foundation/ZelByteArray.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Byte 0 is the least significant, since the oracle's num() reads each word with 'little'.
typedef std::vector<u8> Bytes;

// Writes the bytes in stored order, low byte first. An empty vector becomes "-" rather than an
// empty word, which line.split() in the oracle would drop, shifting the later words on that line.
std::string toHex(const Bytes& b) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (u8 c : b) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h.empty() ? "-" : h;  // "-" stands for no bytes
}

// Each input line holds hex words; the python body prints one result line.
std::vector<std::string> python(const std::string& body, const std::vector<std::string>& lines) {
    // The body is pasted inside the python for loop, so it must be indented four spaces and may
    // use w and num. A non-zero exit or a line-count mismatch is reported without stopping the
    // test, and callers then ASSERT the sizes before indexing.
    vt::TempDir dir;
    std::string in;
    for (const std::string& l : lines) in += l + "\n";
    vt::writeFile(dir.file("in"), in);
    vt::writeFile(dir.file("oracle.py"),
                  "import sys\n"
                  "def num(h):\n"
                  "    return int.from_bytes(bytes.fromhex('' if h == '-' else h), 'little')\n"
                  "for line in open(sys.argv[1]):\n"
                  "    w = line.split()\n" +
                      body);
    std::string out;
    EXPECT_EQ(0, vt::run("python3 " + vt::shq(dir.file("oracle.py")) + " " + vt::shq(dir.file("in")), &out));
    std::vector<std::string> result;
    std::istringstream ss(out);
    for (std::string l; std::getline(ss, l);) result.push_back(l);
    EXPECT_EQ(lines.size(), result.size());
    return result;
}

// A fixed linear congruential sequence, so every run feeds the same bytes. Each byte keeps bits 23
// to 30 of the state, and a different seed gives different bytes of the same length.
Bytes pseudoRandom(size_t n, u32 seed) {
    Bytes b(n);
    u32 x = seed * 2654435761u + 3;
    for (u8& c : b) {
        x = x * 1103515245u + 12345u;
        c = static_cast<u8>(x >> 23);
    }
    return b;
}

// Goes through the signed type and keeps only its magnitude, so the division tests work on plain
// unsigned values.
BigUnsigned fromBytes(const Bytes& b) {
    return bigIntegerFromBytes(b.data(), static_cast<u32>(b.size())).getMagnitude();
}

TEST(BigInteger, DecimalTextOfBytesMatchesPython) {
    std::vector<Bytes> inputs = {
        {}, {0, 0}, {1, 2}, {1, 2, 3, 4, 5}, {0x0A}, {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(8, 0xFF),
        {0xC8, 0x00},                     // DER INTEGER 00 C8 reversed: 200
        {0, 0, 0, 0, 1}, {7, 0, 0, 0, 0, 0, 0},  // a block boundary; zero high bytes
        // Nine digits are made per pass: 10^9, 10^18 + 7, 10^27 (inner zero
        // digit groups).
        {0x00, 0xCA, 0x9A, 0x3B}, {0x07, 0x00, 0x64, 0xA7, 0xB3, 0xB6, 0xE0, 0x0D},
        {0x00, 0x00, 0x00, 0xE8, 0x3C, 0x80, 0xD0, 0x9F, 0x3C, 0x2E, 0x3B, 0x03},
    };
    // Adds lengths 1, 4, 7 and so on up to 40: fourteen values that cross several block
    // boundaries. The 257-byte value makes many nine-digit passes.
    for (size_t n = 1; n <= 40; n += 3) inputs.push_back(pseudoRandom(n, static_cast<u32>(n)));
    inputs.push_back(pseudoRandom(257, 5));
    std::vector<std::string> lines;
    for (const Bytes& b : inputs) lines.push_back(toHex(b));
    const std::vector<std::string> expected = python("    print(num(w[0]))\n", lines);
    ASSERT_EQ(inputs.size(), expected.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("bytes " + lines[i]);
        // The bytes are little-endian, so {1, 2, 3, 4, 5} is 0x0504030201 = 21542142465.
        const BigInteger x = bigIntegerFromBytes(inputs[i].data(), static_cast<u32>(inputs[i].size()));
        EXPECT_EQ(expected[i], bigIntegerToString(x));
        // The sign is 0 exactly when the value is zero and 1 otherwise. Bytes never yield a
        // negative value.
        EXPECT_EQ(expected[i] == "0" ? 0 : 1, x.getSign());
        EXPECT_EQ(expected[i] == "0", x.getMagnitude().isZero());
        const u32 len = x.getMagnitude().getLength();
        // Zero has length 0, so it is skipped; otherwise len - 1 would wrap around. For {7, 0, 0,
        // 0, 0, 0, 0}, len must be 1 and block 0 is 7.
        if (len) {
            EXPECT_NE(0u, x.getMagnitude().getBlock(len - 1));  // no leading zero block
        }
    }
}

TEST(BigInteger, SpecificRenderings) {
    EXPECT_EQ("21542142465", bigIntegerToString(bigIntegerFromBytes(Bytes{1, 2, 3, 4, 5}.data(), 5)));
    // A DER INTEGER's content is big-endian: reversing it gives its value.
    ZelByteArray serial(Bytes{0x00, 0xC8}.data(), 2);
    serial.reverse();
    EXPECT_EQ("200", bigIntegerToString(bigIntegerFromBytes(serial.getData(), serial.getLength())));
    // The sign only matters for the text.
    const u32 seven = 7;
    EXPECT_EQ("-7", bigIntegerToString(BigInteger(BigUnsigned(&seven, 1), -1)));
    EXPECT_EQ(0, BigInteger(BigUnsigned(), -1).getSign());
    EXPECT_EQ("0", bigIntegerToString(BigInteger(BigUnsigned(), -1)));
}

TEST(BigInteger, DivisionMatchesPython) {
    std::vector<std::pair<Bytes, Bytes>> pairs = {
        {{0xE8, 0x03}, {10}},                       // 1000 / 10
        {{7}, {10}},                                // 7 / 10
        {pseudoRandom(20, 1), {1}},
        {pseudoRandom(20, 2), pseudoRandom(20, 2)},  // equal values
        {pseudoRandom(24, 3), pseudoRandom(9, 4)},   // multi-block divisor
        {pseudoRandom(33, 5), pseudoRandom(16, 6)},
        {Bytes(16, 0xFF), {0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
        {pseudoRandom(8, 7), pseudoRandom(8, 8)},    // same length, maybe smaller
        {pseudoRandom(8, 9), pseudoRandom(12, 10)},  // fewer blocks than the divisor
        {{}, {3}},                                  // 0 / 3
        {pseudoRandom(12, 11), {}},                 // divisor 0
    };
    std::vector<std::string> lines;
    for (const auto& p : pairs) lines.push_back(toHex(p.first) + " " + toHex(p.second));
    // Division by 0 leaves the number and gives a quotient of 0.
    const std::vector<std::string> expected = python(
        "    a, b = num(w[0]), num(w[1])\n"
        "    q, r = divmod(a, b) if b else (0, a)\n"
        "    print(q, r)\n",
        lines);
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        BigUnsigned x = fromBytes(pairs[i].first);
        const BigUnsigned d = fromBytes(pairs[i].second);
        BigUnsigned q = fromBytes({0x55});  // stale content must be replaced
        // The call replaces x with the remainder and writes the quotient into q. That is why the
        // expected line is the quotient first, then x.
        x.divideWithRemainder(d, q);
        EXPECT_EQ(expected[i], bigUnsignedToString(q) + " " + bigUnsignedToString(x));
    }
}

TEST(BigInteger, DivisionWithSharedOperands) {
    const u32 v = 1000;
    BigUnsigned x(&v, 1);
    try {
        // The quotient target is x itself, which would also receive the remainder. The call throws
        // a const char* message, and x keeps 1000 (checked below).
        x.divideWithRemainder(BigUnsigned(&v, 1), x);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(
            "BigUnsigned::divideWithRemainder: Cannot write quotient and remainder into the same variable",
            message);
    }
    EXPECT_EQ("1000", bigUnsignedToString(x));

    BigUnsigned q;
    x.divideWithRemainder(x, q);  // divisor is the number itself
    EXPECT_EQ("0", bigUnsignedToString(x));
    EXPECT_EQ("1", bigUnsignedToString(q));

    const u32 ten = 10;
    BigUnsigned y(&v, 1), dq(&ten, 1);
    y.divideWithRemainder(dq, dq);  // divisor is the quotient
    EXPECT_EQ("0", bigUnsignedToString(y));
    EXPECT_EQ("100", bigUnsignedToString(dq));
}

TEST(BigInteger, DigitsInBaseTen) {
    // The two zero high blocks are dropped on construction, so the length is 1 rather than 3.
    const u32 blocks[3] = {0x2D, 0, 0};  // 45 with zero high blocks dropped
    const BigUnsigned x(blocks, 3);
    EXPECT_EQ(1u, x.getLength());
    // Converting with no base given yields base 10. Digits of 45 come out least significant first:
    // 5, then 4. Zero has no digits at all, not a single 0 digit.
    const BigUnsignedInABase digits(x);
    EXPECT_EQ(10, digits.getBase());
    ASSERT_EQ(2u, digits.getLength());
    EXPECT_EQ(5, digits.getDigit(0));  // least significant first
    EXPECT_EQ(4, digits.getDigit(1));
    EXPECT_EQ(0u, BigUnsignedInABase(BigUnsigned()).getLength());
}

}  // namespace
