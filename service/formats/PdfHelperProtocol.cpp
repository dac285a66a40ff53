#include "service/formats/PdfHelperProtocol.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "foundation/asn1/CASN1Exception.h"
#include "foundation/asn1/DerCodec.h"
#include "vantor.h"

namespace pdfhelper {

namespace {

const u8 kInteger = 0x02, kBoolean = 0x01, kOctets = 0x04, kNull = 0x05, kSequence = 0x30;

// Encoding: each value appended whole (identifier, definite length,
// content); a constructed value is its content built first, then wrapped.
class Writer {
public:
    // The identifier and length of a value whose n content octets follow.
    void header(u8 tag, uint64_t n) {
        if (n > std::numeric_limits<u32>::max() - 16) throw CASN1ParsingException("value too long to encode");
        u8 bytes[10];
        m_out.append(bytes, der::writeHeader(tag, n, bytes));
    }
    void put(u8 tag, const u8* data, uint64_t n) {
        header(tag, n);
        if (n) m_out.append(data, static_cast<u32>(n));
    }
    void integer(int64_t v) {
        // X.690 §8.3: two's complement, big-endian, in the fewest octets.
        u8 bytes[8];
        for (int i = 7; i >= 0; --i) {
            bytes[i] = static_cast<u8>(v & 0xFF);
            v >>= 8;
        }
        int start = 0;
        while (start < 7 && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80)) ||
                             (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
            ++start;
        put(kInteger, bytes + start, static_cast<uint64_t>(8 - start));
    }
    void boolean(bool v) {
        u8 b = v ? 0xFF : 0x00;
        put(kBoolean, &b, 1);
    }
    void octets(const std::string& s) { put(kOctets, reinterpret_cast<const u8*>(s.data()), s.size()); }
    void octets(const ZelByteArray& b) { put(kOctets, b.getData(), b.getLength()); }
    void null() { put(kNull, nullptr, 0); }
    // Optional text: the string, or NULL.
    void text(bool present, const std::string& s) { present ? octets(s) : null(); }
    void sequence(const Writer& content) { put(kSequence, content.m_out.getData(), content.m_out.getLength()); }
    ZelByteArray take() { return std::move(m_out); }

private:
    ZelByteArray m_out;
};

// Decoding: a bounded cursor over the content of one constructed value;
// every read checks the tag it expects and the length against what remains
// (der::readHeader), and nothing is read past the end.
class Reader {
public:
    Reader(const u8* data, u32 size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_position == m_size; }
    const u8* data() const { return m_data; }
    u32 size() const { return m_size; }
    u8 peekTag() const {
        if (atEnd()) fail("value missing");
        return m_data[m_position];
    }
    Reader value(u8 tag) {
        if (atEnd()) fail("value missing");
        der::Header h = der::readHeader(m_data + m_position, m_size - m_position);
        if (h.indefinite || h.tag != tag) fail("unexpected value");
        Reader content(m_data + m_position + h.headerSize, h.length);
        m_position += h.headerSize + h.length;
        return content;
    }
    Reader sequence() { return value(kSequence); }
    int64_t integer(int64_t low, int64_t high) {
        Reader v = value(kInteger);
        if (v.m_size == 0 || v.m_size > 8) fail("integer out of range");
        int64_t n = (v.m_data[0] & 0x80) ? -1 : 0;
        for (u32 i = 0; i < v.m_size; ++i) n = static_cast<int64_t>(static_cast<uint64_t>(n) << 8 | v.m_data[i]);
        if (n < low || n > high) fail("integer out of range");
        return n;
    }
    int32_t int32() { return static_cast<int32_t>(integer(INT32_MIN, INT32_MAX)); }
    uint64_t length() { return static_cast<uint64_t>(integer(0, std::numeric_limits<u32>::max())); }
    bool boolean() {
        Reader v = value(kBoolean);
        if (v.m_size != 1) fail("boolean of more than one octet");
        return v.m_data[0] != 0;
    }
    std::string octets() {
        Reader v = value(kOctets);
        return std::string(reinterpret_cast<const char*>(v.m_data), v.m_size);
    }
    ZelByteArray bytes() {
        Reader v = value(kOctets);
        return ZelByteArray(v.m_data, v.m_size);
    }
    void null() { value(kNull); }
    // Optional text: false for NULL.
    bool text(std::string& s) {
        if (peekTag() == kNull) {
            null();
            return false;
        }
        s = octets();
        return true;
    }
    void end() const {
        if (!atEnd()) fail("unexpected value at the end");
    }
    [[noreturn]] static void fail(const char* why) { throw CASN1ParsingException(why); }

private:
    const u8* m_data;
    u32 m_size;
    u32 m_position = 0;
};

Reader topLevel(const u8* data, u32 size) {
    Reader outer(data, size);
    Reader content = outer.sequence();
    outer.end();
    return content;
}

void encodeSigning(Writer& w, const SigningRequest& s) {
    Writer c;
    for (int32_t v : {s.page, s.left, s.bottom, s.width, s.height}) c.integer(v);
    for (const std::string* t : {&s.reason, &s.reasonLabel, &s.name, &s.nameLabel, &s.location, &s.locationLabel,
                                 &s.fieldSubFilter})
        c.octets(*t);
    c.text(s.hasImage, s.imagePath);
    c.text(s.hasDescription, s.description);
    c.text(s.hasGraphometric, s.graphometricData);
    c.text(s.hasGraphometricVersion, s.graphometricVersion);
    w.sequence(c);
}

SigningRequest decodeSigning(Reader r) {
    SigningRequest s;
    for (int32_t* v : {&s.page, &s.left, &s.bottom, &s.width, &s.height}) *v = r.int32();
    for (std::string* t : {&s.reason, &s.reasonLabel, &s.name, &s.nameLabel, &s.location, &s.locationLabel,
                           &s.fieldSubFilter})
        *t = r.octets();
    s.hasImage = r.text(s.imagePath);
    s.hasDescription = r.text(s.description);
    s.hasGraphometric = r.text(s.graphometricData);
    s.hasGraphometricVersion = r.text(s.graphometricVersion);
    r.end();
    return s;
}

void encodeField(Writer& w, const FieldFacts& f) {
    Writer c;
    c.integer(f.code);
    for (int32_t v : f.rect) c.integer(v);
    c.integer(f.valueObject);
    c.integer(f.valueGeneration);
    c.octets(f.subFilter);
    c.text(f.hasContents, f.contents);
    if (!f.byteRange.isArray) {
        c.null();
    } else {
        Writer range;
        for (size_t i = 0; i < f.byteRange.values.size(); ++i)
            f.byteRange.integer[i] ? range.integer(f.byteRange.values[i]) : range.null();
        c.sequence(range);
    }
    w.sequence(c);
}

FieldFacts decodeField(Reader r) {
    FieldFacts f;
    f.code = static_cast<int32_t>(r.integer(-6, 0));
    for (int32_t& v : f.rect) v = r.int32();
    f.valueObject = static_cast<uint32_t>(r.integer(0, std::numeric_limits<uint32_t>::max()));
    f.valueGeneration = static_cast<uint32_t>(r.integer(0, std::numeric_limits<uint32_t>::max()));
    f.subFilter = r.octets();
    f.hasContents = r.text(f.contents);
    if (r.peekTag() == kNull) {
        r.null();
    } else {
        Reader range = r.sequence();
        f.byteRange.isArray = true;
        while (!range.atEnd()) {
            const bool integer = range.peekTag() == kInteger;
            f.byteRange.values.push_back(integer ? range.integer(INT64_MIN, INT64_MAX) : 0);
            if (!integer) range.null();
            f.byteRange.integer.push_back(integer);
        }
    }
    r.end();
    return f;
}

// Answer ::= SEQUENCE { result INTEGER, body ANY OPTIONAL }: the body is
// read only for result 0, and must then be there. Any other result must be
// one the operation can give.
Reader answerBody(const ZelByteArray& bytes, std::initializer_list<int64_t> results, int64_t& result, bool& hasBody) {
    Reader r = topLevel(bytes.getData(), bytes.getLength());
    result = r.integer(INT32_MIN, std::numeric_limits<uint32_t>::max());
    if (result != 0 && std::find(results.begin(), results.end(), result) == results.end())
        Reader::fail("a result the operation does not give");
    hasBody = result == 0;
    if (!hasBody) r.end();
    return r;
}

// Answer ::= SEQUENCE { result 0, body }.
ZelByteArray success(const Writer& body) {
    Writer c;
    c.integer(0);
    c.sequence(body);
    Writer w;
    w.sequence(c);
    return w.take();
}

}  // namespace

void encodeRequest(const Request& request, ZelByteArray& head, ZelByteArray& tail) {
    Writer before;
    before.integer(static_cast<int64_t>(request.operation));
    before.octets(request.logFile);
    before.integer(request.logLevel);
    before.header(kOctets, request.documentLength);
    Writer after;
    if (request.operation == Operation::PrepareSignature) encodeSigning(after, request.signing);
    ZelByteArray b = before.take(), a = after.take();
    Writer outer;
    outer.header(kSequence, static_cast<uint64_t>(b.getLength()) + request.documentLength + a.getLength());
    head = outer.take();
    head.append(b);
    tail = std::move(a);
}

Request decodeRequest(const u8* data, u32 size) {
    Reader r = topLevel(data, size);
    Request request;
    request.operation = static_cast<Operation>(r.integer(1, 2));
    request.logFile = r.octets();
    request.logLevel = r.int32();
    Reader document = r.value(kOctets);
    request.document = document.data();
    request.documentLength = document.size();
    if (request.operation == Operation::PrepareSignature) request.signing = decodeSigning(r.sequence());
    r.end();
    return request;
}

ZelByteArray encodeFailure(int64_t result) {
    Writer c;
    c.integer(result);
    Writer w;
    w.sequence(c);
    return w.take();
}

ZelByteArray encodeFieldsAnswer(int64_t result, const FieldsAnswer& answer) {
    if (result != 0) return encodeFailure(result);
    Writer body;
    body.integer(answer.walk);
    Writer fields;
    for (const FieldFacts& f : answer.fields) encodeField(fields, f);
    body.sequence(fields);
    return success(body);
}

void decodeFieldsAnswer(const ZelByteArray& bytes, int64_t& result, FieldsAnswer& answer) {
    bool hasBody = false;
    Reader r = answerBody(bytes, {-1, VANTOR_ERROR_GENERIC}, result, hasBody);
    if (!hasBody) return;
    Reader body = r.sequence();
    r.end();
    answer.walk = static_cast<int32_t>(body.integer(-7, 0));
    Reader fields = body.sequence();
    body.end();
    while (!fields.atEnd()) answer.fields.push_back(decodeField(fields.sequence()));
}

ZelByteArray encodeSignatureAnswer(int64_t result, const SignatureAnswer& answer) {
    if (result != 0) return encodeFailure(result);
    Writer body;
    body.integer(answer.signedFields);
    body.octets(answer.fieldName);
    body.integer(static_cast<int64_t>(answer.prefixLength));
    body.octets(answer.written);
    for (uint64_t v : {answer.byteRangePosition, answer.byteRangeLength, answer.contentsPosition,
                       answer.contentsLength})
        body.integer(static_cast<int64_t>(v));
    return success(body);
}

void decodeSignatureAnswer(const ZelByteArray& bytes, uint64_t inputLength, int64_t& result,
                           SignatureAnswer& answer) {
    bool hasBody = false;
    Reader r = answerBody(bytes,
                          {VANTOR_ERROR_INVALID_FILE, VANTOR_ERROR_GENERIC, VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE,
                           kResultNoSuchPage},
                          result, hasBody);
    if (!hasBody) return;
    Reader body = r.sequence();
    r.end();
    answer.signedFields = static_cast<int32_t>(body.integer(0, INT32_MAX));
    answer.fieldName = body.octets();
    answer.prefixLength = body.length();
    answer.written = body.bytes();
    answer.byteRangePosition = body.length();
    answer.byteRangeLength = body.length();
    answer.contentsPosition = body.length();
    answer.contentsLength = body.length();
    body.end();

    // ISO 32000-1 §7.5.6: an update follows the input unchanged; a whole
    // write replaces it.
    if (answer.prefixLength != 0 && answer.prefixLength != inputLength) Reader::fail("prefix is not the input");
    const uint64_t start = answer.prefixLength;
    const uint64_t end = start + answer.written.getLength();
    if (end > std::numeric_limits<u32>::max()) Reader::fail("document too long");
    auto inside = [&](uint64_t position, uint64_t length) {
        return position >= start && length <= end - start && position - start <= end - start - length;
    };
    if (!inside(answer.byteRangePosition, answer.byteRangeLength) || answer.byteRangeLength == 0)
        Reader::fail("/ByteRange outside the written document");
    if (!inside(answer.contentsPosition, answer.contentsLength) || answer.contentsLength < 2 ||
        answer.contentsLength % 2 != 0)
        Reader::fail("/Contents outside the written document");
    if (answer.byteRangePosition < answer.contentsPosition + answer.contentsLength &&
        answer.contentsPosition < answer.byteRangePosition + answer.byteRangeLength)
        Reader::fail("/ByteRange inside /Contents");
}

}  // namespace pdfhelper
