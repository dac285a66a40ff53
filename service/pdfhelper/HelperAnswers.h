// The helper's side of each operation: the PoDoFo work of one request,
// turned into the answer the library reads (service/formats/PdfHelperProtocol.h).
#pragma once

#include "foundation/ZelByteArray.h"
#include "foundation/ZelMemoryFile.h"
#include "service/formats/PdfHelperProtocol.h"

class PdfSignOutputDevice;

namespace pdfhelper {

// The document in the device after AdjustByteRange, as the answer carries
// it: the referred prefix's length, the length of what was written after it
// (in the device's file), and where the two values lie.
void describeWritten(const PdfSignOutputDevice& device, SignatureAnswer& answer);

// The signed signature fields of the document, in /Fields order, with what
// verification and extraction read of each. Result -1 when PoDoFo cannot
// load the document, VANTOR_ERROR_GENERIC when its form breaks a rule that
// ISO 32000-1 makes no exception for (a /Fields element or a /V that is not
// an indirect reference), each logged.
ZelByteArray answerFields(const Request& request);

// The document with its new signature field written (whole, or as an
// incremental update when it is signed already or encrypted with AES-256),
// /ByteRange filled in, /Contents zeros, into the memory file output (what
// follows the input, for an update), and where they lie. Result
// VANTOR_ERROR_INVALID_FILE when PoDoFo cannot load the document,
// VANTOR_ERROR_PDF_FIELD_OUTSIDE_PAGE, kResultNoSuchPage for a page the
// document does not have, or VANTOR_ERROR_GENERIC for any other PoDoFo
// error, each logged.
ZelByteArray answerSignature(const Request& request, ZelMemoryFile&& output);

}  // namespace pdfhelper
