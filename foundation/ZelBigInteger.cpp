#include "foundation/ZelBigInteger.h"

#include <cstring>
#include <vector>

namespace {

const char kSameVariable[] =
    "BigUnsigned::divideWithRemainder: Cannot write quotient and remainder into the same variable";

// r >= d, both of n blocks.
bool notLess(const u32* r, const u32* d, u32 n) {
    for (u32 i = n; i-- > 0;) {
        if (r[i] != d[i]) return r[i] > d[i];
    }
    return true;
}

// r -= d, both of n blocks, r >= d.
void subtractInPlace(u32* r, const u32* d, u32 n) {
    u32 borrow = 0;
    for (u32 i = 0; i < n; ++i) {
        const unsigned long long diff =
            static_cast<unsigned long long>(r[i]) - d[i] - borrow;
        r[i] = static_cast<u32>(diff);
        borrow = static_cast<u32>((diff >> 32) & 1);
    }
}

}  // namespace

BigUnsigned::BigUnsigned() = default;

BigUnsigned::BigUnsigned(const u32* blocks, u32 count) { assignBlocks(blocks, count); }

BigUnsigned::BigUnsigned(const BigUnsigned& x) { assignBlocks(x.m_blocks, x.m_length); }

BigUnsigned& BigUnsigned::operator=(const BigUnsigned& x) {
    if (this != &x) assignBlocks(x.m_blocks, x.m_length);
    return *this;
}

BigUnsigned::~BigUnsigned() { delete[] m_blocks; }

void BigUnsigned::reserveBlocks(u32 capacity) {
    u32* blocks = capacity ? new u32[capacity] : nullptr;
    delete[] m_blocks;
    m_blocks = blocks;
    m_capacity = capacity;
    m_length = 0;
}

void BigUnsigned::assignBlocks(const u32* blocks, u32 count) {
    while (count > 0 && blocks[count - 1] == 0) --count;
    if (count > m_capacity) reserveBlocks(count);
    if (count) std::memmove(m_blocks, blocks, static_cast<size_t>(count) * sizeof(u32));
    m_length = count;
}

void BigUnsigned::divideWithRemainder(const BigUnsigned& divisor, BigUnsigned& quotient) {
    if (&quotient == this) throw kSameVariable;
    if (&divisor == this || &divisor == &quotient) {
        const BigUnsigned copy(divisor);
        divideWithRemainder(copy, quotient);
        return;
    }
    if (divisor.m_length == 0 || m_length < divisor.m_length) {
        quotient.m_length = 0;
        return;
    }

    // Binary long division: bring the bits of this number down one at a
    // time into r; subtract the divisor whenever r reaches it.
    const u32 n = divisor.m_length + 1;  // r < 2 * divisor fits in n blocks
    std::vector<u32> r(n, 0);
    std::vector<u32> d(divisor.m_blocks, divisor.m_blocks + divisor.m_length);
    d.push_back(0);
    std::vector<u32> q(m_length, 0);

    for (u32 block = m_length; block-- > 0;) {
        for (int bit = 31; bit >= 0; --bit) {
            for (u32 i = n - 1; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 31);
            r[0] = (r[0] << 1) | ((m_blocks[block] >> bit) & 1);
            if (notLess(r.data(), d.data(), n)) {
                subtractInPlace(r.data(), d.data(), n);
                q[block] |= 1u << bit;
            }
        }
    }

    quotient.assignBlocks(q.data(), static_cast<u32>(q.size()));
    assignBlocks(r.data(), n);
}

BigInteger::BigInteger(const BigUnsigned& magnitude, int sign)
    : m_sign(magnitude.isZero() ? 0 : (sign < 0 ? -1 : 1)), m_magnitude(magnitude) {}

BigUnsignedInABase::BigUnsignedInABase(const BigUnsigned& x) {
    // Each decimal digit takes at least 3.3 bits: 10 digits per block is room
    // enough.
    m_capacity = x.getLength() * 10;
    m_digits = m_capacity ? new u16[m_capacity] : nullptr;

    // Nine digits per pass: the number is divided in place by 10^9, a block
    // at a time from the top, so each pass costs one step per block instead
    // of a bit-wise long division per digit.
    const uint64_t kChunk = 1000000000u;
    std::vector<u32> rest(x.getLength());
    for (u32 i = 0; i < x.getLength(); ++i) rest[i] = x.getBlock(i);
    u32 length = x.getLength();
    while (length > 0) {
        uint64_t remainder = 0;
        for (u32 i = length; i-- > 0;) {
            const uint64_t current = (remainder << 32) | rest[i];
            rest[i] = static_cast<u32>(current / kChunk);
            remainder = current % kChunk;
        }
        while (length > 0 && rest[length - 1] == 0) --length;
        for (int k = 0; k < 9 && (length > 0 || remainder > 0); ++k) {
            m_digits[m_length++] = static_cast<u16>(remainder % 10);
            remainder /= 10;
        }
    }
}

BigUnsignedInABase::~BigUnsignedInABase() { delete[] m_digits; }

BigInteger bigIntegerFromBytes(const u8* data, u32 length) {
    const u32 count = (length + 3) / 4;
    std::vector<u32> blocks(count, 0);
    for (u32 i = 0; i < length; ++i) blocks[i / 4] |= static_cast<u32>(data[i]) << (8 * (i % 4));
    const BigUnsigned magnitude(blocks.data(), count);
    return BigInteger(magnitude, 1);
}

std::string bigUnsignedToString(const BigUnsigned& x) {
    const BigUnsignedInABase digits(x);
    if (digits.getLength() == 0) return "0";
    std::string text;
    text.reserve(digits.getLength());
    for (u32 i = digits.getLength(); i-- > 0;) text.push_back(static_cast<char>('0' + digits.getDigit(i)));
    return text;
}

std::string bigIntegerToString(const BigInteger& x) {
    std::string magnitude = bigUnsignedToString(x.getMagnitude());
    return x.getSign() < 0 ? "-" + magnitude : magnitude;
}
