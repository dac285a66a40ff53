/*
 * Keeps a PDF being signed in memory as a borrowed prefix, when there is one, followed by an owned
 * buffer, and lets PoDoFo write, read and seek over both as one file. ExpectPlaceholders records
 * where the /ByteRange and /Contents data objects live, and Write notes the file position at which
 * each is handed over. Once each was written exactly once, outside the other, AdjustByteRange
 * fills in the real ranges. ForEachSignedRange or ReadForSignature then hand out the bytes around
 * /Contents, SetSignature fills /Contents, and CheckWritten reads both values back from the stored
 * file.
 */
#include "service/formats/PdfSignOutputDevice.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "service/formats/PDFVerifier.h"

namespace {

const char kByteRangeKey[] = "/ByteRange";
const char kContentsKey[] = "/Contents";
// Lengths without the terminating NUL: 10 and 9.
const size_t kByteRangeKeyLength = sizeof(kByteRangeKey) - 1;
const size_t kContentsKeyLength = sizeof(kContentsKey) - 1;

// Writes two upper-case digits per byte, so 0xA7 becomes "A7". out needs room for twice
// bytes.size() and gets no terminator.
void hex(const std::string& bytes, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : bytes) {
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 15];
    }
}

}  // namespace

PdfSignOutputDevice::PdfSignOutputDevice(size_t initialCapacity) { m_data.reserve(initialCapacity); }

PdfSignOutputDevice::~PdfSignOutputDevice() = default;

void PdfSignOutputDevice::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This first pass only measures the text. It uses a copy because a va_list consumed by one
    // vsnprintf cannot be reused for the second one in PrintV.
    int bytes = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative count is a formatting error; args is ended before the throw leaves the function.
    if (bytes < 0) {
        va_end(args);
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    }
    PrintV(format, bytes, args);
    va_end(args);
}

void PdfSignOutputDevice::PrintV(const char* format, long bytes, va_list args) {
    // One extra byte for the NUL that vsnprintf writes. Only bytes characters reach Write, so the
    // NUL never enters the document.
    std::vector<char> text(static_cast<size_t>(bytes) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    Write(text.data(), static_cast<size_t>(bytes));
}

void PdfSignOutputDevice::ReferPrefix(const char* bytes, size_t length) {
    // The prefix must be the document's first bytes, so nothing may precede it.
    if (GetLength() != 0) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "prefix of a device written to");
    m_prefix = bytes;
    m_prefixLength = length;
    // The next Write lands just past the prefix, at offset 0 of m_data.
    m_position = length;
}

void PdfSignOutputDevice::Write(const char* buffer, size_t length) {
    if (length == 0) return;
    // A seek back into the prefix followed by a write is refused, so the borrowed bytes stay
    // untouched.
    if (m_position < m_prefixLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "write over the referred prefix");
    // Noting before m_position advances records the offset where the placeholder's bytes begin.
    note(m_byteRange, buffer, length);
    note(m_contents, buffer, length);
    // at is the offset in m_data. Appending is the usual path; otherwise the bytes overwrite
    // m_data, which grows when the write runs past its end.
    const size_t at = m_position - m_prefixLength;
    if (at == m_data.size()) {
        m_data.append(buffer, length);
    } else {
        if (at + length > m_data.size()) m_data.resize(at + length);
        std::memcpy(&m_data[at], buffer, length);
    }
    m_position += length;
}

// PdfData::Write hands over the object's own bytes in one call: their
// address, not their text, tells the placeholder from any caller text.
void PdfSignOutputDevice::note(Placeholder& placeholder, const char* buffer, size_t length) {
    // Matches by address and length only. Counting in written lets HasSignaturePosition refuse a
    // placeholder that was written twice or never.
    if (!placeholder.data || buffer != placeholder.data || length != placeholder.length) return;
    placeholder.position = m_position;
    ++placeholder.written;
}

size_t PdfSignOutputDevice::Read(char* buffer, size_t length) {
    const size_t total = GetLength();
    // Reading at or past the end gives 0. A read may span both pieces: with a prefix of 100,
    // position 90 and length 20, 10 bytes come from the prefix and 10 from m_data at offset
    // 90+10-100 = 0.
    const size_t n = m_position < total ? std::min(length, total - m_position) : 0;
    size_t done = 0;
    if (m_position < m_prefixLength) {
        done = std::min(n, m_prefixLength - m_position);
        std::memcpy(buffer, m_prefix + m_position, done);
    }
    if (n > done) std::memcpy(buffer + done, m_data.data() + (m_position + done - m_prefixLength), n - done);
    m_position += n;
    return n;
}

void PdfSignOutputDevice::Seek(size_t offset) {
    // Seeking to exactly the end is allowed, so a following Write appends.
    if (offset > GetLength()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_ValueOutOfRange);
    m_position = offset;
}

std::vector<ZelFilePiece> PdfSignOutputDevice::Pieces() const {
    std::vector<ZelFilePiece> pieces;
    // An empty prefix gives no piece; m_data always gives one, even when it is empty.
    if (m_prefixLength) pieces.push_back({m_prefix, m_prefixLength});
    pieces.push_back({m_data.data(), m_data.size()});
    return pieces;
}

void PdfSignOutputDevice::ExpectPlaceholders(const PoDoFo::PdfData& byteRange, const PoDoFo::PdfData& contents) {
    // Positions are noted during writes, so the placeholders must be known before anything past
    // the prefix is written.
    if (GetLength() != m_prefixLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "placeholders of a document written already");
    // Only addresses and sizes are kept. If a data object's string buffer moves before it is
    // written, note never matches it.
    m_byteRange = Placeholder{byteRange.data().data(), byteRange.data().size()};
    m_contents = Placeholder{contents.data().data(), contents.data().size()};
    // A new pair of placeholders needs a new SetSignature before CheckWritten accepts it.
    m_signed = false;
}

bool PdfSignOutputDevice::HasSignaturePosition() const {
    const Placeholder& r = m_byteRange;
    const Placeholder& c = m_contents;
    // Written once each, and after the prefix, where nothing is overwritten
    // but by this device.
    if (r.written != 1 || c.written != 1 || r.position < m_prefixLength || c.position < m_prefixLength) return false;
    // /Contents needs at least its two angle brackets and must end within the document.
    if (c.length < 2 || c.position + c.length > GetLength()) return false;
    // The /ByteRange value is signed: it lies outside the /Contents value.
    if (r.position < c.position + c.length && c.position < r.position + r.length) return false;
    // Both positions are at least m_prefixLength here, so the subtraction gives a valid offset in
    // m_data.
    const char* value = m_data.data() + (c.position - m_prefixLength);
    return value[0] == '<' && value[c.length - 1] == '>';
}

void PdfSignOutputDevice::requirePosition() const {
    if (!HasSignaturePosition())
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "signature placeholders not written");
}

void PdfSignOutputDevice::AdjustByteRange() {
    requirePosition();
    const size_t f = GetLength();
    const size_t c = m_contents.position;
    const size_t end = c + m_contents.length;
    char text[64];
    // With /Contents at 1000, length 8194, in a 20000-byte file this gives "[ 0 1000 9194 10806]".
    int n = std::snprintf(text, sizeof text, "[ 0 %zu %zu %zu]", c, end, f - end);
    std::string range(text, static_cast<size_t>(n));
    const size_t width = m_byteRange.length;
    if (range.size() > width)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_ValueOutOfRange, "byte range does not fit its placeholder");
    // The text is padded so its length equals the placeholder's and no later offset moves. A
    // 25-character text in a 37-character placeholder loses its ']', gets 37-1-24 = 12 spaces,
    // then ']' again.
    if (range.size() < width) {
        range.pop_back();
        range.append(width - 1 - range.size(), ' ');
        range.push_back(']');
    }
    std::memcpy(&m_data[m_byteRange.position - m_prefixLength], range.data(), range.size());
}

void PdfSignOutputDevice::ForEachSignedRange(const std::function<void(const char*, size_t)>& consume) {
    requirePosition();
    const size_t tail = m_contents.position + m_contents.length;
    if (m_prefixLength) consume(m_prefix, m_prefixLength);
    // The first range ends just before '<'. When there is a prefix, it already covered the range's
    // start.
    consume(m_data.data(), m_contents.position - m_prefixLength);
    // The second range runs from just after '>' to the end of the file.
    consume(m_data.data() + (tail - m_prefixLength), GetLength() - tail);
}

long PdfSignOutputDevice::ReadForSignature(char* destination, size_t capacity) {
    requirePosition();
    const size_t head = m_contents.position;
    const size_t tail = GetLength() - (m_contents.position + m_contents.length);
    // Nothing is copied when the signed bytes do not fit.
    if (head > capacity || head + tail > capacity) return -1;
    size_t at = 0;
    ForEachSignedRange([&](const char* data, size_t length) {
        std::memcpy(destination + at, data, length);
        at += length;
    });
    return static_cast<long>(at);
}

void PdfSignOutputDevice::SetSignature(const PoDoFo::PdfData& signature) {
    requirePosition();
    const std::string& bytes = signature.data();
    // The digits between the brackets: a placeholder of length 8194 holds 8192 digits, room for
    // 4096 bytes.
    const size_t digits = m_contents.length - 2;
    if (2 * bytes.size() > digits)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_ValueOutOfRange, "signature longer than its placeholder");
    // The +1 skips the '<'.
    char* const begin = &m_data[m_contents.position + 1 - m_prefixLength];
    hex(bytes, begin);
    // Zero-filling the rest means a shorter signature leaves no earlier digits behind.
    std::fill(begin + 2 * bytes.size(), begin + digits, '0');
    // Kept so CheckWritten can rebuild the expected /Contents text.
    m_signature = bytes;
    m_signed = true;
}

const char* PdfSignOutputDevice::CheckWritten(
    uint64_t fileLength, const std::function<bool(uint64_t offset, void* buffer, size_t length)>& read) const {
    if (!m_signed || !HasSignaturePosition()) return "no signature was written into the document";
    if (fileLength != GetLength()) return "the file's length is not the document's";
    // Under this bound, the u32 cast passed to readByteRanges below is exact.
    if (fileLength > UINT32_MAX) return "the file is too large to verify";
    const Placeholder& r = m_byteRange;
    const Placeholder& c = m_contents;
    // Each key must sit directly before its value, so the value cannot start before the key's
    // length.
    if (r.position < kByteRangeKeyLength || c.position < kContentsKeyLength)
        return "a placeholder has no room for its key";

    // The /ByteRange key and value, read as the verifier reads them.
    std::string range(kByteRangeKeyLength + r.length, '\0');
    if (!read(r.position - kByteRangeKeyLength, &range[0], range.size())) return "/ByteRange cannot be read back";
    if (range.compare(0, kByteRangeKeyLength, kByteRangeKey) != 0) return "/ByteRange is not where it was written";
    ByteRanges ranges;
    const char* refused = nullptr;
    try {
        // Only the value is tokenized, then read by the verifier's own readByteRanges, so the
        // check and verification agree on what is signed.
        PoDoFo::PdfTokenizer tokenizer(range.data() + kByteRangeKeyLength, r.length);
        PoDoFo::PdfVariant value;
        tokenizer.GetNextVariant(value, nullptr);
        PoDoFo::PdfObject array(value);
        refused = readByteRanges(&array, static_cast<u32>(fileLength), ranges);
    } catch (const PoDoFo::PdfError&) {
        refused = "/ByteRange is not a PDF value";
    }
    if (refused) return refused;
    const uint64_t end = c.position + c.length;
    // The first range must end at '<', and the second must run from just after '>' to the end of
    // the file.
    if (ranges.length1 != c.position || ranges.offset2 != end || ranges.length2 != fileLength - end)
        return "/ByteRange does not name the ranges around /Contents";

    // The /Contents key and the signature's hex string, filled with "0".
    std::string contents(kContentsKeyLength + c.length, '\0');
    if (!read(c.position - kContentsKeyLength, &contents[0], contents.size())) return "/Contents cannot be read back";
    std::string expected = kContentsKey;
    expected += '<';
    // Built the way SetSignature fills the value: all zeros, then the signature's digits written
    // over the start.
    expected.append(c.length - 2, '0');
    expected += '>';
    hex(m_signature, &expected[kContentsKeyLength + 1]);
    if (contents != expected) return "/Contents does not hold the signature where it was written";
    return nullptr;
}
