// The output device a PDF is signed in: it holds the written document in
// memory, finds the signature dictionary's placeholders in it, writes the
// real /ByteRange over its placeholder, hands out the signed byte ranges and
// finally writes the signature into the /Contents value.
//
// Not PoDoFo's device of the same name: this one is the library's own, and
// the document is rendered straight into it (no second copy of the file).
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

class PdfSignOutputDevice : public PoDoFo::PdfOutputDevice {
public:
    // The underlying device is the device's own memory buffer; initial
    // capacity reserves room so that rendering a document of about that size
    // does not grow it.
    explicit PdfSignOutputDevice(size_t initialCapacity = 0);
    ~PdfSignOutputDevice() override;
    PdfSignOutputDevice(const PdfSignOutputDevice&) = delete;
    PdfSignOutputDevice& operator=(const PdfSignOutputDevice&) = delete;

    // The document begins with these bytes, which the device refers to
    // and never copies nor changes: the unchanged source of an incremental
    // update. They must outlive the device. Only on an empty device; the
    // position moves past them.
    void ReferPrefix(const char* bytes, size_t length);

    size_t GetLength() const override { return m_prefixLength + m_data.size(); }
    void Print(const char* format, ...) override;
    void PrintV(const char* format, long bytes, va_list args) override;
    // Writes at the current position (overwriting or extending), never
    // into the referred prefix (PoDoFo's internal-logic error). The
    // placeholders are searched over the whole document the next time they
    // are needed, so a document written in one call or in many gives the same
    // positions.
    void Write(const char* buffer, size_t length) override;
    size_t Read(char* buffer, size_t length) override;
    void Seek(size_t offset) override;
    size_t Tell() const override { return m_position; }
    void Flush() override {}

    // The beacon becomes 2n characters "0": the /Contents placeholder of a
    // signature of at most n bytes.
    void SetSignatureSize(size_t n);
    size_t GetSignatureSize() const { return m_beacon.size() / 2; }
    const std::string& GetSignatureBeacon() const { return m_beacon; }
    // The beacon was found after the last "/ByteRange" of the document.
    // Both are searched only after the referred prefix, where this device's
    // writer put the new signature dictionary.
    bool HasSignaturePosition();

    // Writes the real /ByteRange array over its 37-character placeholder
    // (ISO 32000-1 §12.8.1: the two ranges are everything but the /Contents
    // value with its angle brackets). Throws PoDoFo's internal-logic error
    // when the placeholders were not found.
    void AdjustByteRange();
    // Copies the two signed byte ranges, concatenated, into destination;
    // their total length, or -1 when it exceeds capacity.
    long ReadForSignature(char* destination, size_t capacity);
    // Hands the two signed ranges to consume, in file order, without copying.
    void ForEachSignedRange(const std::function<void(const char*, size_t)>& consume);
    // Writes the signature as upper-case hexadecimal into /Contents, filling
    // the rest with "0"; the document's length does not change. Throws
    // PoDoFo's value-out-of-range error when it does not fit.
    void SetSignature(const PoDoFo::PdfData& signature);

    // The whole document as written, in one or two pieces (the referred
    // prefix, then what was written).
    std::vector<ZelFilePiece> Pieces() const;

private:
    void locatePlaceholders();
    void requirePosition();

    const char* m_prefix = nullptr;
    size_t m_prefixLength = 0;
    std::string m_data;  // the document from m_prefixLength on
    size_t m_position = 0;
    std::string m_beacon;
    size_t m_byteRangePosition = 0;
    size_t m_beaconPosition = 0;
    bool m_found = false;
    bool m_searched = true;  // nothing written since the last search
};
