// PDF incremental update (ISO 32000-1 §7.5.6): a signed document is signed
// again by appending the objects the new signature changed or created, with
// a cross-reference section and a trailer of their own, after the unchanged
// bytes of the source, so that the earlier signatures still cover exactly
// what they signed.
//
// PdfMemDocument is PoDoFo's document plus what the update needs from
// loading (the source bytes, their /Size) and an incremental branch of
// Write. PdfWriter writes the update itself. Both are this library's own
// classes, not PoDoFo's of the same names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <podofo/podofo.h>

// What the bytes of a source are. A file mapping is one of a file nobody
// writes while the document lives, read-only and page-aligned: the pages a
// long run of reads has passed are given back to the kernel (a later read
// maps them again), so that a whole write, which reads every stream of the
// document, does not hold the source in memory beside PoDoFo's copies.
enum class PdfSourceMemory { Owned, FileMapping };

// The source bytes as a std::istream without copying them: PoDoFo's parser
// reads the document, and later its streams, from there.
class PdfSourceView {
protected:
    PdfSourceView();
    ~PdfSourceView();
    void viewSource(const char* bytes, size_t length, PdfSourceMemory memory);

    // The bytes the parser reads instead of the source's, when the source's
    // own did not load (PdfMemDocument::Load): the same length, the same
    // offsets.
    void viewMended(std::string&& mended);

    const char* m_source = nullptr;
    size_t m_sourceLength = 0;
    std::string m_mended;
    class Buffer;
    std::unique_ptr<Buffer> m_buffer;
    std::unique_ptr<std::istream> m_stream;
};

// The view is a base ahead of PoDoFo's document so that it outlives the
// objects that read from it.
class PdfMemDocument : private PdfSourceView, public PoDoFo::PdfMemDocument {
public:
    PdfMemDocument();
    ~PdfMemDocument() override;

    // Loads the document from the bytes, which must stay valid and unchanged
    // as long as the document lives (they are read on demand and written
    // back unchanged by an incremental update). Throws
    // PoDoFo::PdfError when the bytes are no loadable PDF. Reads files of up
    // to 2,048 cross-reference sections (ISO 32000-1 §7.5.6). A
    // cross-reference stream's file whose last "trailer" keyword follows
    // no table is read as that stream's (ISO 32000-1 §7.5.8), which PoDoFo
    // 0.9.8 reads only without the keyword.
    void Load(const char* bytes, size_t length, PdfSourceMemory memory = PdfSourceMemory::Owned);

    // True for a document encrypted with AES-256 (ISO 32000-2 §7.6.4.3).
    // PoDoFo 0.9.8's whole write damages its encryption dictionary (a /U
    // that no reader accepts): it is only ever written by an incremental
    // update.
    bool IsAes256() const;

    void SetIncrementalUpdate(bool incremental) { m_incremental = incremental; }
    bool GetIncrementalUpdate() const { return m_incremental; }

    // Flag clear: PoDoFo's full write, with a null object at each number
    // the document leaves unused below its highest (at most one per object
    // of the document). Flag set: the source bytes, a line feed and the
    // update.
    void Write(PoDoFo::PdfOutputDevice* device);
    // The line feed and the update alone, on a device that holds the
    // source bytes already and stands right after them (PoDoFo's
    // internal-logic error otherwise): one that refers to them spares a
    // copy of the source.
    void WriteUpdate(PoDoFo::PdfOutputDevice* device);

    // Appends the objects a new signature field changed or created: the
    // catalog, an indirect form, the page, the field, its signature
    // dictionary and its appearance objects first, then every other object
    // changed or created since loading (an indirect /Annots or /Fields
    // array, fonts, resources). Each object once.
    void CollectUpdateObjects(std::vector<PoDoFo::PdfObject*>& list);

    // The source trailer's /Size (at least the object count PoDoFo found).
    int64_t GetSourceSize() const { return m_sourceSize; }
    size_t GetSourceLength() const { return m_sourceLength; }
    const char* GetSourceBytes() const { return m_source; }

private:
    void restoreAes256Strings();

    bool m_incremental = false;
    int64_t m_sourceSize = 0;
    PoDoFo::PdfReference m_createdInfo;  // an /Info PoDoFo made while loading
};

// What keeps bytes that PoDoFo refused (error) from loading as a PDF, in
// words: a header that is not at the start, a startxref that names no
// cross-reference section, or what PoDoFo found.
std::string DescribeLoadFailure(const char* bytes, size_t length, const PoDoFo::PdfError& error);

// Writes an update: the objects of its list, a cross-reference table with
// one subsection per run of consecutive object numbers, the trailer and the
// end of file.
class PdfWriter {
public:
    // Neither the objects nor the trailer are owned; the trailer is copied.
    PdfWriter(const std::vector<PoDoFo::PdfObject*>& objects, const PoDoFo::PdfObject& trailer);

    void SetWriteMode(PoDoFo::EPdfWriteMode mode) { m_mode = mode; }
    // Strings and streams are encrypted with it (the source's encryption:
    // the update belongs to the same encrypted document).
    void SetEncrypt(PoDoFo::PdfEncrypt* encrypt) { m_encrypt = encrypt; }
    // /Size is never written smaller than this (the source's /Size).
    void SetMinimumSize(int64_t size) { m_minimumSize = size; }

    // Offsets are the device's positions, so the device must hold the
    // source bytes before the update. Throws PoDoFo's invalid-handle error
    // for a null device.
    void WriteUpdate(PoDoFo::PdfOutputDevice* device, int64_t prevXRefOffset);

private:
    const std::vector<PoDoFo::PdfObject*>& m_objects;
    PoDoFo::PdfObject m_trailer;
    PoDoFo::EPdfWriteMode m_mode = PoDoFo::ePdfWriteMode_Compact;
    PoDoFo::PdfEncrypt* m_encrypt = nullptr;
    int64_t m_minimumSize = 0;
};
