#include "service/formats/PdfNesting.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <podofo/podofo.h>

#include "foundation/ZelLogger.h"
#include "service/formats/PdfIncrementalUpdate.h"

using PoDoFo::PdfError;
using PoDoFo::PdfName;
using PoDoFo::PdfObject;

namespace {

const char* const kTag = "PdfNesting";
const size_t kDecodePiece = 64 * 1024;
// The most definitions of an encryption dictionary looked at: each of them
// costs a decryption of every object stream.
const size_t kMaxEncryptionDefinitions = 4;

// Where the header of each definition of an object stands, in file order.
using ObjectHeaders = std::map<PoDoFo::PdfReference, std::vector<size_t>>;

// ISO 32000-1 §7.2.2, Tables 1 and 2.
bool isWhiteSpace(unsigned char c) { return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32; }
bool isDelimiter(unsigned char c) { return c != 0 && std::strchr("()<>[]{}/%", c) != nullptr; }

// The lexical structure of PDF objects (ISO 32000-1 §7.2, §7.3), fed in
// pieces, as far as nesting needs it: arrays and dictionaries open and close;
// the insides of strings and comments are skipped. With streams set it stops
// after the keyword "stream" that follows an object's dictionary, so that the
// caller skips the stream data; otherwise (the content of an object stream,
// which holds no streams) the keyword is a token like any other.
class NestingScanner {
public:
    // With headers, the offset of each object header "N G obj" outside any
    // array or dictionary goes there, in file order for each object.
    explicit NestingScanner(bool streams, ObjectHeaders* headers = nullptr)
        : m_streams(streams), m_headers(headers) {}

    // Scans from the start of data and returns how many bytes it consumed:
    // all of them, or fewer when it stopped at the end of a "stream" keyword
    // (atStream) or on the byte that passed the limit (tooDeep). A stopped
    // scanner consumes nothing.
    size_t feed(const char* data, size_t length) {
        size_t i = 0;
        while (i < length && !m_tooDeep && !m_atStream) {
            if (step(static_cast<unsigned char>(data[i]))) {
                ++i;
                ++m_offset;
            }
        }
        return i;
    }

    bool tooDeep() const { return m_tooDeep; }
    bool atStream() const { return m_atStream; }
    // The offset of the next byte, counted from the first byte ever fed.
    size_t offset() const { return m_offset; }
    // The dictionary the "stream" keyword followed: [start, end).
    size_t dictionaryStart() const { return m_dictionaryStart; }
    size_t dictionaryEnd() const { return m_dictionaryEnd; }
    // The object whose header came last (0 0 R before any).
    const PoDoFo::PdfReference& object() const { return m_object; }

    // Goes on after a stop at "stream", count bytes further on (the stream
    // data the caller skipped).
    void resume(size_t count) {
        m_atStream = false;
        m_offset += count;
    }

private:
    enum class State { Normal, Less, Greater, Comment, Literal, LiteralEscape, Hex };

    // One byte at m_offset; false when it is to be stepped again (in the
    // state it led to, or after a stop at "stream").
    bool step(unsigned char c) {
        switch (m_state) {
        case State::Comment:
            if (c == '\r' || c == '\n') m_state = State::Normal;
            return true;
        case State::Literal:
            // §7.3.4.2: balanced parentheses need no escape.
            if (c == '\\') m_state = State::LiteralEscape;
            else if (c == '(') ++m_parentheses;
            else if (c == ')' && --m_parentheses == 0) m_state = State::Normal;
            return true;
        case State::LiteralEscape:
            m_state = State::Literal;
            return true;
        case State::Hex:
            if (c == '>') m_state = State::Normal;
            return true;
        case State::Less:
            if (c != '<') {
                m_state = State::Hex;  // §7.3.4.3
                return false;
            }
            m_state = State::Normal;
            if (m_depth == 0) m_dictionaryStart = m_offset - 1;
            open();
            return true;
        case State::Greater:
            m_state = State::Normal;
            if (c != '>') return false;  // a stray '>'
            close();
            if (m_depth == 0) {
                m_afterDictionary = true;
                m_dictionaryEnd = m_offset + 1;
            }
            return true;
        case State::Normal:
            break;
        }
        if (!isWhiteSpace(c) && !isDelimiter(c)) {
            if (m_tokenLength == 0) {
                m_tokenStart = m_offset;
                m_tokenNumeric = true;
                m_tokenValue = 0;
            }
            if (m_tokenLength < sizeof m_token) m_token[m_tokenLength] = static_cast<char>(c);
            ++m_tokenLength;
            if (c < '0' || c > '9') m_tokenNumeric = false;
            else if (m_tokenNumeric) m_tokenValue = std::min<uint64_t>(m_tokenValue * 10 + (c - '0'), kNumberCap);
            return true;
        }
        if (endToken()) return false;
        // §7.2.3: a comment counts as white space between the parts of an
        // object header.
        if (!isWhiteSpace(c) && c != '%') m_numbersInRow = 0;
        switch (c) {
        case '%': m_state = State::Comment; break;
        case '(':
            m_state = State::Literal;
            m_parentheses = 1;
            m_afterDictionary = false;
            break;
        case '<': m_state = State::Less; break;
        case '>': m_state = State::Greater; break;
        case '[': open(); break;
        case ']':
            close();
            m_afterDictionary = false;
            break;
        case '/':  // a name is a token that begins with the solidus
            m_token[0] = '/';
            m_tokenLength = 1;
            m_tokenNumeric = false;
            break;
        default: break;  // white space, ')', '{', '}'
        }
        return true;
    }

    // Ends the token being read; true when it is the keyword "stream" right
    // after an object's dictionary (§7.3.8.1), where the scan stops.
    bool endToken() {
        if (m_tokenLength == 0) return false;
        const bool stream = m_tokenLength == 6 && std::memcmp(m_token, "stream", 6) == 0;
        const bool obj = m_tokenLength == 3 && std::memcmp(m_token, "obj", 3) == 0;
        m_tokenLength = 0;
        if (m_tokenNumeric) {
            m_numbers[0] = m_numbers[1];
            m_numberStarts[0] = m_numberStarts[1];
            m_numbers[1] = m_tokenValue;
            m_numberStarts[1] = m_tokenStart;
            ++m_numbersInRow;
        } else {
            // §7.3.10: "N G obj" begins an indirect object.
            if (obj && m_depth == 0 && m_numbersInRow >= 2 && m_numbers[0] <= UINT32_MAX &&
                m_numbers[1] <= UINT16_MAX) {
                m_object = PoDoFo::PdfReference(static_cast<uint32_t>(m_numbers[0]),
                                                static_cast<uint16_t>(m_numbers[1]));
                if (m_headers) (*m_headers)[m_object].push_back(m_numberStarts[0]);
            }
            m_numbersInRow = 0;
        }
        m_afterDictionary = m_afterDictionary && stream;
        if (!m_streams || !m_afterDictionary || m_depth != 0) return false;
        m_afterDictionary = false;
        m_atStream = true;
        return true;
    }

    void open() {
        m_afterDictionary = false;
        if (++m_depth > kMaxPdfNesting) m_tooDeep = true;
    }
    void close() {
        if (m_depth > 0) --m_depth;
    }

    static constexpr uint64_t kNumberCap = UINT64_MAX / 16;  // a value kept this far cannot overflow

    const bool m_streams;
    ObjectHeaders* const m_headers;
    State m_state = State::Normal;
    int m_depth = 0;
    int m_parentheses = 0;
    char m_token[6] = {};
    size_t m_tokenLength = 0;
    // The token's offset and, when it is an unsigned integer, its value;
    // the last two such tokens in a row, for an object header.
    size_t m_tokenStart = 0;
    bool m_tokenNumeric = false;
    uint64_t m_tokenValue = 0;
    uint64_t m_numbers[2] = {};
    size_t m_numberStarts[2] = {};
    int m_numbersInRow = 0;
    PoDoFo::PdfReference m_object;
    bool m_afterDictionary = false;
    bool m_atStream = false;
    bool m_tooDeep = false;
    size_t m_offset = 0;
    size_t m_dictionaryStart = 0;
    size_t m_dictionaryEnd = 0;
};

// A read-only position in the file's bytes that never passes their end.
class ByteCursor {
public:
    ByteCursor(const char* data, size_t length) : m_data(data), m_length(length) {}

    const char* here() const { return m_data + m_at; }
    size_t position() const { return m_at; }
    size_t remaining() const { return m_length - m_at; }
    void advance(size_t count) { m_at += std::min(count, remaining()); }
    // Steps over c when it is the next byte.
    void skip(char c) {
        if (remaining() > 0 && *here() == c) ++m_at;
    }
    // How far the next occurrence of text lies; remaining() when there is none.
    size_t distanceTo(const char* text) const {
        const void* found = memmem(here(), remaining(), text, std::strlen(text));
        return found ? static_cast<size_t>(static_cast<const char*>(found) - here()) : remaining();
    }
    // The bytes [start, end) of the whole data, when they lie inside it.
    bool view(size_t start, size_t end, const char*& data, size_t& length) const {
        if (start > end || end > m_length) return false;
        data = m_data + start;
        length = end - start;
        return true;
    }

private:
    const char* m_data;
    size_t m_length;
    size_t m_at = 0;
};

// Receives the decoded content of an object stream.
class ScannerSink : public PoDoFo::PdfOutputStream {
public:
    explicit ScannerSink(NestingScanner& scanner) : m_scanner(scanner) {}
    PoDoFo::pdf_long Write(const char* buffer, PoDoFo::pdf_long length) override {
        m_scanner.feed(buffer, static_cast<size_t>(length));
        return length;
    }
    void Close() override {}

private:
    NestingScanner& m_scanner;
};

// A stream of the file: the object it is, its dictionary and its data, as
// offsets into the file.
struct StreamSpan {
    PoDoFo::PdfReference object;
    size_t dictionaryStart;
    size_t dictionaryEnd;
    size_t dataStart;
    size_t dataLength;  // to "endstream", its end-of-line marker included
};

// Values read from the file by PoDoFo's tokenizer, without a copy of the
// file: only once the whole file has passed the scan, so that no value
// nests too deep for it.
class FileValues : private PdfSourceView {
public:
    FileValues(const char* bytes, size_t length) { viewSource(bytes, length); }

    // The first token at offset; empty when there is none.
    std::string keywordAt(size_t offset) {
        Reader reader(*this, offset);
        const char* token = nullptr;
        return reader.tokenizer.GetNextToken(token) && token ? token : "";
    }
    // The value at offset; with header, that of the object whose header
    // "N G obj" stands there (§7.3.10).
    bool valueAt(size_t offset, bool header, PoDoFo::PdfVariant& value) {
        Reader reader(*this, offset);
        if (header) {
            reader.tokenizer.GetNextNumber();
            reader.tokenizer.GetNextNumber();
            if (!reader.tokenizer.IsNextToken("obj")) return false;
        }
        reader.tokenizer.GetNextVariant(value, nullptr);
        return true;
    }

private:
    // A tokenizer of its own for each read: none keeps tokens it looked
    // ahead at from another place.
    struct Reader {
        Reader(FileValues& file, size_t offset)
            : device(new PoDoFo::PdfInputDevice(file.m_stream.get())), tokenizer(device, PoDoFo::PdfRefCountedBuffer(4096)) {
            device.Device()->Seek(static_cast<std::streamoff>(offset));
        }
        PoDoFo::PdfRefCountedInputDevice device;
        PoDoFo::PdfTokenizer tokenizer;
    };
};

// ISO 32000-1 §7.5.5, §7.5.8, §7.6.1, §7.6.3: the decryptions PoDoFo may set
// up while it loads the document. The trailer is the one the last
// "startxref" names (the dictionary after "trailer" of that cross-reference
// section, or its cross-reference stream's dictionary); its /Encrypt
// dictionary and the first string of its /ID make the security handler,
// authenticated with the empty user password. An indirect /Encrypt is each
// definition of its object in the file: PoDoFo reads the one its
// cross-reference table names, which is not looked for here. Returns the
// number of definitions (at least 1 for an encrypted document), 0 when the
// trailer names no /Encrypt (the document is not encrypted), -1 when no
// trailer is read here. A handler for each definition that authenticates
// goes to decryptions, none when there are more than
// kMaxEncryptionDefinitions. An encrypted document without any PoDoFo cannot
// open either: it parses none of its object streams.
int64_t documentDecryptions(const char* bytes, size_t length, const ObjectHeaders& headers,
                            std::vector<std::unique_ptr<PoDoFo::PdfEncrypt>>& decryptions) {
    const int64_t xref = PdfLastXRefOffset(bytes, length);
    if (xref < 0 || static_cast<uint64_t>(xref) >= length) return -1;
    FileValues values(bytes, length);
    PoDoFo::PdfVariant trailer;
    try {
        if (values.keywordAt(static_cast<size_t>(xref)) == "xref") {
            ByteCursor section(bytes, length);
            section.advance(static_cast<size_t>(xref));
            const size_t keyword = section.distanceTo("trailer");
            if (keyword == section.remaining()) return -1;
            values.valueAt(section.position() + keyword + std::strlen("trailer"), false, trailer);
        } else if (!values.valueAt(static_cast<size_t>(xref), true, trailer)) {
            return -1;
        }
    } catch (const PdfError&) {
        return -1;
    }
    if (!trailer.IsDictionary()) return -1;
    const PdfObject* encrypt = trailer.GetDictionary().GetKey(PdfName("Encrypt"));
    if (!encrypt) return 0;
    std::vector<PoDoFo::PdfVariant> definitions;
    if (!encrypt->IsReference()) {
        definitions.push_back(*encrypt);
    } else {
        auto header = headers.find(encrypt->GetReference());
        if (header == headers.end()) return 1;  // none: PoDoFo cannot read it either
        if (header->second.size() > kMaxEncryptionDefinitions) return static_cast<int64_t>(header->second.size());
        for (size_t offset : header->second) {
            definitions.emplace_back();
            try {
                values.valueAt(offset, true, definitions.back());
            } catch (const PdfError&) {
                definitions.back() = PoDoFo::PdfVariant();  // nor can PoDoFo read it
            }
        }
    }
    const PdfObject* id = trailer.GetDictionary().GetKey(PdfName("ID"));
    if (!id || !id->IsArray() || id->GetArray().empty() ||
        !(id->GetArray()[0].IsString() || id->GetArray()[0].IsHexString()))
        return static_cast<int64_t>(definitions.size());  // PoDoFo needs the /ID
    for (const PoDoFo::PdfVariant& definition : definitions) {
        if (!definition.IsDictionary()) continue;
        try {
            PdfObject handler(definition);
            std::unique_ptr<PoDoFo::PdfEncrypt> decryption(PoDoFo::PdfEncrypt::CreatePdfEncrypt(&handler));
            if (decryption && decryption->Authenticate("", id->GetArray()[0].GetString()))
                decryptions.push_back(std::move(decryption));
        } catch (const PdfError&) {
            // A handler PoDoFo cannot make: it cannot open the document with
            // this definition either.
        }
    }
    return static_cast<int64_t>(definitions.size());
}

enum class StreamCheck { Within, TooDeep, Unreadable };

// ISO 32000-1 §7.5.7: the objects of an object stream, which PoDoFo decrypts,
// decodes and parses while it loads the document, nest as deep as those
// outside. Within unless the stream is an object stream: TooDeep when its
// objects nest too deep ('at' is then the decoded offset), Unreadable when
// it cannot be decrypted or decoded to its end here.
StreamCheck checkObjectStream(const char* dictionary, size_t dictionaryLength, const char* data, size_t dataLength,
                              PoDoFo::PdfEncrypt* decryption, const PoDoFo::PdfReference& reference, size_t& at) {
    NestingScanner scanner(false);
    std::unique_ptr<PdfObject> object;
    try {
        // The dictionary has passed the scan: PoDoFo may read it.
        PoDoFo::PdfTokenizer tokenizer(dictionary, dictionaryLength);
        PoDoFo::PdfVariant value;
        tokenizer.GetNextVariant(value, nullptr);
        if (!value.IsDictionary()) return StreamCheck::Within;
        object.reset(new PdfObject(value));
    } catch (const PdfError&) {
        return StreamCheck::Within;  // no dictionary: no object stream
    }
    const PdfObject* type = object->GetDictionary().GetKey(PdfName::KeyType);
    if (!type || !type->IsName() || type->GetName() != PdfName("ObjStm")) return StreamCheck::Within;
    try {
        std::vector<unsigned char> plain;
        if (decryption) {
            // §7.3.8.2: /Length counts the data, without the end-of-line
            // marker before "endstream".
            size_t n = dataLength;
            const PdfObject* declared = object->GetDictionary().GetKey(PdfName::KeyLength);
            if (declared && declared->IsNumber() && declared->GetNumber() >= 0 &&
                static_cast<uint64_t>(declared->GetNumber()) <= dataLength) {
                n = static_cast<size_t>(declared->GetNumber());
            } else {
                if (n > 0 && data[n - 1] == '\n') --n;
                if (n > 0 && data[n - 1] == '\r') --n;
            }
            // An AES stream begins with its initialisation vector (§7.6.2).
            if (static_cast<PoDoFo::pdf_long>(n) < decryption->CalculateStreamOffset()) return StreamCheck::Unreadable;
            // The output is never longer than the input (RC4: exactly as
            // long, which PoDoFo requires of outLength); room to spare all
            // the same.
            plain.resize(n + 32);
            PoDoFo::pdf_long plainLength = static_cast<PoDoFo::pdf_long>(n);
            decryption->SetCurrentReference(reference);
            decryption->Decrypt(reinterpret_cast<const unsigned char*>(data), static_cast<PoDoFo::pdf_long>(n),
                                plain.data(), plainLength);
            data = reinterpret_cast<const char*>(plain.data());
            dataLength = std::min(plain.size(), static_cast<size_t>(std::max<PoDoFo::pdf_long>(plainLength, 0)));
        }
        ScannerSink sink(scanner);
        PoDoFo::TVecFilters filters = PoDoFo::PdfFilterFactory::CreateFilterList(object.get());
        std::unique_ptr<PoDoFo::PdfOutputStream> decoder;
        if (!filters.empty())
            decoder.reset(PoDoFo::PdfFilterFactory::CreateDecodeStream(filters, &sink, &object->GetDictionary()));
        PoDoFo::PdfOutputStream& input = decoder ? *decoder : sink;
        // In pieces, so that the decoding of what may be a great deal of data
        // ends soon after the limit is passed; then closed, which is what
        // releases a filter's state.
        for (ByteCursor piece(data, dataLength); piece.remaining() > 0 && !scanner.tooDeep();) {
            const size_t n = std::min<size_t>(piece.remaining(), kDecodePiece);
            input.Write(piece.here(), static_cast<PoDoFo::pdf_long>(n));
            piece.advance(n);
        }
        input.Close();
    } catch (const PdfError&) {
        // What was decoded before the error has been scanned.
        at = scanner.offset();
        return scanner.tooDeep() ? StreamCheck::TooDeep : StreamCheck::Unreadable;
    }
    at = scanner.offset();
    return scanner.tooDeep() ? StreamCheck::TooDeep : StreamCheck::Within;
}

}  // namespace

bool PdfNestingWithinLimit(const char* bytes, size_t length) {
    QuietPdfLibrary();
    // ISO 32000-1 §7.6.1: the object streams of an encrypted document are
    // encrypted; the headers of the objects tell where its encryption
    // dictionary is.
    const bool mayBeEncrypted = PdfMayBeEncrypted(bytes, length);
    ObjectHeaders headers;
    NestingScanner scanner(true, mayBeEncrypted ? &headers : nullptr);
    std::vector<StreamSpan> streams;
    ByteCursor file(bytes, length);
    while (file.remaining() > 0) {
        file.advance(scanner.feed(file.here(), file.remaining()));
        if (scanner.tooDeep()) {
            g_logger.error(0, kTag, "Arrays and dictionaries nest deeper than %d levels at byte %zu", kMaxPdfNesting,
                           scanner.offset());
            return false;
        }
        if (!scanner.atStream()) break;

        // ISO 32000-1 §7.3.8.1: the keyword is followed by CRLF or LF, the
        // data, an end-of-line marker and "endstream".
        const size_t keywordEnd = file.position();
        file.skip('\r');
        file.skip('\n');
        const size_t dataLength = file.distanceTo("endstream");
        if (dataLength == file.remaining()) {
            // No end: nothing is skipped, the bytes are scanned as objects.
            scanner.resume(file.position() - keywordEnd);
            continue;
        }
        streams.push_back(
            {scanner.object(), scanner.dictionaryStart(), scanner.dictionaryEnd(), file.position(), dataLength});
        file.advance(dataLength);
        scanner.resume(file.position() - keywordEnd);
    }

    // The object streams, now that no dictionary of the file nests too deep
    // for PoDoFo's tokenizer to read it.
    int64_t definitions = 0;
    std::vector<std::unique_ptr<PoDoFo::PdfEncrypt>> decryptions;
    if (mayBeEncrypted && !streams.empty()) {
        ReadyPdfDecryption(bytes, length);
        definitions = documentDecryptions(bytes, length, headers, decryptions);
        if (definitions > static_cast<int64_t>(kMaxEncryptionDefinitions)) {
            g_logger.error(0, kTag, "The encryption dictionary is defined %lld times",
                           static_cast<long long>(definitions));
            return false;
        }
        if (definitions > 0 && decryptions.empty()) return true;  // PoDoFo cannot open it
    }
    // A document that may be encrypted, whose trailer is not read here,
    // is read as it stands, but strictly.
    const bool encrypted = definitions != 0;
    if (decryptions.empty()) decryptions.emplace_back();  // read as it stands
    for (const StreamSpan& stream : streams) {
        const char* dictionary = nullptr;
        size_t dictionaryLength = 0;
        if (!file.view(stream.dictionaryStart, stream.dictionaryEnd, dictionary, dictionaryLength)) continue;
        for (const std::unique_ptr<PoDoFo::PdfEncrypt>& decryption : decryptions) {
            size_t at = 0;
            const StreamCheck check = checkObjectStream(dictionary, dictionaryLength, bytes + stream.dataStart,
                                                        stream.dataLength, decryption.get(), stream.object, at);
            if (check == StreamCheck::TooDeep) {
                g_logger.error(0, kTag,
                               "Arrays and dictionaries nest deeper than %d levels at byte %zu of the object stream "
                               "at byte %zu",
                               kMaxPdfNesting, at, stream.dataStart);
                return false;
            }
            // An encrypted object stream that does not decrypt and decode
            // here may have been read with another key than PoDoFo's: not
            // let through unchecked.
            if (check == StreamCheck::Unreadable && encrypted) {
                g_logger.error(0, kTag, "The encrypted object stream at byte %zu cannot be read to check its nesting",
                               stream.dataStart);
                return false;
            }
        }
    }
    return true;
}
