// Bounded DER/BER reading and DER length writing shared by the DER value
// classes. Every function works on a byte range [data, data + size) and
// never reads outside it.
#pragma once

#include "foundation/ZelByteArray.h"

namespace der {

// Deepest nesting of indefinite-length values that decoding accepts.
const int kMaxIndefiniteDepth = 64;

struct Header {
    u8 tag;
    u8 lengthOctets;  // k of a long form 0x8k; 0 for short and indefinite forms
    bool indefinite;
    u32 headerSize;   // tag and length octets
    u32 length;       // content length of a definite value, checked to fit
};

// Reads the tag and length at data[0]. An empty range throws
// CASN1ObjectNotFoundException; a truncated length, more than four long-form
// length octets, or a definite length larger than what follows the header
// throws CASN1ParsingException.
Header readHeader(const u8* data, u32 size);

// Number of bytes the value at data[0] takes, end-of-contents octets of
// indefinite forms included; checks the whole value (nesting depth of
// indefinite forms, end-of-contents present) without copying anything.
u32 valueSize(const u8* data, u32 size);

// The nesting down to which checkStructure looks into constructed values.
const int kMaxNestingDepth = 128;

// Checks the value at data[0] as a whole: the content of every constructed
// value in it down to kMaxNestingDepth levels must be a series of complete
// values that ends exactly where its parent ends (X.690 §8.1.1, §8.1.3).
// Deeper, a definite-length value is taken whole (its length fits its
// parent) without being looked into, and an indefinite-length one is
// refused; whoever decodes such a value reads it through the bounded views
// of CASN1Object. Primitive values are not looked into. Returns the bytes
// the value takes; a malformed value throws CASN1ParsingException. Nothing
// is copied.
u32 checkStructure(const u8* data, u32 size);

// For the indefinite-length value whose header h was read at data[0]:
// appends its content re-made in definite form (nested indefinite values
// re-made as well) to out, and returns the bytes the value takes in the
// input. The input is checked before out is touched, and each content byte
// is copied once.
u32 remakeIndefinite(const u8* data, u32 size, const Header& h, ZelByteArray& out);

// Number of bytes of the DER identifier and definite length of a value
// with n content bytes (one-byte tags).
u32 headerSize(uint64_t n);

// Writes the DER identifier and definite length of a value (tag, n) to hdr,
// which has room for headerSize(n) bytes (6 for any n below 2^32, 10 at
// most), and returns the count written.
u32 writeHeader(u8 tag, uint64_t n, u8* hdr);

}  // namespace der
