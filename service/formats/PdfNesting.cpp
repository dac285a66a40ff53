#include "service/formats/PdfNesting.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <podofo/podofo.h>

#include "foundation/ZelLogger.h"
#include "service/formats/PdfIncrementalUpdate.h"

using PoDoFo::PdfError;
using PoDoFo::PdfName;
using PoDoFo::PdfObject;

namespace {

const char* const kTag = "PdfNesting";
const size_t kDecodePiece = 64 * 1024;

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
    explicit NestingScanner(bool streams) : m_streams(streams) {}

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
            if (m_tokenLength < sizeof m_token) m_token[m_tokenLength] = static_cast<char>(c);
            ++m_tokenLength;
            return true;
        }
        if (endToken()) return false;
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
        m_tokenLength = 0;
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

    const bool m_streams;
    State m_state = State::Normal;
    int m_depth = 0;
    int m_parentheses = 0;
    char m_token[6] = {};
    size_t m_tokenLength = 0;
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

// ISO 32000-1 §7.5.7: the objects of an object stream, which PoDoFo decodes
// and parses while it loads the document, nest as deep as those outside.
// True unless the stream with this dictionary and data is an object stream
// whose objects nest too deep; 'at' is then the decoded offset.
bool objectStreamWithinLimit(const char* dictionary, size_t dictionaryLength, const char* data, size_t dataLength,
                             size_t& at) {
    NestingScanner scanner(false);
    try {
        // The dictionary has passed the scan: PoDoFo may read it.
        PoDoFo::PdfTokenizer tokenizer(dictionary, dictionaryLength);
        PoDoFo::PdfVariant value;
        tokenizer.GetNextVariant(value, nullptr);
        if (!value.IsDictionary()) return true;
        PdfObject object(value);
        const PdfObject* type = object.GetDictionary().GetKey(PdfName::KeyType);
        if (!type || !type->IsName() || type->GetName() != PdfName("ObjStm")) return true;
        ScannerSink sink(scanner);
        PoDoFo::TVecFilters filters = PoDoFo::PdfFilterFactory::CreateFilterList(&object);
        std::unique_ptr<PoDoFo::PdfOutputStream> decoder;
        if (!filters.empty())
            decoder.reset(PoDoFo::PdfFilterFactory::CreateDecodeStream(filters, &sink, &object.GetDictionary()));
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
        // A stream that does not decode here: what was decoded before the
        // error has been scanned.
    }
    at = scanner.offset();
    return !scanner.tooDeep();
}

}  // namespace

bool PdfNestingWithinLimit(const char* bytes, size_t length) {
    // PoDoFo's own diagnostics go to stderr; the host's log is ours.
    PdfError::EnableLogging(false);
    PdfError::EnableDebug(false);
    // ISO 32000-1 §7.6.1: the object streams of an encrypted document are
    // encrypted and do not decode here; nor are they tried, since PoDoFo's
    // filters keep their state after an error.
    const bool objectStreams = !PdfMayBeEncrypted(bytes, length);
    NestingScanner scanner(true);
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
        const char* dictionary = nullptr;
        size_t dictionaryLength = 0;
        size_t at = 0;
        if (objectStreams &&
            file.view(scanner.dictionaryStart(), scanner.dictionaryEnd(), dictionary, dictionaryLength) &&
            !objectStreamWithinLimit(dictionary, dictionaryLength, file.here(), dataLength, at)) {
            g_logger.error(0, kTag,
                           "Arrays and dictionaries nest deeper than %d levels at byte %zu of the object stream at "
                           "byte %zu",
                           kMaxPdfNesting, at, file.position());
            return false;
        }
        file.advance(dataLength);
        scanner.resume(file.position() - keywordEnd);
    }
    return true;
}
