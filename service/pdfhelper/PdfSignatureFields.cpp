#include "service/pdfhelper/PdfSignatureFields.h"

#include <set>
#include <string>

using namespace PoDoFo;

PdfObject* Resolve(PdfMemDocument& document, const PdfObject* value) {
    if (value && value->IsReference()) return document.GetObjects().GetObject(value->GetReference());
    // A value inside an object of the document, which is not const: only
    // PoDoFo's accessors (the trailer's) hand it out as const.
    return const_cast<PdfObject*>(value);
}

int32_t WalkToFormFields(PdfMemDocument& document, FormFields& walk) {
    walk = FormFields();
    const PdfObject* trailer = document.GetTrailer();
    if (!trailer || !trailer->IsDictionary()) return -1;
    const PdfObject* root = trailer->GetDictionary().GetKey(PdfName("Root"));
    if (!root || !root->IsReference()) return -2;
    PdfObject* catalog = Resolve(document, root);
    if (!catalog || !catalog->IsDictionary()) return -3;
    walk.catalog = catalog;

    PdfObject* form = catalog->GetDictionary().GetKey(PdfName("AcroForm"));
    if (!form) return -4;
    form = Resolve(document, form);
    if (!form || !form->IsDictionary()) return -5;
    walk.form = form;

    PdfObject* fields = form->GetDictionary().GetKey(PdfName("Fields"));
    if (!fields) return -6;
    fields = Resolve(document, fields);
    if (!fields || !fields->IsArray()) return -7;
    walk.fields = fields;
    return 0;
}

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
    PdfObject* signature = Resolve(document, value);
    return signature && signature->IsDictionary();
}

int32_t CollectSignedSignatureFields(PdfMemDocument& document, std::vector<PdfObject*>& fields) {
    FormFields walk;
    const int32_t code = WalkToFormFields(document, walk);
    if (code < 0) return code;
    // ISO 32000-1 Table 218: /Fields is an array of indirect references to
    // the root fields. A field named more than once is one field, counted
    // at its first place.
    std::set<PdfReference> named;
    for (PdfObject& element : walk.fields->GetArray()) {
        if (!element.IsReference()) throw PdfError(ePdfError_InvalidDataType);
        if (!named.insert(element.GetReference()).second) continue;
        PdfObject* field = Resolve(document, &element);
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
