#include "service/pdfhelper/PdfSignatureFields.h"

#include <string>

using namespace PoDoFo;

namespace {

// The object a reference names; null when the document has no such object.
PdfObject* resolve(PdfMemDocument& document, const PdfObject& reference) {
    return document.GetObjects().GetObject(reference.GetReference());
}

// The value itself, or for an indirect reference the object it names
// (followed once).
PdfObject* resolveOnce(PdfMemDocument& document, PdfObject* value) {
    if (value && value->IsReference()) return resolve(document, *value);
    return value;
}

}  // namespace

bool IsSignedSignatureField(PdfMemDocument& document, PdfObject* object) {
    if (!object || !object->IsDictionary()) return false;
    const PdfDictionary& field = object->GetDictionary();
    const PdfObject* type = field.GetKey(PdfName("FT"));
    if (!type) return false;
    std::string text;
    type->ToString(text, ePdfWriteMode_Clean);
    if (text != "/Sig") return false;
    const PdfObject* value = field.GetKey(PdfName("V"));
    if (!value) return false;
    if (!value->IsReference()) throw PdfError(ePdfError_InvalidDataType);
    PdfObject* signature = resolve(document, *value);
    return signature && signature->IsDictionary();
}

int32_t CollectSignedSignatureFields(PdfMemDocument& document, std::vector<PdfObject*>& fields) {
    const PdfObject* trailer = document.GetTrailer();
    if (!trailer || !trailer->IsDictionary()) return -1;
    const PdfObject* root = trailer->GetDictionary().GetKey(PdfName("Root"));
    if (!root || !root->IsReference()) return -2;
    PdfObject* catalog = resolve(document, *root);
    if (!catalog || !catalog->IsDictionary()) return -3;

    PdfObject* form = catalog->GetDictionary().GetKey(PdfName("AcroForm"));
    if (!form) return -4;
    form = resolveOnce(document, form);
    if (!form || !form->IsDictionary()) return -5;

    PdfObject* list = form->GetDictionary().GetKey(PdfName("Fields"));
    if (!list) return -6;
    list = resolveOnce(document, list);
    if (!list || !list->IsArray()) return -7;

    // ISO 32000-1 Table 218: /Fields is an array of indirect references to
    // the root fields.
    for (const PdfObject& element : list->GetArray()) {
        if (!element.IsReference()) throw PdfError(ePdfError_InvalidDataType);
        PdfObject* field = resolve(document, element);
        if (IsSignedSignatureField(document, field)) fields.push_back(field);
    }
    return 0;
}

int32_t GetSignatureCount(PdfMemDocument& document) {
    std::vector<PdfObject*> fields;
    int32_t code = CollectSignedSignatureFields(document, fields);
    if (code <= -4) return 0;  // no form, or no fields: nothing signed
    if (code < 0) return code;
    return static_cast<int32_t>(fields.size());
}
