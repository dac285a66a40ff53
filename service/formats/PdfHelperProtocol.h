// What the library and its PDF helper program (vantor-pdf) say to each
// other. The library never parses a PDF itself: the helper loads the file
// with PoDoFo, in a process of its own and under limits, and answers the
// facts the flow needs. One request and one answer per process, each one DER
// SEQUENCE written and read through the library's DER codec
// (foundation/asn1); documents never travel inside them but in memory files
// of their own (service/formats/PdfHelperProcess.h), which the request and
// the answer give the length of.
//
//   Request ::= SEQUENCE {
//     operation INTEGER (1 read the signature fields, 2 prepare a signature),
//     logFile OCTET STRING, logLevel INTEGER,
//     documentLength INTEGER,
//     signing SigningRequest OPTIONAL  -- operation 2 only
//   }
//   Answer ::= SEQUENCE { result INTEGER, body ANY OPTIONAL }
//
// result is 0, or the code the flow returns (PoDoFo cannot load the file,
// a page that does not exist, ...), which the helper has logged; the body
// of such a failure, when there is one, is an OCTET STRING: what the
// helper found, in words. The answer
// comes from a process that may have been made to misbehave by the file it
// read: decoding it checks every value and every position against the
// document, and anything else throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"

namespace pdfhelper {

enum class Operation : int64_t { ReadFields = 1, PrepareSignature = 2 };

// The /ByteRange of a signature dictionary as the file holds it: absent or
// not an array (isArray false), or its elements, each an integer or not.
struct ByteRangeValue {
    bool isArray = false;
    std::vector<int64_t> values;
    std::vector<bool> integer;  // per element: true when values[i] is one
};

// One signed signature field (ISO 32000-1 §12.7.4.5, §12.8.1), in /Fields
// order.
struct FieldFacts {
    // 0, or the code of the field's checks: -1 not a dictionary, -2 no /FT,
    // -3 /FT not /Sig, -4 no /V or no /Rect, -6 the object of /V is not a
    // dictionary.
    int32_t code = 0;
    int32_t rect[4] = {0, 0, 0, 0};  // left, bottom, width, height
    std::string subFilter;  // the clean text of /SubFilter ("" when absent)
    // The clean text of /Contents: its index in FieldsAnswer::contents, or
    // -1 when the dictionary has none or its text was not sent (see there).
    int32_t contents = -1;
    ByteRangeValue byteRange;
};

// ISO 32000-1 §12.8.1: the signatures a document holds. Fields whose /V is
// one signature dictionary are one signature, answered once, at the first
// field; past kMaxSignatures signatures, which no real document reaches,
// the rest are only counted.
constexpr size_t kMaxSignatures = 4096;

struct FieldsAnswer {
    // 0, or the code of the form walk: -1 no trailer dictionary, -2 no /Root
    // reference, -3 no catalog, -4 no /AcroForm, -5 /AcroForm not a
    // dictionary, -6 no /Fields, -7 /Fields not an array.
    int32_t walk = 0;
    std::vector<FieldFacts> fields;
    // Each distinct /Contents text once. A /Contents that verifies is the
    // bytes between its signature's ranges, a token of the file of its own:
    // the texts sent come to at most the document's length, and one past
    // that (a document whose /Contents values are not in its bytes) is not
    // sent.
    std::vector<std::string> contents;
    uint64_t beyond = 0;  // signatures past kMaxSignatures, not answered
    // Result -1: what the helper found that keeps the document from
    // loading, in words ("" when it gave none), escaped (escapeControls).
    std::string notLoaded;
};

// What sign_pdf asks of the helper: the new field's place and texts. Null
// texts stay null.
struct SigningRequest {
    int32_t page = 0, left = 0, bottom = 0, width = 0, height = 0;
    std::string reason, reasonLabel, name, nameLabel, location, locationLabel, fieldSubFilter;
    bool hasImage = false, hasDescription = false, hasGraphometric = false, hasGraphometricVersion = false;
    std::string imagePath, description, graphometricData, graphometricVersion;
};

// The document with its new field as the helper wrote it, /ByteRange filled
// in and /Contents still zeros: when prefixLength is not 0 (an incremental
// update of a signed or AES-256 document) the first prefixLength bytes are
// those of the input, unchanged, and the writtenLength written bytes follow
// them; otherwise the written bytes are the whole document. The written
// bytes themselves are in the helper's output file. Positions count from
// the document's first byte.
struct SignatureAnswer {
    int32_t signedFields = 0;  // signed signature fields of the input
    std::string fieldName;
    uint64_t prefixLength = 0;
    uint64_t writtenLength = 0;
    uint64_t byteRangePosition = 0, byteRangeLength = 0;
    uint64_t contentsPosition = 0, contentsLength = 0;
    // Result VANTOR_ERROR_INVALID_FILE: what keeps the document from
    // loading, in words ("" when the helper gave none), escaped (escapeControls).
    std::string notLoaded;
};

// The document is not part of the request: the library passes it beside
// the request (pdfhelper::exchange), which sets documentLength; in the
// helper, document is its mapping of its input file.
struct Request {
    Operation operation = Operation::ReadFields;
    // The document's file name, which begins the host's failure lines; not
    // sent to the helper.
    std::string name;
    std::string logFile;
    int32_t logLevel = 0;
    const u8* document = nullptr;
    u32 documentLength = 0;
    SigningRequest signing;
};

ZelByteArray encodeRequest(const Request& request);
// Throws on any malformed request; document stays null.
Request decodeRequest(const u8* data, u32 size);

ZelByteArray encodeFieldsAnswer(int64_t result, const FieldsAnswer& answer);
ZelByteArray encodeSignatureAnswer(int64_t result, const SignatureAnswer& answer);
// words: what the helper found, for the failure's line ("" for none).
ZelByteArray encodeFailure(int64_t result, const std::string& words = "");

// The result of a signature answer for a page the document does not have;
// the library returns VANTOR_ERROR_GENERIC for it, naming the page.
constexpr int64_t kResultNoSuchPage = -2;

// The answers, read as the library reads them. The result comes back in
// result (only a code the operation gives: -1 or VANTOR_ERROR_GENERIC for
// the fields; VANTOR_ERROR_INVALID_FILE, VANTOR_ERROR_GENERIC,
// VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE or kResultNoSuchPage for a
// signature); the body only when
// it is 0. Throws CASN1Exception on anything malformed, on a value out of
// its range, and for a signature answer whose prefix is not the input's
// length or whose placeholders do not lie inside the written part, apart
// from each other. writtenLength is the size of the helper's output file,
// which the answer must name.
void decodeFieldsAnswer(const ZelByteArray& bytes, int64_t& result, FieldsAnswer& answer);
void decodeSignatureAnswer(const ZelByteArray& bytes, uint64_t inputLength, uint64_t writtenLength, int64_t& result,
                           SignatureAnswer& answer);

}  // namespace pdfhelper
