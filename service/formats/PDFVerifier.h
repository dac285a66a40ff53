// Verification of the signatures of a PDF's interactive form (ISO 32000-1
// §12.8): the PDF side over PoDoFo, the CMS side by the signer check of pki/.
#pragma once

#include <cstdint>
#include <memory>

#include <podofo/podofo.h>

#include "foundation/ZelByteArray.h"
#include "service/formats/PdfIncrementalUpdate.h"
#include "vantor.h"

// The signed bytes of a signature: [0, length1) and [offset2, offset2 +
// length2).
struct ByteRanges {
    u32 length1 = 0;
    u32 offset2 = 0;
    u32 length2 = 0;
};

// The /ByteRange value of a signature dictionary read into ranges, as the
// verifier accepts it (signing reads its own output back with it); null
// when accepted, else why not.
const char* readByteRanges(const PoDoFo::PdfObject* value, u32 fileLength, ByteRanges& ranges);

// Signed signature fields are numbered from 0 in /Fields order
// (CollectSignedSignatureFields). Negative results are the codes of the walk
// and of one field:
//   -1 no document, the trailer is not a dictionary, or the field object is
//      not a dictionary; -2 no /Root reference, or the field has no /FT;
//   -3 no catalog dictionary, or /FT is not /Sig; -4 the field has no /V
//      (GetSignature: also no /Rect; and no /AcroForm); -5 unsupported
//      SubFilter (VerifySignature; GetSignature: /AcroForm not a
//      dictionary); -6 the object of /V is not a dictionary (GetSignature:
//      also no /Fields); -7 /Fields not an array and -8 no signed field with
//      that number (GetSignature only).
// PoDoFo reads the caller's bytes where they lie, through the source view,
// which as a base outlives the document that reads from it.
class PDFVerifier : private PdfSourceView {
public:
    PDFVerifier();
    virtual ~PDFVerifier();
    PDFVerifier(const PDFVerifier&) = delete;
    PDFVerifier& operator=(const PDFVerifier&) = delete;

    // Parses the PDF held in bytes; 0, or -1 when PoDoFo cannot load it.
    // The bytes are not copied: they must outlive the verifier and are read
    // by PoDoFo as it goes. VerifySignature moves the second signed range
    // next to the first while it digests them and moves it back before it
    // returns, so nothing else may read the bytes during that call.
    int32_t Load(ZelByteArray& bytes);

    // Status word (VANTOR_STATUS_*) of signed field index, or a negative
    // code; 0 for an index beyond the last signed field, and without a form
    // or fields. VANTOR_STATUS_PARTIAL_COVERAGE is set beside the other bits
    // when bytes follow the signature's second range. revocation may be null.
    uint32_t VerifySignature(int index, RevocationInfo* revocation);
    uint32_t VerifySignatureField(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* field,
                                  RevocationInfo* revocation);

    // The /Contents bytes of signed field index into signature, and its
    // widget rectangle as left, bottom, width, height. 0 or a negative code.
    int32_t GetSignature(int index, ZelByteArray& signature, int32_t rect[4]);
    int32_t GetSignatureField(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* field, ZelByteArray& signature,
                              int32_t rect[4]);
    // The checks and the rectangle of GetSignatureField, without reading
    // /Contents.
    int32_t GetSignatureRect(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* field, int32_t rect[4]);

    // The loaded document; null before a successful Load.
    PoDoFo::PdfMemDocument* Document() const { return m_document.get(); }

private:
    void release();

    std::unique_ptr<PoDoFo::PdfMemDocument> m_document;
    ZelByteArray* m_bytes = nullptr;
};
