// The output device a PDF is written to for signing: it holds the written
// document in memory, notes where the writer puts the signature dictionary's
// placeholders and writes the real /ByteRange over its placeholder. The
// library then signs the ranges and fills /Contents (service/formats/
// PdfSignedOutput.h).
//
// Not PoDoFo's device of the same name: this one is the library's own, and
// the document is rendered straight into it (no second copy of the file):
// into a memory file, written through a small buffer (the pages are the
// file's, never this process's), which the library maps where it lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <podofo/podofo.h>

#include "foundation/ZelFile.h"
#include "foundation/ZelMemoryFile.h"

class PdfSignOutputDevice : public PoDoFo::PdfOutputDevice {
public:
    // The underlying device is a memory file: file, or one of the device's
    // own when it is none; initial capacity sizes the write buffer for a
    // document of about that size.
    explicit PdfSignOutputDevice(size_t initialCapacity = 0, ZelMemoryFile&& file = ZelMemoryFile());
    ~PdfSignOutputDevice() override;
    PdfSignOutputDevice(const PdfSignOutputDevice&) = delete;
    PdfSignOutputDevice& operator=(const PdfSignOutputDevice&) = delete;

    // The document begins with these bytes, which the device refers to
    // and never copies nor changes: the unchanged source of an incremental
    // update. They must outlive the device. Only on an empty device; the
    // position moves past them.
    void ReferPrefix(const char* bytes, size_t length);

    size_t GetLength() const override { return m_prefixLength + m_length; }
    void Print(const char* format, ...) override;
    void PrintV(const char* format, long bytes, va_list args) override;
    // Writes at the current position (overwriting or extending), never
    // into the referred prefix (PoDoFo's internal-logic error), and notes
    // the position of an expected placeholder (ExpectPlaceholders).
    void Write(const char* buffer, size_t length) override;
    size_t Read(char* buffer, size_t length) override;
    void Seek(size_t offset) override;
    size_t Tell() const override { return m_position; }
    void Flush() override {}

    // The signature dictionary's raw /ByteRange and /Contents values as the
    // document holds them (PdfSignatureField::GetByteRangePlaceholder and
    // GetContentsPlaceholder); /Contents is "<", 2n characters "0" and ">"
    // for a signature of at most n bytes. PoDoFo writes a raw value with one
    // Write of its own bytes, so Write notes where the writer puts exactly
    // these objects: caller text elsewhere in the document, whatever it
    // holds, never moves them. Set before the document is written; the
    // objects must outlive the writing.
    void ExpectPlaceholders(const PoDoFo::PdfData& byteRange, const PoDoFo::PdfData& contents);
    size_t GetSignatureSize() const { return m_contents.length < 2 ? 0 : (m_contents.length - 2) / 2; }
    // Each placeholder was written once, after the referred prefix, and the
    // /ByteRange value lies outside the /Contents value.
    bool HasSignaturePosition() const;

    // Writes the real /ByteRange array over its 37-character placeholder
    // (ISO 32000-1 §12.8.1: the two ranges are everything but the /Contents
    // value with its angle brackets). Throws PoDoFo's internal-logic error
    // when the placeholders were not written.
    void AdjustByteRange();

    // Where the document stands once AdjustByteRange has run, for the
    // library, which signs it: the referred prefix's length, the bytes
    // written after it, and the document offsets and lengths of the two
    // values.
    size_t PrefixLength() const { return m_prefixLength; }
    size_t WrittenLength() const { return m_length; }
    // Writes out what is buffered: the memory file then holds every byte
    // written. 0 or the errno.
    int FinishFile();
    // The memory file the bytes after the prefix are written to.
    const ZelMemoryFile& File() const { return m_file; }
    size_t ByteRangePosition() const { return m_byteRange.position; }
    size_t ByteRangeLength() const { return m_byteRange.length; }
    size_t ContentsPosition() const { return m_contents.position; }
    size_t ContentsLength() const { return m_contents.length; }

private:
    // A raw value of the signature dictionary and where it was written.
    struct Placeholder {
        const char* data = nullptr;  // PoDoFo's bytes of the object: its identity
        size_t length = 0;
        size_t position = 0;  // document offset of its first byte
        int written = 0;      // how many times the writer wrote it
    };
    void note(Placeholder& placeholder, const char* buffer, size_t length);
    void requirePosition() const;

    const char* m_prefix = nullptr;
    size_t m_prefixLength = 0;
    // What was appended and not yet written to the file: the bytes from
    // m_flushed on.
    void flush() const;
    void writeAt(size_t at, const void* data, size_t length) const;
    void readAt(size_t at, void* data, size_t length) const;

    ZelMemoryFile m_file;  // the document from m_prefixLength on
    size_t m_length = 0;
    mutable size_t m_flushed = 0;
    mutable std::string m_pending;
    size_t m_position = 0;
    Placeholder m_byteRange;
    Placeholder m_contents;
};
