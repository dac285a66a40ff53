#include "service/pdfhelper/PdfIncrementalUpdate.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <istream>
#include <mutex>
#include <set>
#include <streambuf>
#include <utility>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "foundation/ZelLogger.h"
#include "service/pdfhelper/PdfSignatureFields.h"

using PoDoFo::PdfArray;
using PoDoFo::PdfDictionary;
using PoDoFo::PdfName;
using PoDoFo::PdfObject;
using PoDoFo::PdfReference;

// A read-only, seekable stream buffer over bytes it does not own.
class PdfSourceView::Buffer : public std::streambuf {
public:
    Buffer(const char* bytes, size_t length, PdfSourceMemory memory) : m_memory(memory) {
        char* begin = const_cast<char*>(bytes);  // never written through: no overflow or putback
        setg(begin, begin, begin + length);
        m_runStart = m_runEnd = begin;
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        return seekpos(pos_type(base + offset), which);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        off_type at = off_type(position);
        if (!(which & std::ios_base::in) || at < 0 || at > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + at, egptr());
        return position;
    }
    // Bulk reads: PoDoFo copies a stream's data out in pieces of 4 kB.
    std::streamsize xsgetn(char* to, std::streamsize count) override {
        const std::streamsize got = std::min<std::streamsize>(std::max<std::streamsize>(count, 0), egptr() - gptr());
        if (got == 0) return 0;
        char* from = gptr();
        std::memcpy(to, from, static_cast<size_t>(got));
        setg(eback(), from + got, egptr());
        if (m_memory == PdfSourceMemory::FileMapping) releasePassed(from, from + got);
        return got;
    }

private:
    // Gives back the whole pages of a run of consecutive reads once it is
    // long: a run begins wherever a read does not continue the last one.
    void releasePassed(char* from, char* to) {
        const uintptr_t kPage = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const ptrdiff_t kRun = 256 * 1024;
        if (from != m_runEnd) m_runStart = from;
        m_runEnd = to;
        if (m_runEnd - m_runStart < kRun) return;
        const uintptr_t first = (reinterpret_cast<uintptr_t>(m_runStart) + kPage - 1) & ~(kPage - 1);
        const uintptr_t end = reinterpret_cast<uintptr_t>(m_runEnd) & ~(kPage - 1);
        if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
        m_runStart = reinterpret_cast<char*>(end);
    }

    const PdfSourceMemory m_memory;
    char* m_runStart;
    char* m_runEnd;
};

PdfSourceView::PdfSourceView() = default;
PdfSourceView::~PdfSourceView() = default;

void PdfSourceView::viewSource(const char* bytes, size_t length, PdfSourceMemory memory) {
    m_stream.reset();
    m_buffer = std::make_unique<Buffer>(bytes, length, memory);
    m_stream = std::make_unique<std::istream>(m_buffer.get());
    m_source = bytes;
    m_sourceLength = length;
}

void PdfSourceView::viewMended(std::string&& mended) {
    m_stream.reset();
    m_mended = std::move(mended);
    m_buffer = std::make_unique<Buffer>(m_mended.data(), m_mended.size(), PdfSourceMemory::Owned);
    m_stream = std::make_unique<std::istream>(m_buffer.get());
}

namespace {

// ISO 32000-1 §7.6.3.3-4: the standard security handler computes and
// checks its keys with RC4 (revisions 2 to 4, AES documents included).
// PoDoFo asks OpenSSL for it, which keeps RC4 in its legacy provider: that
// provider is loaded once, before the first document is read (PoDoFo sets
// up the handler while it reads the trailer), when RC4 is not available;
// the default provider stays as it was. PoDoFo runs only in the helper
// program, whose OpenSSL serves nothing else.
void makeRc4Available() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The fetch initialises OpenSSL, whose exit handler is therefore
        // registered before the provider's below: the provider is unloaded
        // (with the library, or at exit) while OpenSSL still stands.
        EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
        if (rc4) {
            EVP_CIPHER_free(rc4);
            return;
        }
        static std::unique_ptr<OSSL_PROVIDER, int (*)(OSSL_PROVIDER*)> legacy(
            OSSL_PROVIDER_try_load(nullptr, "legacy", 1), OSSL_PROVIDER_unload);
    });
}

void raiseDataType(const char* what) { PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InvalidDataType, what); }

// ISO 32000-2 §7.6.3.1: an AES-encrypted string is the initialisation
// vector and the AES-CBC ciphertext of the string padded as RFC 8018 §6.1.1
// says: 1 to 16 bytes, each holding their count. Strips that padding from
// every string of value, which PoDoFo decrypted with it left on; a string
// that does not end in padding stays as it is. A Unicode string's bytes
// begin with its byte order mark, which PoDoFo keeps apart. Each string is
// mended in place: it is the value the file holds, no change to write.
void stripAesPadding(PdfObject& value) {
    if (value.IsDictionary()) {
        for (auto& entry : value.GetDictionary().GetKeys()) stripAesPadding(*entry.second);
        return;
    }
    if (value.IsArray()) {
        for (PdfObject& element : value.GetArray()) stripAesPadding(element);
        return;
    }
    if (!value.IsString() && !value.IsHexString()) return;
    PoDoFo::PdfString& text = const_cast<PoDoFo::PdfString&>(value.GetString());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.GetString());
    const size_t length = static_cast<size_t>(text.GetLength());
    const size_t pad = length > 0 ? bytes[length - 1] : 0;
    if (pad == 0 || pad > 16 || pad > length) return;
    for (size_t i = length - pad; i < length; ++i)
        if (bytes[i] != pad) return;
    if (text.IsUnicode()) {
        if (pad % 2 != 0) return;  // no whole UTF-16 code units
        text = PoDoFo::PdfString(reinterpret_cast<const PoDoFo::pdf_utf16be*>(bytes),
                                 static_cast<PoDoFo::pdf_long>((length - pad) / 2));
    } else {
        text = PoDoFo::PdfString(reinterpret_cast<const char*>(bytes), static_cast<PoDoFo::pdf_long>(length - pad),
                                 text.IsHex());
    }
}

// ISO 32000-1 §7.5.6: each incremental update adds a cross-reference
// section whose /Prev names the one before. PoDoFo 0.9.8's parser follows
// that chain by recursion, two levels per section of the recursion guard
// it also puts on the nesting of every object it reads; the guard stops at
// 256 levels (sized for a 1 MB stack), so a file of 128 sections did not
// load. While a document loads, the guard allows 4,096 levels more, room
// for 2,048 sections (the helper's stack holds them many times over);
// afterwards it allows 256 levels again. Not more: refusing a longer chain
// costs PoDoFo time that grows with the square of its depth (each level
// copies the error, with the call stack it gathers, as it passes it on),
// about a second here. The objects of object streams are read while the
// document loads: one nested deeper than 256 levels then costs PoDoFo time
// growing faster than its depth (seconds at 1,000 levels) until the
// helper's CPU limit ends it, where the guard refused it at once before.
class UpdateChainDepth {
public:
    static constexpr int32_t kSections = 2048;
    UpdateChainDepth() : m_saved(Guard::GetMaxRecursionDepth()) {
        Guard::SetMaxRecursionDepth(m_saved + 2 * kSections);
    }
    ~UpdateChainDepth() { Guard::SetMaxRecursionDepth(m_saved); }
    UpdateChainDepth(const UpdateChainDepth&) = delete;
    UpdateChainDepth& operator=(const UpdateChainDepth&) = delete;

private:
    using Guard = PoDoFo::PdfTokenizer::RecursionGuard;
    const int32_t m_saved;
};

// The objects PoDoFo's parser needs an owner for, built before the parser
// and destroyed after it.
struct PdfParserObjects {
    PoDoFo::PdfVecObjects objects;
};

// ISO 32000-1 §7.5.5, §7.5.6: the offset of the newest cross-reference
// section, which an update's /Prev names, as PoDoFo's parser finds it (a
// "startxref" past the end of the file is mended to the last "xref"): the
// parser that loads the document keeps the number to itself, so this one
// reads the document's structure again, cross-reference sections and
// trailers only.
class XRefOffset : private PdfParserObjects, private PoDoFo::PdfParser {
public:
    explicit XRefOffset(std::istream& source) : PdfParser(&objects) {
        m_device = PoDoFo::PdfRefCountedInputDevice(new PoDoFo::PdfInputDevice(&source));
    }
    int64_t read() {
        UpdateChainDepth chain;
        if (!IsPdfFile()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_NoPdfFile);
        ReadDocumentStructure();
        return GetXRefOffset();
    }
};

// PoDoFo 0.9.8's whole write builds its cross-reference table one object
// at a time, searching its subsections from the first for the one the
// number extends, and sorts the subsections, copying every entry, each
// time one begins. Every run of numbers missing from the document is a
// subsection: the write's work grows with objects times runs. Object
// streams (§7.5.7) leave one run each, as PoDoFo drops every stream once
// it has unpacked it: a document of 60,000 pages in 600 object streams
// spent two thirds of its writing there. A null object at each missing
// number keeps the table one subsection; nothing reads differently
// (§7.3.10: a reference to an object that does not exist is a reference
// to null). A document that leaves more numbers unused than it has
// objects keeps the remaining runs.
void fillNumberGaps(PoDoFo::PdfVecObjects& objects) {
    std::vector<PdfReference> gaps;
    const size_t budget = objects.GetSize();
    uint32_t next = 1;
    for (const PdfObject* object : objects) {
        const uint32_t number = object->Reference().ObjectNumber();
        for (; next < number && gaps.size() < budget; ++next) gaps.emplace_back(next, 0);
        next = std::max(next, number + 1);
    }
    for (const PdfReference& reference : gaps)
        objects.push_back(new PdfObject(reference, PoDoFo::PdfVariant::NullValue));
}

// ISO 32000-1 §7.5.5: the offset "startxref" gives, from the last one in
// the file's last kTail bytes (where PoDoFo looks as well); false when there
// is none.
constexpr size_t kTail = 1024;

bool findStartXRef(const char* bytes, size_t length, size_t& keyword, uint64_t& offset) {
    const std::string tail(bytes + (length > kTail ? length - kTail : 0), std::min(length, kTail));
    const size_t at = tail.rfind("startxref");
    if (at == std::string::npos) return false;
    keyword = length - tail.size() + at;
    size_t i = at + 9;
    while (i < tail.size() && std::isspace(static_cast<unsigned char>(tail[i]))) ++i;
    if (i == tail.size() || !std::isdigit(static_cast<unsigned char>(tail[i]))) return false;
    offset = 0;
    for (; i < tail.size() && std::isdigit(static_cast<unsigned char>(tail[i])) && offset < (1ull << 40); ++i)
        offset = offset * 10 + static_cast<uint64_t>(tail[i] - '0');
    return true;
}

// "N G obj" at offset: an indirect object, which is where a cross-reference
// stream's section begins (§7.5.8); a table's begins with "xref" (§7.5.4).
bool objectAt(const char* bytes, size_t length, uint64_t offset) {
    size_t i = static_cast<size_t>(offset);
    auto number = [&] {
        const size_t start = i;
        while (i < length && std::isdigit(static_cast<unsigned char>(bytes[i]))) ++i;
        return i > start;
    };
    auto space = [&] {
        const size_t start = i;
        while (i < length && std::isspace(static_cast<unsigned char>(bytes[i]))) ++i;
        return i > start;
    };
    return offset < length && number() && space() && number() && space() && length - i >= 3 &&
           std::memcmp(bytes + i, "obj", 3) == 0;
}

bool xrefAt(const char* bytes, size_t length, uint64_t offset) {
    return offset < length && length - offset >= 4 && std::memcmp(bytes + offset, "xref", 4) == 0;
}

// ISO 32000-1 §7.2.2: the white-space characters.
bool isPdfWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

// The keyword at i, after white-space from i on; i then past it.
bool keywordAfterSpace(const char* bytes, size_t length, size_t& i, const char* keyword) {
    while (i < length && isPdfWhiteSpace(bytes[i])) ++i;
    const size_t n = std::strlen(keyword);
    if (length - i < n || std::memcmp(bytes + i, keyword, n) != 0) return false;
    i += n;
    return true;
}

// §7.3.8.1: the offset just past the "endobj" of the stream object at
// offset, whose data is /Length bytes from the line after "stream", as
// PoDoFo reads the object, and its /Prev (§7.5.8.2) in prev, 0 for none; 0
// when the object there is no stream so ended, or its /Length is not a
// direct integer (§7.5.8: a cross-reference stream is read before any
// other object).
size_t streamObjectEnd(std::istream& source, const char* bytes, size_t length, uint64_t offset, uint64_t& prev) {
    prev = 0;
    try {
        source.clear();
        PdfParserObjects owner;
        PoDoFo::PdfRefCountedInputDevice device(new PoDoFo::PdfInputDevice(&source));
        PoDoFo::PdfParserObject object(&owner.objects, device, PoDoFo::PdfRefCountedBuffer(4096),
                                       static_cast<PoDoFo::pdf_long>(offset));
        object.SetLoadOnDemand(false);
        object.ParseFile(nullptr);
        if (!object.IsDictionary() || !object.HasStreamToParse()) return 0;
        const PoDoFo::PdfDictionary& dictionary = object.GetDictionary();
        const PdfObject* lengthKey = dictionary.GetKey(PdfName("Length"));
        if (!lengthKey || !lengthKey->IsNumber()) return 0;
        const PdfObject* prevKey = dictionary.GetKey(PdfName("Prev"));
        if (prevKey && prevKey->IsNumber() && prevKey->GetNumber() > 0)
            prev = static_cast<uint64_t>(prevKey->GetNumber());
        object.GetStream();  // reads the data, leaving the device just past it
        const std::streamoff end = device.Device()->Tell();
        if (end < 0 || static_cast<uint64_t>(end) > length) return 0;
        size_t i = static_cast<size_t>(end);
        if (!keywordAfterSpace(bytes, length, i, "endstream") || i == length || !isPdfWhiteSpace(bytes[i]) ||
            !keywordAfterSpace(bytes, length, i, "endobj"))
            return 0;
        return i;
    } catch (const PoDoFo::PdfError& e) {
        if (e.GetError() == PoDoFo::ePdfError_OutOfMemory) throw;
        return 0;
    }
}

// §7.5.8.1: in a file whose cross-reference sections are streams, the
// trailer is the stream's dictionary. A trailer dictionary standing right
// after the end of one of the file's cross-reference streams (the one
// startxref names, or one the /Prev chain from it names: in a linearized
// file, Annex F, the main section), before the last startxref, belongs to
// no section; PoDoFo 0.9.8 takes it for the trailer all the same, with its
// /Size, and loses the objects above that. The bytes with that "trailer"
// keyword blanked out (same length, same offsets), or false when the file
// has no such dictionary: the keyword must follow the stream's "endobj"
// across white-space only and be followed by "<<", so that no byte of any
// object changes.
bool withoutStrayTrailer(std::istream& source, const char* bytes, size_t length, std::string& mended) {
    size_t startxref = 0;
    uint64_t section = 0;
    if (!findStartXRef(bytes, length, startxref, section)) return false;
    std::set<uint64_t> seen;
    while (objectAt(bytes, length, section) && seen.insert(section).second &&
           seen.size() <= static_cast<size_t>(UpdateChainDepth::kSections)) {
        uint64_t prev = 0;
        size_t i = streamObjectEnd(source, bytes, length, section, prev);
        if (i == 0 || i >= startxref) return false;
        if (isPdfWhiteSpace(bytes[i])) {
            while (i < length && isPdfWhiteSpace(bytes[i])) ++i;
            const size_t trailer = i;
            if (keywordAfterSpace(bytes, startxref, i, "trailer") &&
                keywordAfterSpace(bytes, startxref, i, "<<")) {
                mended.assign(bytes, length);
                std::memset(&mended[trailer], ' ', 7);
                return true;
            }
        }
        section = prev;
    }
    return false;
}

}  // namespace

std::string DescribeLoadFailure(const char* bytes, size_t length, const PoDoFo::PdfError& error) {
    char words[256];
    // §7.5.2: the header is the file's first line; every offset counts from it.
    const size_t head = std::min<size_t>(length, kTail);
    const char* header = static_cast<const char*>(memmem(bytes, head, "%PDF-", 5));
    if (header && header != bytes) {
        std::snprintf(words, sizeof words, "its %%PDF- header stands at offset %zu, after bytes that are not PDF",
                      static_cast<size_t>(header - bytes));
        return words;
    }
    if (!header) return "it has no %PDF- header";
    size_t keyword = 0;
    uint64_t offset = 0;
    if (!findStartXRef(bytes, length, keyword, offset)) return "it has no startxref at its end";
    if (!xrefAt(bytes, length, offset) && !objectAt(bytes, length, offset)) {
        std::snprintf(words, sizeof words, "its startxref names offset %llu, where no cross-reference section begins",
                      static_cast<unsigned long long>(offset));
        return words;
    }
    switch (error.GetError()) {
        case PoDoFo::ePdfError_NoObject: return "an object it names is missing";
        case PoDoFo::ePdfError_NoXRef:
        case PoDoFo::ePdfError_InvalidXRef:
        case PoDoFo::ePdfError_InvalidXRefType:
        case PoDoFo::ePdfError_InvalidXRefStream:
        case PoDoFo::ePdfError_InvalidPredictor:
            std::snprintf(words, sizeof words, "its cross-reference at offset %llu is damaged",
                          static_cast<unsigned long long>(offset));
            return words;
        case PoDoFo::ePdfError_NoTrailer: return "it has no trailer";
        case PoDoFo::ePdfError_NoEOFToken: return "it has no %EOF marker";
        default:
            std::snprintf(words, sizeof words, "the PDF parser's error %s",
                          PoDoFo::PdfError::ErrorName(error.GetError()));
            return words;
    }
}

PdfMemDocument::PdfMemDocument() = default;

// The objects PoDoFo holds may still read from the view: they go first.
PdfMemDocument::~PdfMemDocument() = default;

void PdfMemDocument::Load(const char* bytes, size_t length, PdfSourceMemory memory) {
    makeRc4Available();
    viewSource(bytes, length, memory);
    // PoDoFo's device over a stream it does not own; the counted device
    // owns the PoDoFo device.
    PoDoFo::PdfRefCountedInputDevice device(new PoDoFo::PdfInputDevice(m_stream.get()));
    try {
        UpdateChainDepth chain;
        LoadFromDevice(device, false);
    } catch (const PoDoFo::PdfError& e) {
        // The objects lost to a stray trailer's /Size are missing ones.
        std::string mended;
        if (e.GetError() != PoDoFo::ePdfError_NoObject || !withoutStrayTrailer(*m_stream, bytes, length, mended))
            throw;
        g_logger.warning(0, "PdfMemDocument::Load",
                         "The document has a trailer dictionary after its cross-reference stream, which belongs to "
                         "no cross-reference section: it is read without that dictionary");
        // A second reading, of the mended bytes; what the update writes
        // after is still the source's own (m_source).
        viewMended(std::move(mended));
        PoDoFo::PdfRefCountedInputDevice again(new PoDoFo::PdfInputDevice(m_stream.get()));
        UpdateChainDepth chain;
        LoadFromDevice(again, false);
    }
    if (IsAes256()) restoreAes256Strings();

    // New objects take numbers above every number of the source, its free
    // ones included: a free entry may carry a later generation, and an
    // earlier signature's byte ranges must not meet a reused number.
    PoDoFo::PdfVecObjects& objects = GetObjects();
    objects.SetCanReuseObjectNumbers(false);
    int64_t size = static_cast<int64_t>(objects.GetObjectCount());
    const PdfObject* trailer = GetTrailer();
    if (trailer && trailer->IsDictionary()) {
        const PdfObject* sizeKey = trailer->GetDictionary().GetKey(PdfName("Size"));
        if (sizeKey && sizeKey->IsNumber()) size = std::max<int64_t>(size, sizeKey->GetNumber());
    }
    if (size > 1 && size < (int64_t(1) << 23))
        objects.SetObjectCount(PdfReference(static_cast<uint32_t>(size - 1), 0));
    m_sourceSize = static_cast<int64_t>(objects.GetObjectCount());

    // A source without /Info gets one from PoDoFo while loading, numbered
    // from the free list: possibly the number of an object stream PoDoFo
    // has unpacked. An update leaves the source's trailer without /Info
    // rather than write over that number.
    m_createdInfo = PdfReference();
    if (trailer && trailer->IsDictionary()) {
        const PdfObject* info = trailer->GetDictionary().GetKey(PdfName("Info"));
        PdfObject* object = info && info->IsReference() ? Resolve(*this, info) : nullptr;
        if (object && object->IsDirty()) m_createdInfo = object->Reference();
    }
}

bool PdfMemDocument::IsAes256() const {
    if (!GetEncrypted()) return false;
    // Revision 5 (an extension of ISO 32000-1) and revision 6.
    const PoDoFo::PdfEncrypt::EPdfEncryptAlgorithm algorithm = GetEncrypt()->GetEncryptAlgorithm();
    return algorithm == PoDoFo::PdfEncrypt::ePdfEncryptAlgorithm_AESV3 ||
           algorithm == PoDoFo::PdfEncrypt::ePdfEncryptAlgorithm_AESV3R6;
}

// PoDoFo 0.9.8's AES-256 handler turns padding off in the cipher context it
// keeps, while it authenticates: every string it then decrypts keeps its
// padding. The strings of the objects of the file itself are read here,
// before anything else changes them, and freed of it (ISO 32000-1 §7.6.1:
// the encryption dictionary's and a cross-reference stream's are not
// encrypted, nor the strings of objects in object streams, which come whole
// from their encrypted stream).
void PdfMemDocument::restoreAes256Strings() {
    PdfReference encryptReference;
    if (const PdfObject* encrypt = GetTrailer()->GetDictionary().GetKey(PdfName("Encrypt")))
        if (encrypt->IsReference()) encryptReference = encrypt->GetReference();
    for (PdfObject* object : GetObjects()) {
        if (!dynamic_cast<PoDoFo::PdfParserObject*>(object) || object->Reference() == encryptReference) continue;
        object->HasStream();  // parses the object now (PoDoFo reads it on first use)
        if (object->IsDictionary()) {
            const PdfObject* type = object->GetDictionary().GetKey(PdfName::KeyType);
            if (type && type->IsName() && type->GetName() == PdfName("XRef")) continue;
        }
        stripAesPadding(*object);
    }
}

void PdfMemDocument::Write(PoDoFo::PdfOutputDevice* device) {
    if (!m_incremental) {
        fillNumberGaps(GetObjects());
        PoDoFo::PdfMemDocument::Write(device);
        return;
    }
    if (!device) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    device->Write(m_source, m_sourceLength);
    WriteUpdate(device);
}

void PdfMemDocument::WriteUpdate(PoDoFo::PdfOutputDevice* device) {
    if (!device) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    if (!m_incremental || !m_source || device->Tell() != m_sourceLength)
        PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InternalLogic, "an update goes right after its source");
    std::vector<PdfObject*> list;
    CollectUpdateObjects(list);
    device->Write("\n", 1);
    PdfObject trailer(GetTrailer()->GetDictionary());
    if (m_createdInfo.IsIndirect()) trailer.GetDictionary().RemoveKey(PdfName("Info"));
    PdfWriter writer(list, trailer);
    writer.SetWriteMode(GetWriteMode());
    // PoDoFo 0.9.8's AES-256 handler (ISO 32000-2 §7.6.4.3) turns padding
    // off in its cipher context while it authenticates, and keeps that
    // context: it then encrypts no string whose length is not a multiple of
    // 16. A copy has a context of its own (PoDoFo's own whole write encrypts
    // with a copy as well).
    std::unique_ptr<PoDoFo::PdfEncrypt> encrypt;
    if (GetEncrypted()) encrypt.reset(PoDoFo::PdfEncrypt::CreatePdfEncrypt(*GetEncrypt()));
    writer.SetEncrypt(encrypt.get());
    writer.SetMinimumSize(m_sourceSize);
    // A stream of its own over the source: PoDoFo's objects read theirs
    // on demand.
    Buffer source(m_source, m_sourceLength, PdfSourceMemory::Owned);
    std::istream stream(&source);
    writer.WriteUpdate(device, XRefOffset(stream).read());
}

void PdfMemDocument::CollectUpdateObjects(std::vector<PdfObject*>& list) {
    std::set<PdfReference> listed;
    for (const PdfObject* object : list) listed.insert(object->Reference());
    // Only objects are listed: a direct value is written as part of its
    // parent.
    auto add = [&](PdfObject* object) {
        if (object && object->Reference().IsIndirect() && listed.insert(object->Reference()).second)
            list.push_back(object);
    };
    auto resolve = [&](PdfObject* value) -> PdfObject* {
        PdfObject* object = Resolve(*this, value);
        add(object);
        return object;
    };
    auto key = [&](PdfObject* dictionary, const char* name) -> PdfObject* {
        if (!dictionary || !dictionary->IsDictionary()) return nullptr;
        return resolve(dictionary->GetDictionary().GetKey(PdfName(name)));
    };

    FormFields form;
    if (WalkToFormFields(*this, form) != 0 || form.fields->GetArray().empty()) raiseDataType("form fields");
    add(form.catalog);
    add(form.form);
    add(form.fields);
    PdfObject& last = form.fields->GetArray().back();
    if (!last.IsReference()) raiseDataType("last field");
    PdfObject* field = Resolve(*this, &last);
    if (!field || !field->IsDictionary()) raiseDataType("field");
    PdfObject* page = field->GetDictionary().GetKey(PdfName("P"));
    PdfObject* signature = field->GetDictionary().GetKey(PdfName("V"));
    if (!page || !page->IsReference() || !signature || !signature->IsReference()) raiseDataType("field /P or /V");
    resolve(page);
    add(field);
    resolve(signature);

    // The appearance chain of the field (outer XObject, FRM, n0, n2 and the
    // image and font of n2).
    PdfObject* outer = key(key(field, "AP"), "N");
    PdfObject* frm = key(key(key(outer, "Resources"), "XObject"), "FRM");
    PdfObject* layers = key(key(frm, "Resources"), "XObject");
    key(layers, "n0");
    if (PdfObject* n2 = key(layers, "n2")) {
        PdfObject* resources = key(n2, "Resources");
        for (const char* kind : {"XObject", "Font"}) {
            PdfObject* entries = key(resources, kind);
            if (entries && entries->IsDictionary() && !entries->GetDictionary().GetKeys().empty())
                resolve(entries->GetDictionary().GetKeys().begin()->second);
        }
    }

    // Everything else the signing changed or created: an indirect /Annots
    // of the page or /Fields of the form, the form's default resources and
    // font, whatever PoDoFo made along the way. The encryption dictionary
    // is written in the clear and never changes.
    PdfReference encryptReference;
    if (const PdfObject* encrypt = GetTrailer()->GetDictionary().GetKey(PdfName("Encrypt")))
        if (encrypt->IsReference()) encryptReference = encrypt->GetReference();
    for (PdfObject* object : GetObjects()) {
        if (object->Reference() == encryptReference || object->Reference() == m_createdInfo) continue;
        if (object->IsDirty() || static_cast<int64_t>(object->Reference().ObjectNumber()) >= m_sourceSize) add(object);
    }
}

PdfWriter::PdfWriter(const std::vector<PdfObject*>& objects, const PdfObject& trailer)
    // A direct copy of the dictionary only: for a source whose last section
    // is a cross-reference stream, PoDoFo's trailer is that stream object.
    : m_objects(objects), m_trailer(trailer.IsDictionary() ? PdfObject(trailer.GetDictionary()) : PdfObject()) {}

void PdfWriter::WriteUpdate(PoDoFo::PdfOutputDevice* device, int64_t prevXRefOffset) {
    if (!device) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    if (prevXRefOffset < 0) PODOFO_RAISE_ERROR_INFO(PoDoFo::ePdfError_InvalidXRef, "no startxref in the source");
    if (!m_trailer.IsDictionary()) raiseDataType("trailer");

    struct Entry {
        uint32_t number;
        uint16_t generation;
        size_t offset;
    };
    std::vector<Entry> entries;
    for (PdfObject* object : m_objects) {
        const PdfReference& reference = object->Reference();
        entries.push_back({reference.ObjectNumber(), reference.GenerationNumber(), device->Tell()});
        object->WriteObject(device, m_mode, m_encrypt);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.number < b.number; });

    // ISO 32000-1 §7.5.4: one subsection per run of consecutive numbers;
    // a run from 1 begins at 0 with the head of the free list.
    const size_t xref = device->Tell();
    device->Print("xref\n");
    for (size_t i = 0; i < entries.size();) {
        size_t j = i + 1;
        while (j < entries.size() && entries[j].number == entries[j - 1].number + 1) ++j;
        const bool withHead = entries[i].number == 1;
        device->Print("%u %zu\n", withHead ? 0u : entries[i].number, j - i + (withHead ? 1 : 0));
        if (withHead) device->Print("0000000000 65535 f \n");
        for (size_t k = i; k < j; ++k)
            device->Print("%010zu %05u n \n", entries[k].offset, static_cast<unsigned>(entries[k].generation));
        i = j;
    }

    // The trailer of the loaded document with its own /Size and /Prev. A
    // source whose last section is a cross-reference stream gives the
    // stream's dictionary; its stream keys do not belong to a trailer.
    PdfDictionary& trailer = m_trailer.GetDictionary();
    for (const char* name : {"Size", "Prev", "Type", "W", "Index", "Length", "Filter", "DecodeParms", "XRefStm"})
        trailer.RemoveKey(PdfName(name));
    int64_t size = entries.empty() ? 0 : static_cast<int64_t>(entries.back().number) + 1;
    trailer.AddKey(PdfName("Size"), static_cast<PoDoFo::pdf_int64>(std::max(size, m_minimumSize)));
    trailer.AddKey(PdfName("Prev"), static_cast<PoDoFo::pdf_int64>(prevXRefOffset));
    device->Print("trailer\n");
    m_trailer.WriteObject(device, m_mode, nullptr);
    // WriteObject ends the dictionary with its line feed.
    device->Print("startxref\n%zu\n%%%%EOF\n", xref);
}
