#include "foundation/asn1/DerCodec.h"

#include <string>
#include <vector>

#include "foundation/asn1/CASN1Exception.h"

namespace der {

namespace {

const uint64_t kMaxLength = 0xFFFFFFFFull;

bool endOfContents(const u8* data, u32 size, u32 pos) {
    if (size - pos < 2) throw CASN1ParsingException();
    return data[pos] == 0 && data[pos + 1] == 0;
}

// Walks the content of an indefinite-length value starting at pos, up to and
// including its end-of-contents octets; returns the position behind them and
// sets remade to the length of the content in definite form. When lens is
// given, the re-made lengths of nested indefinite values are recorded in
// pre-order, as emit() consumes them.
u32 walk(const u8* data, u32 size, u32 pos, int depth, uint64_t& remade, std::vector<u32>* lens) {
    if (depth > kMaxIndefiniteDepth)
        throw CASN1ParsingException("indefinite-length values nested deeper than " +
                                    std::to_string(kMaxIndefiniteDepth) + " levels");
    uint64_t total = 0;
    while (!endOfContents(data, size, pos)) {
        Header h = readHeader(data + pos, size - pos);
        uint64_t childLength;
        if (h.indefinite) {
            size_t slot = 0;
            if (lens) {
                slot = lens->size();
                lens->push_back(0);
            }
            pos = walk(data, size, pos + h.headerSize, depth + 1, childLength, lens);
            if (lens) (*lens)[slot] = static_cast<u32>(childLength);
        } else {
            childLength = h.length;
            pos += h.headerSize + h.length;
        }
        total += headerSize(childLength) + childLength;
        if (total > kMaxLength) throw CASN1ParsingException();
    }
    remade = total;
    return pos + 2;
}

u32 emit(const u8* data, u32 size, u32 pos, const std::vector<u32>& lens, size_t& next, ZelByteArray& out) {
    u8 hdr[6];
    while (!(data[pos] == 0 && data[pos + 1] == 0)) {
        Header h = readHeader(data + pos, size - pos);
        if (h.indefinite) {
            out.append(hdr, writeHeader(h.tag, lens[next++], hdr));
            pos = emit(data, size, pos + h.headerSize, lens, next, out);
        } else {
            out.append(hdr, writeHeader(h.tag, h.length, hdr));
            out.append(data + pos + h.headerSize, h.length);
            pos += h.headerSize + h.length;
        }
    }
    return pos + 2;
}

// The value at data[0] and everything constructed inside it; see
// checkStructure.
// Below kMaxNestingDepth a definite-length value is taken whole (its length
// fits its parent) and not looked into: what lies deeper is checked by the
// bounded reads of whoever decodes it, so a part nobody reads (an unsigned
// attribute) cannot make its envelope unreadable. An indefinite-length value
// there has no end short of walking it, and is refused.
u32 checkValue(const u8* data, u32 size, int depth) {
    Header h = readHeader(data, size);
    u32 pos = h.headerSize;
    if (h.indefinite) {
        if (depth >= kMaxNestingDepth)
            throw CASN1ParsingException("indefinite-length values nested deeper than " +
                                        std::to_string(kMaxNestingDepth) + " levels");
        while (!endOfContents(data, size, pos)) pos += checkValue(data + pos, size - pos, depth + 1);
        return pos + 2;
    }
    u32 end = h.headerSize + h.length;
    if ((h.tag & 0x20) && depth < kMaxNestingDepth) {
        while (pos < end) pos += checkValue(data + pos, end - pos, depth + 1);
    }
    return end;
}

}  // namespace

Header readHeader(const u8* data, u32 size) {
    if (size == 0) throw CASN1ObjectNotFoundException();
    if (size < 2) throw CASN1ParsingException();
    Header h{data[0], 0, false, 2, 0};
    u8 first = data[1];
    if (first == 0x80) {
        h.indefinite = true;
        return h;
    }
    if (first & 0x80) {
        u32 k = first & 0x7F;
        if (k > 4 || size - 2 < k) throw CASN1ParsingException();
        u32 n = 0;
        for (u32 i = 0; i < k; ++i) n = (n << 8) | data[2 + i];
        h.lengthOctets = static_cast<u8>(k);
        h.headerSize = 2 + k;
        h.length = n;
    } else {
        h.length = first;
    }
    if (h.length > size - h.headerSize) throw CASN1ParsingException();
    return h;
}

u32 valueSize(const u8* data, u32 size) {
    Header h = readHeader(data, size);
    if (!h.indefinite) return h.headerSize + h.length;
    uint64_t remade;
    return walk(data, size, h.headerSize, 1, remade, nullptr);
}

u32 checkStructure(const u8* data, u32 size) { return checkValue(data, size, 1); }

u32 remakeIndefinite(const u8* data, u32 size, const Header& h, ZelByteArray& out) {
    std::vector<u32> lens;
    uint64_t remade;
    u32 end = walk(data, size, h.headerSize, 1, remade, &lens);
    out.reserve(static_cast<u32>(remade));
    size_t next = 0;
    emit(data, size, h.headerSize, lens, next, out);
    return end;
}

u32 headerSize(uint64_t n) {
    if (n < 0x80) return 2;
    u32 octets = 0;
    for (; n; n >>= 8) ++octets;
    return 2 + octets;
}

u32 writeHeader(u8 tag, uint64_t n, u8* hdr) {
    hdr[0] = tag;
    if (n < 0x80) {
        hdr[1] = static_cast<u8>(n);
        return 2;
    }
    u32 k = headerSize(n) - 2;
    hdr[1] = static_cast<u8>(0x80 | k);
    for (u32 i = 0; i < k; ++i) hdr[2 + i] = static_cast<u8>(n >> (8 * (k - 1 - i)));
    return 2 + k;
}

}  // namespace der
