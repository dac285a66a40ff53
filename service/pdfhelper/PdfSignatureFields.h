// What counts as a signed signature field of a PDF's interactive form, shared
// by PDF signing (which numbers its new field after the signed ones) and PDF
// verification (which verifies each of them), and the one walk from the
// trailer to the form's fields that both take.
#pragma once

#include <cstdint>
#include <vector>

#include <podofo/podofo.h>

// The object an indirect reference names (followed once), or the value
// itself when it is direct; null for a null value or a reference to no
// object.
PoDoFo::PdfObject* Resolve(PoDoFo::PdfMemDocument& document, const PoDoFo::PdfObject* value);

// ISO 32000-1 §7.7.2, §12.7.2: the trailer's /Root, the catalog's
// /AcroForm, the form's /Fields; each resolved once, so that reference
// cycles end the walk rather than loop. A direct form or /Fields is the
// value inside its parent.
struct FormFields {
    PoDoFo::PdfObject* catalog = nullptr;
    PoDoFo::PdfObject* form = nullptr;
    PoDoFo::PdfObject* fields = nullptr;  // an array
};

// 0 with every step of walk found, or the code of the first step that
// fails, with the steps before it found: -1 the trailer is not a
// dictionary, -2 its /Root is missing or not an indirect reference, -3 the
// catalog is missing or not a dictionary, -4 no /AcroForm, -5 /AcroForm not
// a dictionary, -6 no /Fields, -7 /Fields not an array.
int32_t WalkToFormFields(PoDoFo::PdfMemDocument& document, FormFields& walk);

// ISO 32000-1 §12.7.3.1, §12.8: a field dictionary whose /FT is /Sig and
// whose /V refers to a signature dictionary. False for a null object, a
// non-dictionary, another field type, and an unsigned signature field (no
// /V). A /V that is a direct value throws PoDoFo::PdfError
// (ePdfError_InvalidDataType): ISO 32000-1 Table 252 requires an indirect
// reference there.
bool IsSignedSignatureField(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* object);

// Number of signed signature fields among the form's /Fields, each counted
// once however often /Fields names it; 0 without a form or without fields;
// -1 to -3 as WalkToFormFields. Throws
// PoDoFo::PdfError when a /Fields element is not an indirect reference or a
// /V is a direct value.
int32_t GetSignatureCount(PoDoFo::PdfMemDocument& document);

// The walk under GetSignatureCount: appends the signed signature fields to
// fields, in /Fields order, each once (at the first place /Fields names
// it). 0, or the code of WalkToFormFields.
int32_t CollectSignedSignatureFields(PoDoFo::PdfMemDocument& document, std::vector<PoDoFo::PdfObject*>& fields);
