/*
 * Fills in and checks the signature of a PDF the helper wrote, working only from the positions in
 * the helper's answer. The document is the input's first prefixLength bytes followed by the
 * written buffer. File positions minus prefixLength give offsets in that buffer.
 * ForEachSignedRange hands out the bytes around /Contents for digesting, SetSignature writes the
 * hex signature into the buffer, Pieces gives what to store, and CheckWritten reads the stored
 * file back at the noted positions.
 */
#include "service/formats/PdfSignedOutput.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "service/formats/PDFVerifier.h"

namespace {

const char kByteRangeKey[] = "/ByteRange";
const char kContentsKey[] = "/Contents";
const size_t kByteRangeKeyLength = sizeof(kByteRangeKey) - 1;
const size_t kContentsKeyLength = sizeof(kContentsKey) - 1;

// Two upper-case digits per byte; out needs 2n bytes and gets no terminator.
void hex(const u8* bytes, size_t n, char* out) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        *out++ = kHex[bytes[i] >> 4];
        *out++ = kHex[bytes[i] & 15];
    }
}

}  // namespace

PdfSignedOutput::PdfSignedOutput(const u8* input, pdfhelper::SignatureAnswer&& answer, u8* written)
    : m_input(input), m_answer(std::move(answer)), m_written(written) {}

void PdfSignedOutput::ForEachSignedRange(const std::function<void(const u8*, size_t)>& consume) const {
    const uint64_t prefix = m_answer.prefixLength;
    // tail is the file position just past '>'. The first range's part in written ends just before
    // '<'.
    const uint64_t tail = m_answer.contentsPosition + m_answer.contentsLength;
    const u8* written = m_written;
    if (prefix) consume(m_input, prefix);
    consume(written, m_answer.contentsPosition - prefix);
    consume(written + (tail - prefix), Length() - tail);
}

bool PdfSignedOutput::SetSignature(const ZelByteArray& signature) {
    // A contentsLength of 8194 leaves 8192 digits between the brackets, room for 4096 bytes.
    const size_t digits = m_answer.contentsLength - 2;
    // The size is checked before anything is written, so a refused signature leaves written
    // unchanged.
    if (2 * static_cast<size_t>(signature.getLength()) > digits) return false;
    char* const begin = reinterpret_cast<char*>(writtenAt(m_answer.contentsPosition + 1));
    hex(signature.getData(), signature.getLength(), begin);
    std::fill(begin + 2 * signature.getLength(), begin + digits, '0');
    // Kept so CheckWritten can rebuild the expected /Contents text.
    m_signature = signature;
    m_signed = true;
    return true;
}

std::vector<ZelFilePiece> PdfSignedOutput::Pieces() const {
    std::vector<ZelFilePiece> pieces;
    if (m_answer.prefixLength) pieces.push_back({m_input, m_answer.prefixLength});
    pieces.push_back({m_written, m_answer.writtenLength});
    return pieces;
}

const char* PdfSignedOutput::CheckWritten(uint64_t fileLength, const ZelFileReadAt& read) const {
    if (!m_signed) return "no signature was written into the document";
    if (fileLength != Length()) return "the file's length is not the document's";
    if (fileLength > UINT32_MAX) return "the file is too large to verify";
    const uint64_t r = m_answer.byteRangePosition, c = m_answer.contentsPosition;
    const size_t rLength = m_answer.byteRangeLength, cLength = m_answer.contentsLength;
    // Each key must sit directly before its value.
    if (r < kByteRangeKeyLength || c < kContentsKeyLength) return "a placeholder has no room for its key";

    // The /ByteRange key and value, read as the verifier reads them.
    std::string range(kByteRangeKeyLength + rLength, '\0');
    if (!read(r - kByteRangeKeyLength, &range[0], range.size())) return "/ByteRange cannot be read back";
    if (range.compare(0, kByteRangeKeyLength, kByteRangeKey) != 0) return "/ByteRange is not where it was written";
    pdfhelper::ByteRangeValue value;
    // The value is parsed as text, then read by the verifier's own readByteRanges, so the check
    // and verification agree on the signed bytes.
    if (!parseByteRangeText(range.data() + kByteRangeKeyLength, rLength, value))
        return "/ByteRange is not an array of integers";
    ByteRanges ranges;
    // The cast is exact because fileLength was bounded by UINT32_MAX above.
    if (const char* refused = readByteRanges(value, static_cast<u32>(fileLength), ranges)) return refused;
    const uint64_t end = c + cLength;
    if (ranges.length1 != c || ranges.offset2 != end || ranges.length2 != fileLength - end)
        return "/ByteRange does not name the ranges around /Contents";

    // The /Contents key and the signature's hex string, filled with "0".
    std::string contents(kContentsKeyLength + cLength, '\0');
    if (!read(c - kContentsKeyLength, &contents[0], contents.size())) return "/Contents cannot be read back";
    std::string expected = kContentsKey;
    expected += '<';
    expected.append(cLength - 2, '0');
    expected += '>';
    // Written over the zero-filled digits, the way SetSignature fills the value.
    hex(m_signature.getData(), m_signature.getLength(), &expected[kContentsKeyLength + 1]);
    if (contents != expected) return "/Contents does not hold the signature where it was written";
    return nullptr;
}
