#include "service/pdfhelper/PdfSignatureGenerator.h"

#include <cstring>
#include <exception>
#include <new>
#include <set>
#include <vector>

#include "foundation/ZelLogger.h"
#include "service/pdfhelper/PdfSignatureFields.h"
#include "service/pdfhelper/PdfText.h"
#include "vantor.h"

using PoDoFo::PdfName;
using PoDoFo::PdfObject;
using PoDoFo::PdfString;

namespace {

const char* const kTag = "InitSignature";

const char* text(const char* s) { return s ? s : ""; }
bool present(const char* s) { return s && *s; }

}  // namespace

PdfSignatureGenerator::PdfSignatureGenerator() = default;
PdfSignatureGenerator::~PdfSignatureGenerator() = default;

int PdfSignatureGenerator::Load(const char* bytes, size_t length, PdfSourceMemory memory) {
    m_field.reset();
    m_device.reset();
    m_document.reset();
    m_loadFailure.clear();
    try {
        auto document = std::make_unique<PdfMemDocument>();
        document->Load(bytes, length, memory);
        int32_t count = GetSignatureCount(*document);
        if (count < 0) return -1;  // no catalog to add a field to
        if (count > 0 || document->IsAes256()) document->SetIncrementalUpdate(true);
        document->SetWriteMode(PoDoFo::ePdfWriteMode_Compact);
        m_document = std::move(document);
        m_sourceLength = length;
        return count;
    } catch (const PoDoFo::PdfError& e) {
        // Out of memory is the helper's limit, not a file that is no PDF:
        // the helper ends, and the library reports the limit.
        if (e.GetError() == PoDoFo::ePdfError_OutOfMemory) throw std::bad_alloc();
        m_loadFailure = DescribeLoadFailure(bytes, length, e);
        g_logger.warning(0, "PdfSignatureGenerator::Load", "%s, %s", PoDoFo::PdfError::ErrorName(e.GetError()),
                         e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        g_logger.warning(0, "PdfSignatureGenerator::Load", "%s", e.what());
    }
    return -1;
}

std::string PdfSignatureGenerator::FreeFieldName() {
    std::set<std::string> used;
    FormFields walk;
    if (m_document && WalkToFormFields(*m_document, walk) == 0) {
        for (PdfObject& element : walk.fields->GetArray()) {
            PdfObject* field = Resolve(*m_document, &element);
            if (!field || !field->IsDictionary()) continue;
            const PdfObject* name = field->GetDictionary().GetKey(PdfName("T"));
            // Encrypted strings come back as hex strings.
            if (name && (name->IsString() || name->IsHexString())) used.insert(name->GetString().GetStringUtf8());
        }
    }
    for (size_t n = 1;; ++n) {
        std::string candidate = "Signature" + std::to_string(n);
        if (!used.count(candidate)) return candidate;
    }
}

uint32_t PdfSignatureGenerator::InitSignature(const pdfhelper::SigningRequest& request, const std::string& fieldName) {
    const pdfhelper::SigningRequest& r = request;
    const char* imagePath = r.hasImage ? r.imagePath.c_str() : nullptr;
    const char* description = r.hasDescription ? r.description.c_str() : nullptr;
    const char* graphometricData = r.hasGraphometric ? r.graphometricData.c_str() : nullptr;
    g_logger.debug(0, "--> InitSignature", "%d, %d, %d, %d, %d, %s, %s, %s, %s, %s, %s, graphometric data of %zu bytes, %s",
                   r.page, r.left, r.bottom, r.width, r.height, r.reason.c_str(), r.name.c_str(), r.location.c_str(),
                   fieldName.c_str(), r.fieldSubFilter.c_str(), text(imagePath),
                   r.hasGraphometric ? r.graphometricData.size() : 0,
                   r.hasGraphometricVersion ? r.graphometricVersion.c_str() : "");
    if (!m_document) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    m_field.reset();
    m_device.reset();
    PoDoFo::PdfPage* target = m_document->GetPage(r.page);
    if (!target) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_PageNotFound);

    // A structure code is no coordinate: the requested bottom stays.
    int code = 0;
    double freeBottom = findFreeBottom(r.left, r.bottom, &code);
    if (code < 0) freeBottom = r.bottom;
    // A field stacked below the others stays on its page: below the
    // page's visible box (ISO 32000-1 §14.11.2, the crop box, by default
    // the media box) nobody would see it.
    const PoDoFo::PdfRect box = target->GetCropBox();
    if (freeBottom != r.bottom && freeBottom < box.GetBottom()) {
        g_logger.warning(0, kTag, "A field stacked below the signed fields at left %d would stand at bottom %.0f, "
                         "below page %d's box (bottom %.0f): no room left on the page",
                         r.left, freeBottom, r.page + 1, box.GetBottom());
        return VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE;
    }
    PoDoFo::PdfRect rect(r.left, freeBottom, r.width, r.height);

    g_logger.debug(0, kTag, "PdfSignatureField");
    m_field = std::make_unique<PdfSignatureField>(target, rect, m_document.get(), pdfTextString(fieldName.c_str()),
                                                  r.fieldSubFilter.c_str());
    g_logger.debug(0, kTag, "PdfSignatureField OK");
    if (!r.reason.empty()) m_field->SetSignatureReason(pdfTextString(r.reasonLabel.c_str()), pdfTextString(r.reason.c_str()));
    g_logger.debug(0, kTag, "szReason OK");
    if (!r.location.empty())
        m_field->SetSignatureLocation(pdfTextString(r.locationLabel.c_str()), pdfTextString(r.location.c_str()));
    g_logger.debug(0, kTag, "szLocation OK");
    m_field->SetSignatureDate(PoDoFo::PdfDate());
    g_logger.debug(0, kTag, "Date OK");
    if (!r.name.empty()) m_field->SetSignatureName(pdfTextString(r.nameLabel.c_str()), pdfTextString(r.name.c_str()));
    g_logger.debug(0, kTag, "szName OK");
    m_field->SetSignaturePlaceholder(kSignatureSize);
    g_logger.debug(0, kTag, "SINGNATURE_SIZE OK");
    if (static_cast<int64_t>(r.width) * r.height > 0) setAppearance(imagePath, description);
    if (present(graphometricData)) {
        m_field->SetGraphometricData(PdfString("Tesvo_Sign_Biometric_Data"), PdfString(graphometricData),
                                     PdfString(r.hasGraphometricVersion ? r.graphometricVersion.c_str() : ""));
        g_logger.debug(0, kTag, "szGraphometricData OK");
    }

    // The document is rendered straight into the signature device: the
    // whole rewritten document, whose size is about that of the source; or,
    // for an incremental update, only the update after the source bytes,
    // which the device refers to where they lie.
    const bool incremental = m_document->GetIncrementalUpdate();
    size_t capacity = (incremental ? 0 : m_sourceLength) + 65536 + 2 * kSignatureSize;
    if (present(graphometricData)) capacity += std::strlen(graphometricData) + 100;
    g_logger.debug(0, kTag, "fulllen %zu", capacity);
    m_device = std::make_unique<PdfSignOutputDevice>(capacity, std::move(m_outputFile));
    if (incremental) m_device->ReferPrefix(m_document->GetSourceBytes(), m_document->GetSourceLength());
    m_device->ExpectPlaceholders(m_field->GetByteRangePlaceholder(), m_field->GetContentsPlaceholder());
    g_logger.debug(0, kTag, "SetSignatureSize OK %zu", m_device->GetSignatureSize());
    if (incremental) {
        m_document->WriteUpdate(m_device.get());
    } else {
        m_document->Write(m_device.get());
    }
    g_logger.debug(0, kTag, "Write OK %zu", m_device->GetLength());
    m_device->AdjustByteRange();
    g_logger.debug(0, kTag, "AdjustByteRange OK");
    return 0;
}

// An appearance that cannot be made (a missing image, another format) does
// not stop the signing: the signature is made without it.
void PdfSignatureGenerator::setAppearance(const char* imagePath, const char* description) {
    try {
        m_field->SetAppearance(imagePath, description);
        g_logger.debug(0, kTag, "SetAppearance OK");
    } catch (const PoDoFo::PdfError& e) {
        g_logger.error(0, kTag, "SetAppearance error: %s", PoDoFo::PdfError::ErrorMessage(e.GetError()));
    } catch (const std::exception& e) {
        g_logger.error(0, kTag, "SetAppearance std exception, %s", e.what());
    } catch (...) {
        g_logger.error(0, kTag, "SetAppearance unknown error");
    }
}

double PdfSignatureGenerator::FindFreeBottom(int32_t left, int32_t bottom) {
    int code = 0;
    double result = findFreeBottom(left, bottom, &code);
    return code < 0 ? code : result;
}

double PdfSignatureGenerator::findFreeBottom(int32_t left, int32_t bottom, int* code) {
    *code = -1;
    if (!m_document) return bottom;
    std::vector<PdfObject*> signedFields;
    const int32_t walk = CollectSignedSignatureFields(*m_document, signedFields);
    // -1 to -3: no catalog to hold a form; -4 to -7: no form fields.
    *code = walk < -3 ? 0 : walk;
    if (walk < 0) return bottom;

    // Fields are met in /Fields order; each signed field at the same left
    // edge moves the bottom below itself when the bottom is not already
    // lower. An invisible field (bottom 0) never moves it.
    double result = bottom;
    for (PdfObject* field : signedFields) {
        const PdfObject* rectValue = field->GetDictionary().GetKey(PdfName("Rect"));
        if (!rectValue || !rectValue->IsArray()) return bottom;
        PoDoFo::PdfRect rect(rectValue->GetArray());
        if (rect.GetLeft() == left && rect.GetBottom() != 0 && result >= rect.GetBottom())
            result = static_cast<double>(static_cast<long long>(rect.GetBottom() - kFieldStep));
    }
    return result;
}
