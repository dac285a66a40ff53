/*
 * Encodes and decodes base64 around one compile-time decode table and two shared helpers:
 * encodeInto does the encoding for both the C-string and std::string encoders, and
 * base64DecodeBlocks is the one strict decoder behind base64Decode and base64DecodeText. For text
 * files, bodyRange first picks the body out of any armour lines and joinBody drops CR and LF, so
 * the strict decoder never sees line breaks. base64DecodeText checks every body character against
 * the table before it joins or decodes anything. There is no state beyond the constant tables.
 */
#include "foundation/ZelBase64.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The index of each character is its six-bit value, so 'A' is 0 and '/' is 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers are negative, so they can never be mistaken for a six-bit value in 0..63.
constexpr signed char kInvalid = -1;
constexpr signed char kPad = -2;

// Six-bit value of each byte, kPad for "=", kInvalid for everything else
// (indexed by the byte as unsigned, so bytes of 0x80 and above are covered).
// Built at compile time so that it is ready before any static constructor.
struct DecodeTable {
    signed char value[256];
};

// Being constexpr, kDecode is constant-initialised and needs no run-time setup.
constexpr DecodeTable makeDecodeTable() {
    DecodeTable t{};
    for (int i = 0; i < 256; ++i) t.value[i] = kInvalid;
    for (int i = 0; i < 64; ++i) t.value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    t.value[static_cast<unsigned char>('=')] = kPad;
    return t;
}

constexpr DecodeTable kDecode = makeDecodeTable();

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// [begin, end) of the body within text[0, size) (see base64TextBody).
void bodyRange(const char* text, size_t size, size_t& begin, size_t& end) {
    begin = 0;
    end = size;
    bool armoured = false;
    // Any "--" anywhere in the text marks it as armoured, not just at the start of a line.
    for (size_t i = 0; i + 1 < size && !armoured; ++i) armoured = text[i] == '-' && text[i + 1] == '-';
    if (!armoured) return;
    // Leading line breaks are skipped, then the first non-empty line, so the body starts at the
    // line break that ends it.
    size_t p = 0;
    while (p < size && isLineBreak(text[p])) ++p;
    while (p < size && !isLineBreak(text[p])) ++p;
    begin = p;
    // The body ends at the next '-' or at the end of the text; for "--A--\nQUJD\n--B--" it is
    // "\nQUJD\n", which joins to "QUJD".
    const void* dash = std::memchr(text + p, '-', size - p);
    end = dash ? static_cast<size_t>(static_cast<const char*>(dash) - text) : size;
}

std::string joinBody(const char* text, size_t begin, size_t end) {
    std::string joined;
    joined.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        if (!isLineBreak(text[i])) joined.push_back(text[i]);
    return joined;
}

// Encodes length bytes into out (no NUL); returns the characters written.
size_t encodeInto(char* out, const u8* in, size_t length) {
    size_t o = 0;
    size_t i = 0;
    // Each whole triple gives four characters; bytes 00 00 01 make v = 1 and encode as "AAAB".
    for (; i + 3 <= length; i += 3) {
        const u32 v = (static_cast<u32>(in[i]) << 16) | (static_cast<u32>(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = kAlphabet[(v >> 6) & 0x3F];
        out[o++] = kAlphabet[v & 0x3F];
    }
    const size_t rest = length - i;
    // One leftover byte gives two characters and "==", two give three and "="; the single byte
    // 0xFF makes v = 0xFF0000, indices 63 and 48, so "/w==".
    if (rest) {
        // Missing bits count as zero; nothing beyond the input is read.
        u32 v = static_cast<u32>(in[i]) << 16;
        if (rest == 2) v |= static_cast<u32>(in[i + 1]) << 8;
        out[o++] = kAlphabet[(v >> 18) & 0x3F];
        out[o++] = kAlphabet[(v >> 12) & 0x3F];
        out[o++] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out[o++] = '=';
    }
    return o;
}

// This is 4 per started triple: 0 bytes give 0, 1 to 3 give 4, and 4 give 8.
size_t encodedLength(size_t length) { return (length + 2) / 3 * 4; }

}  // namespace

void base64Encode(char* out, const u8* in, u32 length) {
    out[encodeInto(out, in, length)] = '\0';
}

long base64DecodeBlocks(u8* out, const char* text) {
    if (!text) return -1;
    const size_t length = std::strlen(text);
    // A length that is not a multiple of four is refused, and an empty text decodes to 0 bytes.
    if (length % 4 != 0) return -1;

    long total = 0;
    for (size_t g = 0; g < length; g += 4) {
        signed char v[4];
        int padAt = 4;  // position of the group's first "="
        for (int k = 0; k < 4; ++k) {
            v[k] = kDecode.value[static_cast<unsigned char>(text[g + k])];
            if (v[k] == kInvalid) return -1;
            // Padding counts as zero bits, so the shift-and-or below works the same for padded
            // groups.
            if (v[k] == kPad) {
                if (padAt == 4) padAt = k;
                v[k] = 0;
            } else if (padAt != 4) {
                return -1;  // a character after "=" in the same group
            }
        }
        if (padAt == 0) return -1;
        // Padding ends the text: a padded group must be the last one.
        if (padAt != 4 && g + 4 != length) return -1;

        const u32 bits = (static_cast<u32>(v[0]) << 18) | (static_cast<u32>(v[1]) << 12) |
                         (static_cast<u32>(v[2]) << 6) | static_cast<u32>(v[3]);
        // All three bytes are written even for a padded group, which is why out needs 3 bytes per
        // group.
        out[0] = static_cast<u8>(bits >> 16);
        out[1] = static_cast<u8>(bits >> 8);
        out[2] = static_cast<u8>(bits);
        out += 3;
        // "=" at position 2 leaves 1 real byte and at position 3 leaves 2; "/w==" gives the single
        // byte 0xFF.
        total += padAt == 4 ? 3 : padAt - 1;
    }
    return total;
}

u8* base64Decode(const char* text) {
    if (!text) return nullptr;
    // This is 3 bytes per group plus one: 8 characters give 7 bytes, so at least one zero follows
    // the decoded bytes.
    const size_t size = std::strlen(text) / 4 * 3 + 1;
    u8* block = static_cast<u8*>(std::malloc(size));
    if (!block) return nullptr;
    const long count = base64DecodeBlocks(block, text);
    if (count < 0) {
        std::free(block);
        return nullptr;
    }
    // The tail is zeroed from the decoded count to the end of the block, not just the one byte
    // after it.
    std::memset(block + count, 0, size - static_cast<size_t>(count));
    return block;
}

bool base64EncodeString(const std::string& in, std::string& out) {
    const size_t expected = encodedLength(in.size());
    // out is sized to the exact encoded length before encodeInto writes into it.
    out.assign(expected, '\0');
    const size_t written = encodeInto(&out[0], reinterpret_cast<const u8*>(in.data()), in.size());
    return written == out.size();
}

std::string base64TextBody(const char* text, size_t length) {
    // strnlen stops at the first NUL or after length characters, whichever comes first.
    const size_t size = strnlen(text, length);
    size_t begin, end;
    bodyRange(text, size, begin, end);
    return joinBody(text, begin, end);
}

bool base64DecodeText(const u8* data, u32 length, ZelByteArray& out) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t size = strnlen(text, length);
    size_t begin, end;
    bodyRange(text, size, begin, end);
    // Only line breaks and table characters pass; '=' passes too, since it is kPad and not
    // kInvalid.
    for (size_t i = begin; i < end; ++i)
        if (!isLineBreak(text[i]) && kDecode.value[static_cast<unsigned char>(text[i])] == kInvalid) return false;
    const std::string joined = joinBody(text, begin, end);
    // This gives 3 bytes per group plus one, matching what base64DecodeBlocks writes.
    std::vector<u8> bytes(joined.size() / 4 * 3 + 1);
    const long n = base64DecodeBlocks(bytes.data(), joined.c_str());
    if (n < 0) return false;
    // out is appended to only after a successful decode, so a failure leaves it unchanged.
    out.append(bytes.data(), static_cast<u32>(n));
    return true;
}
