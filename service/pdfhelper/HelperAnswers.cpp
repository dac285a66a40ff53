#include "service/pdfhelper/HelperAnswers.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <podofo/podofo.h>

#include "foundation/ZelLogger.h"
#include "service/pdfhelper/PdfIncrementalUpdate.h"
#include "service/pdfhelper/PdfSignatureFields.h"
#include "service/pdfhelper/PdfSignatureGenerator.h"
#include "vantor.h"

using PoDoFo::PdfName;
using PoDoFo::PdfObject;

namespace pdfhelper {

namespace {

std::string cleanText(const PdfObject* object) {
    std::string text;
    if (object) object->ToString(text, PoDoFo::ePdfWriteMode_Clean);
    return text;
}

// double -> int32 cut toward zero, held inside the int32 range.
int32_t toInt(double v) {
    if (std::isnan(v)) return 0;
    v = std::max(-2147483648.0, std::min(2147483647.0, v));
    return static_cast<int32_t>(v);
}

bool readNumber(const PdfObject& o, double& v) {
    if (o.IsReal()) v = o.GetReal();
    else if (o.IsNumber()) v = static_cast<double>(o.GetNumber());
    else return false;
    return true;
}

// ISO 32000-1 §7.9.5: a rectangle is [llx lly urx ury]; given as left,
// bottom, width, height. False when /Rect is no such array.
bool readRect(const PdfObject* box, int32_t rect[4]) {
    if (!box || !box->IsArray() || box->GetArray().GetSize() < 4) return false;
    double v[4];
    for (size_t i = 0; i < 4; ++i)
        if (!readNumber(box->GetArray()[i], v[i])) return false;
    rect[0] = toInt(v[0]);
    rect[1] = toInt(v[1]);
    rect[2] = toInt(v[2] - v[0]);
    rect[3] = toInt(v[3] - v[1]);
    return true;
}

ByteRangeValue byteRangeOf(const PdfObject* value) {
    ByteRangeValue range;
    if (!value || !value->IsArray()) return range;
    range.isArray = true;
    for (const PdfObject& element : value->GetArray()) {
        const bool integer = element.IsNumber();
        range.values.push_back(integer ? element.GetNumber() : 0);
        range.integer.push_back(integer);
    }
    return range;
}

// One signed field (CollectSignedSignatureFields found it a dictionary of
// /FT /Sig whose /V refers to a dictionary): its rectangle and what its
// signature dictionary holds. ISO 32000-1 §12.7.3.1: a field without
// /Rect has no widget to sign in.
// The distinct /Contents texts of one answer, each sent once while they
// come to at most the document's length (PdfHelperProtocol.h).
class ContentsTable {
public:
    ContentsTable(std::vector<std::string>& texts, uint64_t budget) : m_texts(texts), m_budget(budget) {}
    int32_t indexOf(std::string&& text) {
        auto known = m_index.find(text);
        if (known != m_index.end()) return known->second;
        if (text.size() > m_budget) return -1;
        m_budget -= text.size();
        const int32_t index = static_cast<int32_t>(m_texts.size());
        m_texts.push_back(text);
        m_index.emplace(std::move(text), index);
        return index;
    }

private:
    std::vector<std::string>& m_texts;
    std::unordered_map<std::string, int32_t> m_index;
    uint64_t m_budget;
};

FieldFacts factsOf(PdfMemDocument& document, PdfObject* field, ContentsTable& contentsTable) {
    FieldFacts facts;
    const PoDoFo::PdfDictionary& dict = field->GetDictionary();
    if (!readRect(dict.GetKey(PdfName("Rect")), facts.rect)) {
        facts.code = -4;
        return facts;
    }
    const PdfObject* value = dict.GetKey(PdfName("V"));
    const PoDoFo::PdfDictionary& signature = Resolve(document, value)->GetDictionary();
    facts.subFilter = cleanText(signature.GetKey(PdfName("SubFilter")));
    if (const PdfObject* contents = signature.GetKey(PdfName("Contents")))
        facts.contents = contentsTable.indexOf(cleanText(contents));
    facts.byteRange = byteRangeOf(signature.GetKey(PdfName("ByteRange")));
    return facts;
}

// What a PoDoFo error says, for the log: a warning, as the library writes
// the failure's one error line from the code answered.
void logPdfError(const char* tag, const PoDoFo::PdfError& e) {
    g_logger.warning(0, tag, "%s, %s", PoDoFo::PdfError::ErrorName(e.GetError()), e.what());
}

// PoDoFo reports an allocation that failed as its own error: the helper
// then ends as out of memory, which the library reports with its limit.
void rethrowOutOfMemory(const PoDoFo::PdfError& e) {
    if (e.GetError() == PoDoFo::ePdfError_OutOfMemory) throw std::bad_alloc();
}

}  // namespace

void describeWritten(const PdfSignOutputDevice& device, SignatureAnswer& answer) {
    answer.prefixLength = device.PrefixLength();
    answer.writtenLength = device.WrittenLength();
    answer.byteRangePosition = device.ByteRangePosition();
    answer.byteRangeLength = device.ByteRangeLength();
    answer.contentsPosition = device.ContentsPosition();
    answer.contentsLength = device.ContentsLength();
}

ZelByteArray answerFields(const Request& request) {
    const char* const tag = "PdfHelper::fields";
    PdfMemDocument document;
    try {
        document.Load(reinterpret_cast<const char*>(request.document), request.documentLength);
    } catch (const PoDoFo::PdfError& e) {
        rethrowOutOfMemory(e);
        logPdfError(tag, e);
        return encodeFailure(-1, DescribeLoadFailure(reinterpret_cast<const char*>(request.document),
                                                      request.documentLength, e));
    }
    FieldsAnswer answer;
    try {
        std::vector<PdfObject*> fields;
        answer.walk = CollectSignedSignatureFields(document, fields);
        ContentsTable contents(answer.contents, request.documentLength);
        std::set<PoDoFo::PdfReference> values;
        for (PdfObject* field : fields) {
            // CollectSignedSignatureFields found /V a reference.
            if (!values.insert(field->GetDictionary().GetKey(PdfName("V"))->GetReference()).second) continue;
            if (answer.fields.size() == kMaxSignatures) {
                ++answer.beyond;
                continue;
            }
            answer.fields.push_back(factsOf(document, field, contents));
        }
    } catch (const PoDoFo::PdfError& e) {
        rethrowOutOfMemory(e);
        logPdfError(tag, e);
        return encodeFailure(VANTOR_ERROR_GENERIC);
    }
    return encodeFieldsAnswer(0, answer);
}

ZelByteArray answerSignature(const Request& request, ZelMemoryFile&& output) {
    const char* const tag = "PdfHelper::sign";
    PdfSignatureGenerator pdf;
    pdf.SetOutputFile(std::move(output));
    int count = pdf.Load(reinterpret_cast<const char*>(request.document), request.documentLength,
                         PdfSourceMemory::FileMapping);
    g_logger.debug(0, tag, "SigCount %d", count);
    if (count < 0) return encodeFailure(VANTOR_ERROR_INVALID_FILE, pdf.LoadFailure());
    SignatureAnswer answer;
    answer.signedFields = count;
    try {
        answer.fieldName = pdf.FreeFieldName();
        uint32_t refused = pdf.InitSignature(request.signing, answer.fieldName);
        if (refused) return encodeFailure(refused);
        g_logger.debug(0, tag, "InitSignature OK");
    } catch (const PoDoFo::PdfError& e) {
        rethrowOutOfMemory(e);
        logPdfError(tag, e);
        return encodeFailure(e.GetError() == PoDoFo::ePdfError_PageNotFound ? kResultNoSuchPage : VANTOR_ERROR_GENERIC);
    }
    describeWritten(*pdf.GetSignatureDevice(), answer);
    // The written bytes stay in the library's memory file, which it maps.
    if (pdf.GetSignatureDevice()->FinishFile() != 0) throw std::runtime_error("the output file cannot be ended");
    return encodeSignatureAnswer(0, answer);
}

}  // namespace pdfhelper
