/*
 * Encodes and decodes the DER messages passed to and from the PDF helper: the host's request and
 * the two kinds of answer, one for fields and one for a signature. A Writer appends each child's
 * DER to a content buffer and wraps it in a SEQUENCE. A Reader walks the children of one
 * constructed value in order, checking each tag and range, and throws CASN1ParsingException on a
 * mismatch, a missing value or a leftover one. topLevel makes sure the whole buffer is exactly one
 * well-formed SEQUENCE before anything is read. Every answer goes through answerBody, which
 * accepts only results the operation can give, and a signature answer's offsets are then checked
 * against the lengths the host already knows.
 */
#include "service/formats/PdfHelperProtocol.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "foundation/asn1/CASN1Exception.h"
#include "foundation/asn1/CASN1Primitives.h"
#include "foundation/asn1/CASN1Sequence.h"
#include "foundation/asn1/DerCodec.h"
#include "foundation/ZelLogger.h"
#include "vantor.h"

namespace pdfhelper {

namespace {

// Universal DER tag octets; 0x30 is SEQUENCE with the constructed bit set.
const u8 kInteger = 0x02, kBoolean = 0x01, kOctets = 0x04, kNull = 0x05, kSequence = 0x30;

// Encoding: the children's DER appended one after the other, then wrapped
// in a SEQUENCE, all through the codec's value classes.
class Writer {
public:
    // Children are appended in call order, and that order is the one the matching Reader calls
    // must follow.
    void add(const CASN1Object& value) { value.toByteArray(m_content); }
    void integer(int64_t v) { add(CASN1Integer::fromInt64(v)); }
    void boolean(bool v) { add(CASN1Boolean(v)); }
    void octets(const std::string& s) {
        add(CASN1OctetString(ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()))));
    }
    void null() { add(CASN1Null()); }
    // Optional text: the string, or NULL.
    void text(bool present, const std::string& s) { present ? octets(s) : null(); }
    void sequence(Writer&& content) { add(content.wrap()); }
    // The content is moved into the sequence rather than copied, so this Writer is not added to
    // again afterwards.
    CASN1Sequence wrap() {
        CASN1Sequence sequence;
        sequence.value = std::move(m_content);
        return sequence;
    }
    // The whole message as bytes, with every child written so far inside one top-level SEQUENCE.
    ZelByteArray take() {
        ZelByteArray out;
        wrap().toByteArray(out);
        return out;
    }

private:
    ZelByteArray m_content;
};

// Decoding: the children of one constructed value, in order, through the
// codec's index of them (CASN1Sequence); each read checks the tag it
// expects, and reading past the last child or leaving one unread throws.
class Reader {
public:
    explicit Reader(const CASN1Object& constructed) : m_values(constructed) {}

    // m_next counts the children consumed, so it equals the count once every child has been read.
    bool atEnd() const { return m_next == m_values.getCount(); }
    // Lets an optional value choose its branch, NULL or not, without consuming it.
    u8 peekTag() const {
        if (atEnd()) fail("value missing");
        return m_values.elementAt(m_next).getTag();
    }
    // The index advances before the tag check, but fail throws, so a Reader with a wrong tag is
    // never used again.
    CASN1Object value(u8 tag) {
        if (atEnd()) fail("value missing");
        CASN1Object v = m_values.elementAt(m_next++);
        if (v.getTag() != tag) fail("unexpected value");
        return v;
    }
    Reader sequence() { return Reader(value(kSequence)); }
    // Fails both when the value does not fit int64 and when it is outside [low, high]; for example
    // integer(1, 2) rejects 3.
    int64_t integer(int64_t low, int64_t high) {
        int64_t n = 0;
        if (!CASN1Integer(value(kInteger)).getInt64(n) || n < low || n > high) fail("integer out of range");
        return n;
    }
    int32_t int32() { return static_cast<int32_t>(integer(INT32_MIN, INT32_MAX)); }
    // Bounded to u32 so that callers may narrow the result, as decodeRequest does for
    // documentLength.
    uint64_t length() { return static_cast<uint64_t>(integer(0, std::numeric_limits<u32>::max())); }
    bool boolean() {
        CASN1Object v = value(kBoolean);
        // A DER BOOLEAN has exactly one content octet; any other length is refused.
        if (v.value.getLength() != 1) fail("boolean of more than one octet");
        return CASN1Boolean(v).getValue();
    }
    std::string octets() {
        CASN1Object v = value(kOctets);
        return std::string(reinterpret_cast<const char*>(v.value.getData()), v.value.getLength());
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
    // Every check leaves the whole decode through this throw; no partial result is returned by the
    // reader.
    [[noreturn]] static void fail(const char* why) { throw CASN1ParsingException(why); }

private:
    CASN1Sequence m_values;
    u32 m_next = 0;
};

// The one SEQUENCE that is the whole message, with nothing after it. Its
// structure is checked first (der::checkStructure: each constructed value
// down to der::kMaxNestingDepth levels a series of complete values), which
// covers every value of the protocol, none of them that deep; a value
// nested deeper is taken whole, and read, if at all, through the bounded
// reads of CASN1Sequence like any other.
Reader topLevel(const u8* data, u32 size) {
    // checkStructure returns how many bytes form complete values, so a shorter count means
    // trailing or malformed bytes; an empty buffer is refused first.
    if (size == 0 || der::checkStructure(data, size) != size) Reader::fail("not one DER value");
    CASN1Object message(data, size);
    if (message.getTag() != kSequence) Reader::fail("not a SEQUENCE");
    return Reader(message);
}

void encodeSigning(Writer& w, const SigningRequest& s) {
    Writer c;
    // Five integers, then seven strings, then four optional texts; decodeSigning reads them in
    // exactly this order.
    for (int32_t v : {s.page, s.left, s.bottom, s.width, s.height}) c.integer(v);
    for (const std::string* t : {&s.reason, &s.reasonLabel, &s.name, &s.nameLabel, &s.location, &s.locationLabel,
                                 &s.fieldSubFilter})
        c.octets(*t);
    c.text(s.hasImage, s.imagePath);
    c.text(s.hasDescription, s.description);
    c.text(s.hasGraphometric, s.graphometricData);
    c.text(s.hasGraphometricVersion, s.graphometricVersion);
    w.sequence(std::move(c));
}

SigningRequest decodeSigning(Reader r) {
    SigningRequest s;
    // Each of the five must fit int32, or the request is refused.
    for (int32_t* v : {&s.page, &s.left, &s.bottom, &s.width, &s.height}) *v = r.int32();
    for (std::string* t : {&s.reason, &s.reasonLabel, &s.name, &s.nameLabel, &s.location, &s.locationLabel,
                           &s.fieldSubFilter})
        *t = r.octets();
    s.hasImage = r.text(s.imagePath);
    s.hasDescription = r.text(s.description);
    s.hasGraphometric = r.text(s.graphometricData);
    s.hasGraphometricVersion = r.text(s.graphometricVersion);
    // Any child beyond the four optional texts makes the request invalid.
    r.end();
    return s;
}

void encodeField(Writer& w, const FieldFacts& f) {
    Writer c;
    c.integer(f.code);
    // The rectangle is written as one INTEGER per entry, in array order.
    for (int32_t v : f.rect) c.integer(v);
    c.octets(f.subFilter);
    c.integer(f.contents);
    // A ByteRange that is not an array is sent as NULL; otherwise each non-integer entry becomes
    // NULL in its own position, so [0, non-integer, 100] is sent as INTEGER 0, NULL, INTEGER 100.
    if (!f.byteRange.isArray) {
        c.null();
    } else {
        Writer range;
        for (size_t i = 0; i < f.byteRange.values.size(); ++i)
            f.byteRange.integer[i] ? range.integer(f.byteRange.values[i]) : range.null();
        c.sequence(std::move(range));
    }
    w.sequence(std::move(c));
}

FieldFacts decodeField(Reader r) {
    FieldFacts f;
    // The bound on contents keeps it below kMaxSignatures; decodeFieldsAnswer later checks that it
    // names an answered entry.
    f.code = static_cast<int32_t>(r.integer(-6, 0));
    for (int32_t& v : f.rect) v = r.int32();
    f.subFilter = r.octets();
    f.contents = static_cast<int32_t>(r.integer(-1, kMaxSignatures - 1));
    if (r.peekTag() == kNull) {
        r.null();
    } else {
        Reader range = r.sequence();
        f.byteRange.isArray = true;
        while (!range.atEnd()) {
            const bool integer = range.peekTag() == kInteger;
            // A NULL entry is stored as 0 with its flag false, so values and integer stay the same
            // length and keep the entry's position.
            f.byteRange.values.push_back(integer ? range.integer(INT64_MIN, INT64_MAX) : 0);
            if (!integer) range.null();
            f.byteRange.integer.push_back(integer);
        }
    }
    r.end();
    return f;
}

// Answer ::= SEQUENCE { result INTEGER, body ANY OPTIONAL }: the body is
// read only for result 0, and must then be there; a failure's body is the
// OCTET STRING of its words, when it has one. Any other result must be one
// the operation can give.
Reader answerBody(const ZelByteArray& bytes, std::initializer_list<int64_t> results, int64_t& result, bool& hasBody,
                  std::string& words) {
    Reader r = topLevel(bytes.getData(), bytes.getLength());
    // The range admits negative codes as well as unsigned error constants up to UINT32_MAX.
    result = r.integer(INT32_MIN, std::numeric_limits<uint32_t>::max());
    // 0 is always accepted; any other result must appear in the list, so 5 fails when the list is
    // {-1, VANTOR_ERROR_GENERIC}.
    if (result != 0 && std::find(results.begin(), results.end(), result) == results.end())
        Reader::fail("a result the operation does not give");
    hasBody = result == 0;
    // A failure may carry one OCTET STRING of words and nothing else, since end throws on anything
    // more.
    if (!hasBody) {
        // The helper's words go into error lines and the report: escaped
        // as the log escapes text from outside, whatever the helper sent.
        if (!r.atEnd()) {
            const std::string sent = r.octets();
            words = escapeControls(sent.data(), sent.size());
        }
        r.end();
    }
    // On success the reader is left before the body, and the caller reads the body and then calls
    // end.
    return r;
}

// Answer ::= SEQUENCE { result 0, body }.
ZelByteArray success(Writer&& body) {
    Writer c;
    c.integer(0);
    c.sequence(std::move(body));
    return c.take();
}

}  // namespace

// Only PrepareSignature adds the signing SEQUENCE; decodeRequest expects it for that operation
// alone.
ZelByteArray encodeRequest(const Request& request) {
    Writer w;
    w.integer(static_cast<int64_t>(request.operation));
    w.octets(request.logFile);
    w.integer(request.logLevel);
    w.integer(request.documentLength);
    if (request.operation == Operation::PrepareSignature) encodeSigning(w, request.signing);
    return w.take();
}

Request decodeRequest(const u8* data, u32 size) {
    Reader r = topLevel(data, size);
    Request request;
    // Operation values other than 1 and 2 are refused before the cast.
    request.operation = static_cast<Operation>(r.integer(1, 2));
    request.logFile = r.octets();
    request.logLevel = r.int32();
    request.documentLength = static_cast<u32>(r.length());
    if (request.operation == Operation::PrepareSignature) request.signing = decodeSigning(r.sequence());
    r.end();
    return request;
}

ZelByteArray encodeFailure(int64_t result, const std::string& words) {
    Writer w;
    w.integer(result);
    // Empty words are left out, and answerBody then leaves the caller's words unchanged.
    if (!words.empty()) w.octets(words);
    return w.take();
}

ZelByteArray encodeFieldsAnswer(int64_t result, const FieldsAnswer& answer) {
    // A nonzero result sends only the failure, with no body.
    if (result != 0) return encodeFailure(result);
    Writer body;
    body.integer(answer.walk);
    Writer fields;
    for (const FieldFacts& f : answer.fields) encodeField(fields, f);
    body.sequence(std::move(fields));
    Writer contents;
    for (const std::string& text : answer.contents) contents.octets(text);
    body.sequence(std::move(contents));
    body.integer(static_cast<int64_t>(answer.beyond));
    return success(std::move(body));
}

void decodeFieldsAnswer(const ZelByteArray& bytes, int64_t& result, FieldsAnswer& answer) {
    bool hasBody = false;
    // For the fields answer only -1 and VANTOR_ERROR_GENERIC are accepted as failures; their words
    // go to answer.notLoaded.
    Reader r = answerBody(bytes, {-1, VANTOR_ERROR_GENERIC}, result, hasBody, answer.notLoaded);
    if (!hasBody) return;
    Reader body = r.sequence();
    // The body must be the answer's last child.
    r.end();
    answer.walk = static_cast<int32_t>(body.integer(-7, 0));
    Reader fields = body.sequence();
    Reader contents = body.sequence();
    answer.beyond = static_cast<uint64_t>(body.integer(0, INT64_MAX));
    body.end();
    while (!fields.atEnd()) {
        // The count is checked before each push, so at most kMaxSignatures fields are decoded.
        if (answer.fields.size() == kMaxSignatures) Reader::fail("more signatures than are answered");
        answer.fields.push_back(decodeField(fields.sequence()));
    }
    while (!contents.atEnd()) answer.contents.push_back(contents.octets());
    // Each field's contents index must be below the number of answered texts; -1 always passes.
    for (const FieldFacts& f : answer.fields)
        if (f.contents >= static_cast<int64_t>(answer.contents.size())) Reader::fail("/Contents not answered");
}

ZelByteArray encodeSignatureAnswer(int64_t result, const SignatureAnswer& answer) {
    if (result != 0) return encodeFailure(result);
    Writer body;
    body.integer(answer.signedFields);
    body.octets(answer.fieldName);
    for (uint64_t v : {answer.prefixLength, answer.writtenLength, answer.byteRangePosition, answer.byteRangeLength,
                       answer.contentsPosition, answer.contentsLength})
        body.integer(static_cast<int64_t>(v));
    return success(std::move(body));
}

void decodeSignatureAnswer(const ZelByteArray& bytes, uint64_t inputLength, uint64_t writtenLength, int64_t& result,
                           SignatureAnswer& answer) {
    bool hasBody = false;
    // The failures a signature can give; any other nonzero result is refused.
    Reader r = answerBody(bytes,
                          {VANTOR_ERROR_INVALID_FILE, VANTOR_ERROR_GENERIC, VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE,
                           kResultNoSuchPage},
                          result, hasBody, answer.notLoaded);
    if (!hasBody) return;
    Reader body = r.sequence();
    r.end();
    answer.signedFields = static_cast<int32_t>(body.integer(0, INT32_MAX));
    answer.fieldName = body.octets();
    answer.prefixLength = body.length();
    answer.writtenLength = body.length();
    answer.byteRangePosition = body.length();
    answer.byteRangeLength = body.length();
    answer.contentsPosition = body.length();
    answer.contentsLength = body.length();
    body.end();

    // The helper's claimed length must match the bytes the host actually received from it.
    if (answer.writtenLength != writtenLength) Reader::fail("the written document is not the length announced");
    // ISO 32000-1 §7.5.6: an update follows the input unchanged; a whole
    // write replaces it.
    if (answer.prefixLength != 0 && answer.prefixLength != inputLength) Reader::fail("prefix is not the input");
    const uint64_t start = answer.prefixLength;
    const uint64_t end = start + answer.writtenLength;
    // Both parts are bounded to u32 by length(), so the sum cannot overflow, and it must itself
    // fit u32.
    if (end > std::numeric_limits<u32>::max()) Reader::fail("document too long");
    // Tests position >= start and position + length <= end without overflow; with start 1000 and
    // end 1500, position 1400 and length 100 pass, but length 101 fails because 400 > 399.
    auto inside = [&](uint64_t position, uint64_t length) {
        return position >= start && length <= end - start && position - start <= end - start - length;
    };
    if (!inside(answer.byteRangePosition, answer.byteRangeLength) || answer.byteRangeLength == 0)
        Reader::fail("/ByteRange outside the written document");
    // Contents must lie in the written part, with an even length of at least 2.
    if (!inside(answer.contentsPosition, answer.contentsLength) || answer.contentsLength < 2 ||
        answer.contentsLength % 2 != 0)
        Reader::fail("/Contents outside the written document");
    // Half-open interval overlap test: contents [1200, 1300) and ByteRange [1250, 1260) overlap,
    // so the answer is refused.
    if (answer.byteRangePosition < answer.contentsPosition + answer.contentsLength &&
        answer.contentsPosition < answer.byteRangePosition + answer.byteRangeLength)
        Reader::fail("/ByteRange inside /Contents");
}

}  // namespace pdfhelper
