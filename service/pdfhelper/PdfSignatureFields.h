// What counts as a signed signature field of a PDF's interactive form, shared
// by PDF signing (which numbers its new field after the signed ones) and PDF
// verification (which verifies each of them).
#pragma once

#include <cstdint>
#include <vector>

#include <podofo/podofo.h>

// ISO 32000-1 §12.7.3.1, §12.8: a field dictionary whose /FT is /Sig and
// whose /V refers to a signature dictionary. False for a null object, a
// non-dictionary, another field type, and an unsigned signature field (no
// /V). A /V that is a direct value throws PoDoFo::PdfError
// (ePdfError_InvalidDataType): ISO 32000-1 Table 252 requires an indirect
// reference there.
bool IsSignedSignatureField(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* object);

// Number of signed signature fields among the form's /Fields; 0 without a
// form or without fields; -1 when the trailer is not a dictionary, -2 when
// its /Root is missing or not an indirect reference, -3 when the catalog is
// missing or not a dictionary. Throws PoDoFo::PdfError when a /Fields
// element is not an indirect reference or a /V is a direct value.
int32_t GetSignatureCount(PoDoFo::PdfMemDocument& document);

// The walk under GetSignatureCount: appends the signed signature fields to
// fields, in /Fields order. 0, or the code of the first step that fails:
// -1 to -3 as GetSignatureCount, -4 no /AcroForm, -5 /AcroForm not a
// dictionary, -6 no /Fields, -7 /Fields not an array. An indirect /AcroForm
// or /Fields is resolved once; nothing else is followed, so reference cycles
// end the walk rather than loop.
int32_t CollectSignedSignatureFields(PoDoFo::PdfMemDocument& document, std::vector<PoDoFo::PdfObject*>& fields);
