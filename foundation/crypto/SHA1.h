// SHA-1 (FIPS 180-4 §6.1), incremental.
//
//   SHA1Context sha;
//   sha.reset();
//   sha.input(data, length);  // any number of times
//   if (sha.result()) { /* digest = sha.H[0..4], each word big-endian */ }
#pragma once

#include "foundation/ZelByteArray.h"

class SHA1Context {
public:
    SHA1Context() { reset(); }

    // Initial hash value (FIPS 180-4 §5.3.1), lengths and flags cleared.
    void reset();
    // Feeds length bytes in order. Input to a computed or corrupted context,
    // or input that makes the bit length exceed 2^64 - 1, sets corrupted and
    // is ignored.
    void input(const u8* data, u32 length);
    // False when corrupted; otherwise pads once (later calls leave the digest
    // as it is) and returns true with the digest in H.
    bool result();

    u32 H[5];            // intermediate hash value; the digest after result()
    u32 lengthLow;       // message length in bits, low word
    u32 lengthHigh;      // message length in bits, high word
    u8 messageBlock[64]; // the block being filled
    int messageBlockIndex;
    int computed;
    int corrupted;

private:
    void padMessage();
};
