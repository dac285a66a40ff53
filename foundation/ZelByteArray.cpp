/*
 * Keeps bytes in a block from malloc, with a separate length and capacity, and converts between
 * bytes and hex text. Growth goes through growTo when appending and through reserve when the size
 * is known, both using realloc. A moved-from array has a null block and zero capacity, so both
 * growth paths reallocate and the comparison never touches that block. Every failure is thrown as
 * one of the header's codes.
 */
#include "foundation/ZelByteArray.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

const u32 kDefaultCapacity = 100;

u8* allocBlock(u32 n) {
    // malloc(0) may return null; always ask for at least one byte.
    u8* p = static_cast<u8*>(std::malloc(n ? n : 1));
    if (!p) throw ZEL_ERROR_OUT_OF_MEMORY;
    return p;
}

}  // namespace

int zelHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

u32 ZelByteArray::decodeHex(const char* hexText, u8** out) {
    size_t textLen = hexText ? std::strlen(hexText) : 0;
    if (textLen / 2 > 0xFFFFFFFFu) throw ZEL_ERROR_OUT_OF_MEMORY;
    u32 count = static_cast<u32>(textLen / 2);
    u8* block = allocBlock(count);
    for (u32 k = 0; k < count; ++k) {
        int hi = zelHexValue(hexText[2 * k]);
        int lo = zelHexValue(hexText[2 * k + 1]);
        // The partly filled block is freed before the throw, so *out is written only on success.
        if (hi < 0 || lo < 0) {
            std::free(block);
            throw ZEL_ERROR_INVALID;
        }
        block[k] = static_cast<u8>((hi << 4) | lo);
    }
    *out = block;
    return count;
}

ZelByteArray::ZelByteArray() : m_data(allocBlock(kDefaultCapacity)), m_capacity(kDefaultCapacity) {}

ZelByteArray::ZelByteArray(const u8* data, u32 len) {
    // Either kind of empty source gives an empty array with the default capacity, so the first
    // appends need no reallocation.
    if (len == 0 || data == nullptr) {
        m_data = allocBlock(kDefaultCapacity);
        m_capacity = kDefaultCapacity;
        return;
    }
    m_data = allocBlock(len);
    std::memcpy(m_data, data, len);
    m_length = m_capacity = len;
}

ZelByteArray::ZelByteArray(const ZelByteArray& other) : ZelByteArray(other.m_data, other.m_length) {}

ZelByteArray::ZelByteArray(const char* hexText) {
    // Capacity equals the byte count exactly. An empty text still gets a one-byte block, so m_data
    // is not null here.
    m_length = m_capacity = decodeHex(hexText, &m_data);
}

ZelByteArray& ZelByteArray::operator=(const ZelByteArray& other) {
    if (this != &other) {
        // Copying first means a failed allocation leaves this array unchanged, and the move
        // assignment then frees the old block.
        ZelByteArray copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ZelByteArray::ZelByteArray(ZelByteArray&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_length = other.m_capacity = 0;
}

ZelByteArray& ZelByteArray::operator=(ZelByteArray&& other) noexcept {
    if (this != &other) {
        // The old hex text is freed, but other's is not taken, so other keeps its own until it is
        // destroyed.
        std::free(m_data);
        delete[] m_hexText;
        m_hexText = nullptr;
        m_data = other.m_data;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_length = other.m_capacity = 0;
    }
    return *this;
}

ZelByteArray::~ZelByteArray() {
    std::free(m_data);
    delete[] m_hexText;
}

u8 ZelByteArray::get(u32 i) const {
    if (i >= m_length) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    return m_data[i];
}

void ZelByteArray::remove(u32 i) {
    if (i >= m_length) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    std::memmove(m_data + i, m_data + i + 1, m_length - i - 1);
    --m_length;
}

// Geometric growth: appending run after run stays linear overall.
void ZelByteArray::growTo(u32 needed) {
    // A moved-from array has a null block, so it always falls through to realloc, which then acts
    // as malloc.
    if (needed <= m_capacity && m_data) return;
    uint64_t cap = m_capacity;
    uint64_t target = cap + cap / 2;
    // Grows by half, but by at least 100 bytes and at least to needed. Capacity 100 asking for 101
    // gives 150, raised to 200; capacity 1000 gives 1500.
    if (target < cap + kDefaultCapacity) target = cap + kDefaultCapacity;
    if (target < needed) target = needed;
    if (target > 0xFFFFFFFFull) target = 0xFFFFFFFFull;
    u8* p = static_cast<u8*>(std::realloc(m_data, static_cast<size_t>(target)));
    if (!p) throw ZEL_ERROR_OUT_OF_MEMORY;
    m_data = p;
    m_capacity = static_cast<u32>(target);
}

void ZelByteArray::reserve(u32 extra) {
    // Checked in 64 bits so that m_length + extra cannot wrap.
    if (static_cast<uint64_t>(m_length) + extra > 0xFFFFFFFFull) throw ZEL_ERROR_OUT_OF_MEMORY;
    u32 needed = m_length + extra;
    if (needed > m_capacity || !m_data) {
        // Unlike growTo, this makes the capacity exactly needed, which suits a single fill of
        // known size such as readWholeFile.
        u8* p = static_cast<u8*>(std::realloc(m_data, needed ? needed : 1));
        if (!p) throw ZEL_ERROR_OUT_OF_MEMORY;
        m_data = p;
        m_capacity = needed;
    }
}

void ZelByteArray::append(u8 b) {
    if (m_length == 0xFFFFFFFFu) throw ZEL_ERROR_OUT_OF_MEMORY;
    growTo(m_length + 1);
    m_data[m_length++] = b;
}

void ZelByteArray::append(const u8* p, u32 n) {
    if (n == 0) return;
    if (static_cast<uint64_t>(m_length) + n > 0xFFFFFFFFull) throw ZEL_ERROR_OUT_OF_MEMORY;
    // p may point into our own block; keep its offset across a reallocation.
    bool inside = m_data && p >= m_data && p < m_data + m_capacity;
    size_t offset = inside ? static_cast<size_t>(p - m_data) : 0;
    growTo(m_length + n);
    const u8* src = inside ? m_data + offset : p;
    std::memmove(m_data + m_length, src, n);
    m_length += n;
}

void ZelByteArray::append(const ZelByteArray& other) {
    append(other.m_data, other.m_length);
}

void ZelByteArray::appendHex(const char* hexText) {
    ZelByteArray tmp(hexText);
    append(tmp);
}

void ZelByteArray::loadHex(const char* hexText) {
    u8* block = nullptr;
    // Decoding first means bad hex throws before the current block is freed, so the array stays as
    // it was.
    u32 n = decodeHex(hexText, &block);
    std::free(m_data);
    m_data = block;
    m_length = m_capacity = n;
}

void ZelByteArray::clear() {
    // Zeroes the whole capacity, not only the used bytes, and keeps the capacity.
    if (m_data && m_capacity) std::memset(m_data, 0, m_capacity);
    m_length = 0;
}

void ZelByteArray::reverse() {
    if (m_length < 2) return;
    for (u32 i = 0, j = m_length - 1; i < j; ++i, --j) std::swap(m_data[i], m_data[j]);
}

const char* ZelByteArray::toHexString() {
    static const char digits[] = "0123456789ABCDEF";
    delete[] m_hexText;
    m_hexText = nullptr;
    size_t n = static_cast<size_t>(m_length) * 2 + 2;
    char* text = new char[n];
    for (u32 i = 0; i < m_length; ++i) {
        text[2 * i] = digits[m_data[i] >> 4];
        text[2 * i + 1] = digits[m_data[i] & 0x0F];
    }
    text[2 * static_cast<size_t>(m_length)] = '\0';
    m_hexText = text;
    return m_hexText;
}

bool ZelByteArray::operator==(const ZelByteArray& o) const {
    // The length test skips memcmp for empty arrays, whose block may be null after a move.
    return m_length == o.m_length && (m_length == 0 || std::memcmp(m_data, o.m_data, m_length) == 0);
}

u32 ZelBufferedReader::read(u8* dst, u32 n) {
    // setPosition clamps to the length and read advances by at most avail, so m_position never
    // passes m_length and this subtraction never wraps.
    u32 avail = m_length - m_position;
    u32 count = n < avail ? n : avail;
    if (count) std::memcpy(dst, m_data + m_position, count);
    m_position += count;
    return count;
}
