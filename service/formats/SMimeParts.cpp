// Splitting of an ".m7m" message into its envelope part and its time-stamp
// part. The message is a byte array, not a C string: no search runs past its
// last byte, and a NUL byte ends the text searches the way it ends a header
// text.
#include "service/formats/SMimeParts.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "foundation/ZelBase64.h"

namespace {

// A header-text search: the pattern's first occurrence in [from, end),
// where the text also ends at its first NUL byte.
const u8* findText(const u8* from, const u8* end, const char* pattern) {
    if (from >= end) return nullptr;
    const void* nul = std::memchr(from, 0, static_cast<size_t>(end - from));
    const u8* stop = nul ? static_cast<const u8*>(nul) : end;
    return findBytes(from, static_cast<u32>(stop - from), pattern);
}

}  // namespace

const u8* findBytes(const u8* start, u32 length, const char* pattern) {
    const size_t n = std::strlen(pattern);
    if (!start || n == 0 || length < n) return nullptr;
    const u8* end = start + length;
    const u8* found = std::search(start, end, pattern, pattern + n,
                                  [](u8 a, char b) { return a == static_cast<u8>(b); });
    return found == end ? nullptr : found;
}

int SMimeParts::parseSMime(const u8* message, u32 length) {
    if (!message) return -1;
    const u8* const end = message + length;

    // RFC 2046 §5.1.1: the delimiter is "--" and the boundary parameter's
    // value; this layout always quotes the value.
    static const char kParameter[] = "boundary=\"";
    const u8* parameter = findText(message, end, kParameter);
    if (!parameter) return -1;
    const u8* value = parameter + (sizeof kParameter - 1);
    const u8* quote = findText(value, end, "\"");
    if (!quote) return -1;
    const std::string delimiter = "--" + std::string(value, quote);
    const u32 d = static_cast<u32>(delimiter.size());

    // Three delimiters: before the first part, between the parts, and the
    // closing one. A delimiter is found anywhere, also in the middle of a
    // line: RFC 2046 has the sender choose a boundary that no body contains.
    const u8* p1 = findBytes(message, length, delimiter.c_str());
    if (!p1) return -1;
    const u8* first = p1 + d;
    const u8* p2 = findBytes(first, static_cast<u32>(end - first), delimiter.c_str());
    if (!p2) return -1;
    const u8* second = p2 + d;
    const u8* p3 = findBytes(second, static_cast<u32>(end - second), delimiter.c_str());
    if (!p3) return -1;

    // Each part: headers up to the first blank line, then the body up to the
    // next delimiter (the line break before it stays in the body). The part's
    // kind is looked for from its first byte on, past its headers too.
    for (const auto& part : {std::make_pair(first, p2), std::make_pair(second, p3)}) {
        const u8* headerEnd = findText(part.first, end, "\r\n\r\n");
        if (!headerEnd) return -1;
        ZelByteArray* target = findText(part.first, end, "pkcs7-mime")  ? &pkcs7Part
                               : findText(part.first, end, "timestamp") ? &timeStampPart
                                                                        : nullptr;
        const u8* body = headerEnd + 4;
        // A blank line found at or past the delimiter leaves the body empty.
        if (target && body < part.second) target->append(body, static_cast<u32>(part.second - body));
    }
    return 0;
}

int SMimeParts::getTimeStampPart(ZelByteArray& out) const {
    const u32 n = timeStampPart.getLength();
    if (n == 0) return 0;
    if (timeStampPart.getData()[0] == 0x30) {
        out.append(timeStampPart.getData(), n);
        return 0;
    }
    // Base64 content-transfer-encoding (RFC 2045 §6.8): lines of at most 76
    // characters; text that does not decode leaves out as it was.
    base64DecodeText(timeStampPart.getData(), n, out);
    return 0;
}
