// A small arbitrary-precision integer kit whose job is to read a byte string
// as a number and write that number in decimal (certificate serial numbers).
//
//   ZelByteArray serial = ...;           // DER INTEGER content, big-endian
//   serial.reverse();                    // bigIntegerFromBytes reads little-endian
//   std::string text = bigIntegerToString(
//       bigIntegerFromBytes(serial.getData(), serial.getLength()));
#pragma once

#include "foundation/ZelByteArray.h"

#include <string>

typedef uint16_t u16;

// A non-negative number in base 2^32, least significant block first. The
// block at length - 1 is never 0; length 0 is the number 0.
class BigUnsigned {
public:
    BigUnsigned();
    // Copies count blocks and drops leading zero blocks.
    BigUnsigned(const u32* blocks, u32 count);
    BigUnsigned(const BigUnsigned& x);
    BigUnsigned& operator=(const BigUnsigned& x);
    ~BigUnsigned();

    u32 getCapacity() const { return m_capacity; }
    u32 getLength() const { return m_length; }
    // Block i, or 0 for i at or beyond the length.
    u32 getBlock(u32 i) const { return i < m_length ? m_blocks[i] : 0; }
    bool isZero() const { return m_length == 0; }

    // This number becomes the remainder of its division by divisor and
    // quotient receives the quotient. A divisor of 0, or a number with fewer
    // blocks than the divisor, leaves this number as it is and sets quotient
    // to 0. Throws the text "BigUnsigned::divideWithRemainder: Cannot write
    // quotient and remainder into the same variable" (const char*) when
    // quotient is this number.
    void divideWithRemainder(const BigUnsigned& divisor, BigUnsigned& quotient);

private:
    void reserveBlocks(u32 capacity);  // discards the content
    void assignBlocks(const u32* blocks, u32 count);

    u32 m_capacity = 0;
    u32 m_length = 0;
    u32* m_blocks = nullptr;
};

// Sign (-1, 0, 1) and magnitude; the sign is 0 exactly when the magnitude is 0.
class BigInteger {
public:
    BigInteger() : m_sign(0) {}
    // A zero magnitude gives sign 0; a non-zero one takes -1 for a negative
    // sign and 1 otherwise.
    BigInteger(const BigUnsigned& magnitude, int sign);

    int getSign() const { return m_sign; }
    const BigUnsigned& getMagnitude() const { return m_magnitude; }

private:
    int m_sign;
    BigUnsigned m_magnitude;
};

// The base-10 digits of a number, least significant first; 0 has no digits.
class BigUnsignedInABase {
public:
    explicit BigUnsignedInABase(const BigUnsigned& x);
    BigUnsignedInABase(const BigUnsignedInABase&) = delete;
    BigUnsignedInABase& operator=(const BigUnsignedInABase&) = delete;
    ~BigUnsignedInABase();

    u32 getCapacity() const { return m_capacity; }
    u32 getLength() const { return m_length; }
    u16 getDigit(u32 i) const { return i < m_length ? m_digits[i] : 0; }
    u16 getBase() const { return m_base; }

private:
    u32 m_capacity = 0;
    u32 m_length = 0;
    u16* m_digits = nullptr;
    u16 m_base = 10;
};

// Reads the bytes as a little-endian number: the first byte is the least
// significant (01 02 gives 513). Reverse a big-endian string first.
BigInteger bigIntegerFromBytes(const u8* data, u32 length);

// Decimal text without leading zeros; "0" for zero.
std::string bigUnsignedToString(const BigUnsigned& x);
// As bigUnsignedToString, with a leading "-" for a negative sign.
std::string bigIntegerToString(const BigInteger& x);
