/*
 * Keeps a PDF being written for signing as an optional referred prefix followed by bytes in a
 * memory file. Document offsets below m_prefixLength come from the prefix, and the rest map to the
 * file offset minus m_prefixLength. Appends collect in m_pending and go out in runs of kRun, while
 * overwrites, large writes, reads and placeholder checks flush first so the file is current. Write
 * records where PoDoFo emits the two expected placeholder objects; HasSignaturePosition checks
 * those spots and AdjustByteRange then writes the real ranges in place. FinishFile must run before
 * the file is used, since bytes may still be buffered.
 */
#include "service/pdfhelper/PdfSignOutputDevice.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Appended bytes are written out in runs of this size.
const size_t kRun = 1 << 20;

}  // namespace

PdfSignOutputDevice::PdfSignOutputDevice(size_t initialCapacity, ZelMemoryFile&& file) : m_file(std::move(file)) {
    // A file that is not valid is replaced by a new memory file, and failure to create one becomes
    // PoDoFo's out-of-memory error.
    if (!m_file.valid() && m_file.create("vantor-pdf-document") != 0) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_OutOfMemory);
    // m_pending is flushed on reaching kRun, so the reservation is capped near that size whatever
    // document length is expected.
    m_pending.reserve(std::min(initialCapacity, kRun) + 1024);
}

void PdfSignOutputDevice::writeAt(size_t at, const void* data, size_t length) const {
    if (m_file.writeAt(at, data, length) != 0)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_OutOfMemory, "the output file cannot be written");
}

void PdfSignOutputDevice::readAt(size_t at, void* data, size_t length) const {
    if (m_file.readAt(at, data, length) != 0)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "the output file cannot be read");
}

void PdfSignOutputDevice::flush() const {
    // Keeps m_flushed plus m_pending.size() equal to m_length: the pending bytes always belong
    // right after the flushed ones.
    if (m_pending.empty()) return;
    writeAt(m_flushed, m_pending.data(), m_pending.size());
    m_flushed += m_pending.size();
    m_pending.clear();
}

int PdfSignOutputDevice::FinishFile() {
    // A flush error becomes EIO instead of escaping as a PdfError.
    try {
        flush();
    } catch (const PoDoFo::PdfError&) {
        return EIO;
    }
    return 0;
}

PdfSignOutputDevice::~PdfSignOutputDevice() = default;

// PoDoFo prints most tokens of a document through here: one formatting
// into a buffer on the stack, a second only for the rare longer text.
void PdfSignOutputDevice::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // vsnprintf consumes the va_list it reads, so the first pass uses a copy and args stays usable
    // for PrintV.
    va_copy(copy, args);
    char text[256];
    const int bytes = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (bytes < 0) {
        va_end(args);
        PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    }
    // bytes excludes the terminator: 300 characters of output give bytes 300, which is not under
    // 256, so PrintV formats again into 301 bytes.
    if (static_cast<size_t>(bytes) < sizeof text) {
        Write(text, static_cast<size_t>(bytes));
    } else {
        PrintV(format, bytes, args);
    }
    va_end(args);
}

void PdfSignOutputDevice::PrintV(const char* format, long bytes, va_list args) {
    std::vector<char> text(static_cast<size_t>(bytes) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    // Only bytes characters are written; the vector's extra last byte holds vsnprintf's
    // terminator.
    Write(text.data(), static_cast<size_t>(bytes));
}

void PdfSignOutputDevice::ReferPrefix(const char* bytes, size_t length) {
    // Only an empty device may take a prefix, since bytes already written would otherwise sit
    // under the prefix's offsets.
    if (GetLength() != 0) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "prefix of a device written to");
    m_prefix = bytes;
    m_prefixLength = length;
    // Positions count the prefix, so the next Write lands at document offset length, which is file
    // offset 0.
    m_position = length;
}

void PdfSignOutputDevice::Write(const char* buffer, size_t length) {
    if (length == 0) return;
    // Seek can reach positions inside the prefix, but the prefix is never written.
    if (m_position < m_prefixLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "write over the referred prefix");
    // Noted before m_position moves, so a placeholder records the document offset of its first
    // byte.
    note(m_byteRange, buffer, length);
    note(m_contents, buffer, length);
    const size_t at = m_position - m_prefixLength;
    // Only an append shorter than kRun is buffered. An overwrite (at below m_length) flushes
    // first, so buffered older bytes cannot land after it and undo it.
    if (at == m_length && length < kRun) {
        m_pending.append(buffer, length);
        if (m_pending.size() >= kRun) flush();
    } else {
        // A large run (a stream's data) goes to the file straight from
        // where PoDoFo holds it.
        flush();
        writeAt(at, buffer, length);
        m_flushed = std::max(m_flushed, at + length);
    }
    m_length = std::max(m_length, at + length);
    m_position += length;
}

// PdfData::Write hands over the object's own bytes in one call: their
// address, not their text, tells the placeholder from any caller text.
void PdfSignOutputDevice::note(Placeholder& placeholder, const char* buffer, size_t length) {
    // A different pointer or length means some other text, even with the same characters.
    if (!placeholder.data || buffer != placeholder.data || length != placeholder.length) return;
    placeholder.position = m_position;
    // A count above 1 makes HasSignaturePosition fail, since the position would then be ambiguous.
    ++placeholder.written;
}

size_t PdfSignOutputDevice::Read(char* buffer, size_t length) {
    const size_t total = GetLength();
    // Reads stop at the document's end: at or past it, n is 0.
    const size_t n = m_position < total ? std::min(length, total - m_position) : 0;
    size_t done = 0;
    if (m_position < m_prefixLength) {
        done = std::min(n, m_prefixLength - m_position);
        std::memcpy(buffer, m_prefix + m_position, done);
    }
    if (n > done) {
        // The file part is read only after a flush, so buffered bytes are included.
        flush();
        readAt(m_position + done - m_prefixLength, buffer + done, n - done);
    }
    m_position += n;
    return n;
}

void PdfSignOutputDevice::Seek(size_t offset) {
    // An offset equal to GetLength is allowed, so the next Write appends.
    if (offset > GetLength()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_ValueOutOfRange);
    m_position = offset;
}

void PdfSignOutputDevice::ExpectPlaceholders(const PoDoFo::PdfData& byteRange, const PoDoFo::PdfData& contents) {
    if (GetLength() != m_prefixLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "placeholders of a document written already");
    m_byteRange = Placeholder{byteRange.data().data(), byteRange.data().size()};
    m_contents = Placeholder{contents.data().data(), contents.data().size()};
}

bool PdfSignOutputDevice::HasSignaturePosition() const {
    const Placeholder& r = m_byteRange;
    const Placeholder& c = m_contents;
    // Written once each, and after the prefix, where nothing is overwritten
    // but by this device.
    if (r.written != 1 || c.written != 1 || r.position < m_prefixLength || c.position < m_prefixLength) return false;
    // At least 2 leaves room for both angle brackets checked below.
    if (c.length < 2 || c.position + c.length > GetLength()) return false;
    // The /ByteRange value is signed: it lies outside the /Contents value.
    if (r.position < c.position + c.length && c.position < r.position + r.length) return false;
    // The brackets are read from the file, which must first hold every buffered byte.
    flush();
    char first = 0, last = 0;
    readAt(c.position - m_prefixLength, &first, 1);
    readAt(c.position - m_prefixLength + c.length - 1, &last, 1);
    return first == '<' && last == '>';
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
    // With /Contents at 1000 for 8194 bytes and a 20000-byte document, this gives "[ 0 1000 9194
    // 10806]", 20 characters.
    int n = std::snprintf(text, sizeof text, "[ 0 %zu %zu %zu]", c, end, f - end);
    std::string range(text, static_cast<size_t>(n));
    const size_t width = m_byteRange.length;
    if (range.size() > width)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_ValueOutOfRange, "byte range does not fit its placeholder");
    // Padding before the closing bracket keeps the width: 20 characters become 19, then 17 spaces
    // make 36, then "]" makes 37.
    if (range.size() < width) {
        range.pop_back();
        range.append(width - 1 - range.size(), ' ');
        range.push_back(']');
    }
    // Written straight to the file at the placeholder's file offset, leaving m_position and the
    // buffer alone.
    writeAt(m_byteRange.position - m_prefixLength, range.data(), range.size());
}

