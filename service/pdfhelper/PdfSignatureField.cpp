/*
 * Builds a new signature field on a page of a PoDoFo document and fills in its signature
 * dictionary. The constructor runs Init, which creates the /Sig object, makes sure an interactive
 * form exists, sets its signature flags and links the field to the dictionary through /V. Each
 * metadata setter replaces one dictionary key and keeps its label and value, which SetAppearance
 * later draws as text lines. SetSignaturePlaceholder stores raw /ByteRange and /Contents values,
 * and placeholder hands back those same objects so the output device can find where they are
 * written. SetAppearance nests the image and text form XObjects under one outer form named by /AP
 * /N.
 */
#include "service/pdfhelper/PdfSignatureField.h"

#include <algorithm>
#include <cstring>

#include "foundation/ZelLogger.h"
#include "service/pdfhelper/PdfText.h"

using PoDoFo::PdfDictionary;
using PoDoFo::PdfName;
using PoDoFo::PdfObject;
using PoDoFo::PdfRect;
using PoDoFo::PdfString;

namespace {

// ISO 32000-1 Table 219, /SigFlags: SignaturesExist (1) and AppendOnly (2).
void SetSignatureFlags(PoDoFo::PdfAcroForm& form) {
    // 3 is the sum of the two flag bits.
    form.GetObject()->GetDictionary().AddKey(PdfName("SigFlags"), PdfObject(static_cast<PoDoFo::pdf_int64>(3)));
}

// A form XObject entered in its parent's resources under a name of our
// choosing: "#name" gives exactly "name" (the names the incremental update
// looks for), none gives PoDoFo's "XOb" and the object number, any other
// text that text and the object number.
std::unique_ptr<PoDoFo::PdfXObject> formXObject(const PdfRect& box, PoDoFo::PdfDocument* document,
                                                const char* name) {
    if (!name) return std::make_unique<PoDoFo::PdfXObject>(box, document);
    if (name[0] == '#') return std::make_unique<PoDoFo::PdfXObject>(box, document, name + 1, true);
    return std::make_unique<PoDoFo::PdfXObject>(box, document, name, false);
}

// ISO 32000-1 Table 164: Print (4) and Locked (128).
const PoDoFo::pdf_int64 kAnnotationFlags = 132;
// Characters of one appearance line; the rest is cut.
const size_t kLineCharacters = 1023;

// The characters of a text string (PDFDocEncoding or UTF-16BE) as UTF-8.
std::string textOf(const PdfString& text) { return text.IsValid() ? text.GetStringUtf8() : std::string(); }

// One line of the appearance at x 5, in the selected standard font, whose
// WinAnsiEncoding may lack some of the caller's characters.
void drawLine(PoDoFo::PdfPainter& painter, double y, const std::string& utf8) {
    size_t missing = 0;
    // missing receives the count of characters with no code, and the line is cut at
    // kLineCharacters characters.
    PdfString line = winAnsiText(utf8, kLineCharacters, &missing);
    if (missing)
        g_logger.warning(0, "SetAppearance",
                         "%zu character(s) of an appearance line have no WinAnsiEncoding code: drawn as \"?\"",
                         missing);
    painter.DrawText(5, y, line);
}

}  // namespace

PdfSignatureField::PdfSignatureField(PoDoFo::PdfPage* page, const PdfRect& rect, PoDoFo::PdfDocument* document,
                                     const PdfString& fieldName, const char* subFilter)
    : PoDoFo::PdfField(PoDoFo::ePdfField_Signature, page, rect, document),
      m_fieldName(fieldName),
      m_rect(rect),
      m_subFilter(subFilter ? subFilter : ""),
      m_document(document) {
    Init();
}

PdfSignatureField::~PdfSignatureField() = default;

void PdfSignatureField::Init() {
    // Created first, since /V below must reference it.
    m_signature = m_document->GetObjects()->CreateObject("Sig");
    if (!m_signature) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    // Passing true makes the form when the document has none, so the flags below always have a
    // dictionary.
    PoDoFo::PdfAcroForm* form = m_document->GetAcroForm(true, PoDoFo::ePdfAcroFormDefaultAppearance_BlackText12pt);
    if (!form) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    SetSignatureFlags(*form);

    PdfDictionary& field = GetFieldObject()->GetDictionary();
    field.AddKey(PdfName("V"), m_signature->Reference());
    field.AddKey(PdfName("T"), m_fieldName);
    PdfDictionary& signature = signatureDictionary();
    signature.AddKey(PdfName("Filter"), PdfName("Adobe.PPKLite"));
    signature.AddKey(PdfName("SubFilter"), PdfName(m_subFilter));
    // 132 is 4 + 128, the two flags named at kAnnotationFlags.
    field.AddKey(PdfName("F"), PdfObject(kAnnotationFlags));
}

PdfDictionary& PdfSignatureField::signatureDictionary() {
    if (!m_signature) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    if (!m_signature->IsDictionary()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    return m_signature->GetDictionary();
}

void PdfSignatureField::replaceKey(const PdfName& key, const PdfObject& value) {
    PdfDictionary& signature = signatureDictionary();
    // The key is removed before it is added, so calling a setter again leaves only the new value.
    signature.RemoveKey(key);
    signature.AddKey(key, value);
}

void PdfSignatureField::SetSignatureReason(const PdfString& label, const PdfString& reason) {
    replaceKey(PdfName("Reason"), reason);
    m_reasonLabel = label;
    m_reason = reason;
}

void PdfSignatureField::SetSignatureLocation(const PdfString& label, const PdfString& location) {
    replaceKey(PdfName("Location"), location);
    m_locationLabel = label;
    m_location = location;
}

void PdfSignatureField::SetSignatureName(const PdfString& label, const PdfString& name) {
    replaceKey(PdfName("Name"), name);
    m_nameLabel = label;
    m_name = name;
}

void PdfSignatureField::SetSignatureDate(const PoDoFo::PdfDate& date) {
    PdfString text;
    // ToString writes the date's PDF text form into text, which becomes /M.
    date.ToString(text);
    replaceKey(PdfName("M"), text);
}

void PdfSignatureField::SetSignaturePlaceholder(size_t size) {
    // For size 4096 this is 8194 characters: "<", 8192 zeros and ">"; the device's
    // GetSignatureSize gives (8194 - 2) / 2 = 4096 back.
    std::string contents = "<" + std::string(2 * size, '0') + ">";
    PdfDictionary& signature = signatureDictionary();
    signature.RemoveKey(PdfName("ByteRange"));
    signature.RemoveKey(PdfName("Contents"));
    // 37 characters: three 10-digit fields, so AdjustByteRange fits any offsets of up to 10 digits
    // each.
    signature.AddKey(PdfName("ByteRange"), PdfObject(PoDoFo::PdfData("[ 0 1234567890 1234567890 1234567890]")));
    signature.AddKey(PdfName("Contents"), PdfObject(PoDoFo::PdfData(contents.data(), contents.size())));
}

// A reference to the PdfData held in the dictionary: its bytes' address is what the output device
// compares, so the value must stay in place until writing ends.
const PoDoFo::PdfData& PdfSignatureField::placeholder(const char* key) const {
    if (!m_signature || !m_signature->IsDictionary()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    const PdfObject* value = m_signature->GetDictionary().GetKey(PdfName(key));
    if (!value || !value->IsRawData()) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidDataType);
    return value->GetRawData();
}

void PdfSignatureField::SetGraphometricData(const PdfString& key, const PdfString& data, const PdfString& version) {
    PdfDictionary graphometric;
    graphometric.AddKey(PdfName("Encrypted_Graphometric_Data"), data);
    graphometric.AddKey(PdfName("Version"), version);
    // The key's UTF-8 text becomes the name, and an earlier dictionary under it is replaced.
    replaceKey(PdfName(key.GetStringUtf8()), graphometric);
}

void PdfSignatureField::SetAppearance(const char* imagePath, const char* description) {
    const double width = m_rect.GetWidth();
    const double height = m_rect.GetHeight();
    if (imagePath && *imagePath) {
        // Loaded before anything else is built: if LoadFromFile throws, m_image keeps its earlier
        // value and /AP is left unset.
        auto image = std::make_unique<PoDoFo::PdfImage>(m_document, "Im");
        image->LoadFromFile(imagePath);
        // Masks pixels whose components each lie within 15 of 240, from 225 to 255, so a light
        // background is not painted.
        image->SetImageChromaKeyMask(240, 240, 240, 15);
        image->GetObject()->GetDictionary().RemoveKey(PdfName("BBox"));
        m_image = std::move(image);
    }

    // The layers of a signature appearance: n0 the (blank) background, n2
    // the image and text.
    auto n0 = formXObject(PdfRect(0, 0, 100, 100), m_document, "#n0");
    // The stream holds only a 10-byte comment, so n0 paints nothing.
    n0->GetObject()->GetStream()->Set("% DSBlank\n", 10);
    auto n2 = formXObject(PdfRect(0, 0, width, height), m_document, "#n2");

    // The image is shrunk to fit, never enlarged.
    double scale = 1.0;
    // A 200 by 50 rectangle and a 400 by 100 image give min(50/100, 200/400) = 0.5. A 100 by 40
    // image gives 1.25, capped to 1.0.
    if (m_image && m_image->GetWidth() > 0 && m_image->GetHeight() > 0)
        scale = std::min(1.0, std::min(height / m_image->GetHeight(), width / m_image->GetWidth()));

    PoDoFo::PdfFont* font =
        m_document->CreateFont("Helvetica", false, false, false, PoDoFo::PdfEncodingFactory::GlobalWinAnsiEncodingInstance(),
                               PoDoFo::PdfFontCache::eFontCreationFlags_AutoSelectBase14, false);
    if (!font) PODOFO_RAISE_ERROR(PoDoFo::ePdfError_InvalidHandle);
    font->SetFontSize(10);

    PoDoFo::PdfPainter painter;
    painter.SetPage(n2.get());
    if (m_image) painter.DrawImage(0, 0, m_image.get(), scale, scale);
    painter.SetFont(font);
    // Lines step down by 10 points, the font size. At height 50, top is 40: the description goes
    // at 30, then name 20, reason 10 and location 0.
    const double top = height - 10;
    double offset = 0;
    if (description && *description) {
        offset = 10;
        drawLine(painter, top - 10, description);
    }
    const PdfDictionary& signature = signatureDictionary();
    const struct {
        const char* key;
        const PdfString& label;
        const PdfString& value;
    } lines[] = {{"Name", m_nameLabel, m_name}, {"Reason", m_reasonLabel, m_reason}, {"Location", m_locationLabel, m_location}};
    for (const auto& l : lines) {
        // A line is drawn only when its key is in the dictionary, so a setter that was never
        // called adds no line. The label comes from the kept member.
        if (!signature.HasKey(PdfName(l.key))) continue;
        offset += 10;
        drawLine(painter, top - offset, textOf(l.label) + " " + textOf(l.value));
    }
    painter.FinishPage();

    // FRM paints n0 and then n2 at full size, so the text and image lie over the blank layer.
    auto frm = formXObject(PdfRect(0, 0, width, height), m_document, "#FRM");
    painter.SetPage(frm.get());
    painter.DrawXObject(0, 0, n0.get(), 1, 1);
    painter.DrawXObject(0, 0, n2.get(), 1, 1);
    painter.FinishPage();

    // The outer form gets PoDoFo's default resource name and wraps FRM; /AP /N refers to it.
    auto outer = formXObject(PdfRect(0, 0, width, height), m_document, nullptr);
    painter.SetPage(outer.get());
    painter.DrawXObject(0, 0, frm.get(), 1, 1);
    painter.FinishPage();

    PdfDictionary appearance;
    appearance.AddKey(PdfName("N"), outer->GetObject()->Reference());
    GetFieldObject()->GetDictionary().AddKey(PdfName("AP"), appearance);
}
