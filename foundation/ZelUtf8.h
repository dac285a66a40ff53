// UTF-8 sequence decoding shared by the log writer and the XML report.
#pragma once

#include <cstddef>
#include <cstdint>

// RFC 3629 §3: the length (2 to 4) of the well-formed multi-byte sequence at
// p, within n bytes, with its code point in *cp; 0 when the bytes there are
// not one (a stray continuation byte, an overlong form, a surrogate, a value
// above U+10FFFF, or a sequence cut short). ASCII bytes are not sequences.
inline size_t utf8SequenceAt(const unsigned char* p, size_t n, uint32_t* cp) {
    if (n == 0) return 0;
    const unsigned char c = p[0];
    size_t length;
    uint32_t value, min;
    if (c >= 0xC2 && c <= 0xDF) { length = 2; value = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { length = 3; value = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { length = 4; value = c & 0x07; min = 0x10000; }
    else return 0;
    if (length > n) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (p[k] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return length;
}
