#include "service/formats/PdfSignOutputDevice.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const char kByteRangeKey[] = "/ByteRange";
const size_t kByteRangeKeyLength = sizeof(kByteRangeKey) - 1;
// "[ 0 1234567890 1234567890 1234567890]": the placeholder the field writes.
const size_t kByteRangeTextLength = 37;

}  // namespace

PdfSignOutputDevice::PdfSignOutputDevice(size_t initialCapacity) { m_data.reserve(initialCapacity); }

PdfSignOutputDevice::~PdfSignOutputDevice() = default;

void PdfSignOutputDevice::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int bytes = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (bytes < 0) {
        va_end(args);
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    }
    PrintV(format, bytes, args);
    va_end(args);
}

void PdfSignOutputDevice::PrintV(const char* format, long bytes, va_list args) {
    std::vector<char> text(static_cast<size_t>(bytes) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    Write(text.data(), static_cast<size_t>(bytes));
}

void PdfSignOutputDevice::ReferPrefix(const char* bytes, size_t length) {
    if (GetLength() != 0) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "prefix of a device written to");
    m_prefix = bytes;
    m_prefixLength = length;
    m_position = length;
    m_searched = false;
}

void PdfSignOutputDevice::Write(const char* buffer, size_t length) {
    if (length == 0) return;
    if (m_position < m_prefixLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "write over the referred prefix");
    const size_t at = m_position - m_prefixLength;
    if (at == m_data.size()) {
        m_data.append(buffer, length);
    } else {
        if (at + length > m_data.size()) m_data.resize(at + length);
        std::memcpy(&m_data[at], buffer, length);
    }
    m_position += length;
    m_searched = false;
}

size_t PdfSignOutputDevice::Read(char* buffer, size_t length) {
    const size_t total = GetLength();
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
    if (offset > GetLength()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_ValueOutOfRange);
    m_position = offset;
}

std::vector<ZelFilePiece> PdfSignOutputDevice::Pieces() const {
    std::vector<ZelFilePiece> pieces;
    if (m_prefixLength) pieces.push_back({m_prefix, m_prefixLength});
    pieces.push_back({m_data.data(), m_data.size()});
    return pieces;
}

void PdfSignOutputDevice::SetSignatureSize(size_t n) {
    m_beacon.assign(2 * n, '0');
    m_searched = false;
}

// The placeholder belongs to the signature dictionary written last, so the
// last "/ByteRange" of the document is taken (an earlier signature's is
// filled already), and the beacon is searched only after it, where the
// dictionary's /Contents follows (PoDoFo writes keys in name order). A
// referred prefix holds only earlier signatures and is not searched.
// Positions are found in the written bytes and kept as document offsets.
void PdfSignOutputDevice::locatePlaceholders() {
    if (m_searched) return;
    m_searched = true;
    m_found = false;
    m_byteRangePosition = 0;
    m_beaconPosition = 0;
    const size_t length = m_data.size();
    if (m_beacon.empty() || length <= kByteRangeKeyLength) return;
    const char* data = m_data.data();
    // A document's first byte is never the key's (it opens with "%PDF").
    const size_t first = m_prefixLength ? 0 : 1;
    size_t p = 0;
    for (size_t i = length - kByteRangeKeyLength + 1; i-- > first;) {
        if (std::memcmp(data + i, kByteRangeKey, kByteRangeKeyLength) == 0) {
            p = i + kByteRangeKeyLength;
            break;
        }
    }
    if (p == 0) return;
    m_byteRangePosition = m_prefixLength + p;
    const size_t b = m_beacon.size();
    for (size_t q = p; q + b <= length; ++q) {
        // The beacon is a run of "0"; a quick test of its last byte skips
        // most positions before the full comparison.
        if (data[q] != '0' || data[q + b - 1] != '0') continue;
        if (std::memcmp(data + q, m_beacon.data(), b) == 0) {
            m_beaconPosition = m_prefixLength + q;
            m_found = true;
            return;
        }
    }
}

bool PdfSignOutputDevice::HasSignaturePosition() {
    locatePlaceholders();
    return m_found;
}

void PdfSignOutputDevice::requirePosition() {
    locatePlaceholders();
    // The beacon must lie inside "<...>" after the prefix, and the range
    // text must fit before it.
    if (!m_found || m_beaconPosition <= m_prefixLength || m_beaconPosition + m_beacon.size() >= GetLength() ||
        m_byteRangePosition + kByteRangeTextLength > m_beaconPosition)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "signature placeholders not found");
}

void PdfSignOutputDevice::AdjustByteRange() {
    requirePosition();
    const size_t f = GetLength();
    const size_t p = m_beaconPosition;
    const size_t b = m_beacon.size();
    char text[64];
    int n = std::snprintf(text, sizeof text, "[ 0 %zu %zu %zu]", p - 1, p + b + 1, f - b - p - 1);
    std::string range(text, static_cast<size_t>(n));
    if (range.size() < kByteRangeTextLength) {
        range.pop_back();
        range.append(kByteRangeTextLength - 1 - range.size(), ' ');
        range.push_back(']');
    }
    if (range.size() > kByteRangeTextLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_ValueOutOfRange, "byte range does not fit its placeholder");
    std::memcpy(&m_data[m_byteRangePosition - m_prefixLength], range.data(), range.size());
    m_searched = true;  // the overwritten text holds neither key nor beacon
}

void PdfSignOutputDevice::ForEachSignedRange(const std::function<void(const char*, size_t)>& consume) {
    requirePosition();
    const size_t tail = m_beaconPosition + m_beacon.size() + 1;
    if (m_prefixLength) consume(m_prefix, m_prefixLength);
    consume(m_data.data(), m_beaconPosition - 1 - m_prefixLength);
    consume(m_data.data() + (tail - m_prefixLength), GetLength() - tail);
}

long PdfSignOutputDevice::ReadForSignature(char* destination, size_t capacity) {
    requirePosition();
    const size_t head = m_beaconPosition - 1;
    const size_t tail = GetLength() - (m_beaconPosition + m_beacon.size() + 1);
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
    if (2 * bytes.size() > m_beacon.size())
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_ValueOutOfRange, "signature longer than its placeholder");
    static const char kHex[] = "0123456789ABCDEF";
    char* const begin = &m_data[m_beaconPosition - m_prefixLength];
    char* out = begin;
    for (unsigned char c : bytes) {
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 15];
    }
    std::fill(out, begin + m_beacon.size(), '0');
    m_searched = true;
}
