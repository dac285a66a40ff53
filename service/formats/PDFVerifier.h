// Verification of the signatures of a PDF's interactive form (ISO 32000-1
// §12.8): the PDF side over PoDoFo, the CMS side by the signer check of pki/.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>

#include <podofo/podofo.h>

#include "foundation/ZelByteArray.h"
#include "vantor.h"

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
class PDFVerifier {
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
    // or fields. revocation may be null.
    uint32_t VerifySignature(int index, RevocationInfo* revocation);
    uint32_t VerifySignatureField(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* field,
                                  RevocationInfo* revocation);

    // The /Contents bytes of signed field index into signature, and its
    // widget rectangle as left, bottom, width, height. 0 or a negative code.
    int32_t GetSignature(int index, ZelByteArray& signature, int32_t rect[4]);
    int32_t GetSignatureField(PoDoFo::PdfMemDocument& document, PoDoFo::PdfObject* field, ZelByteArray& signature,
                              int32_t rect[4]);

    // The loaded document; null before a successful Load.
    PoDoFo::PdfMemDocument* Document() const { return m_document.get(); }

private:
    // A read-only std::streambuf over the caller's bytes, so that PoDoFo
    // reads them where they lie instead of copying them into a string
    // stream.
    class ByteView : public std::streambuf {
    public:
        ByteView(const u8* data, u32 length);

    protected:
        pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
    };

    void release();

    // Declared before the document, which reads through them, so that they
    // are destroyed after it.
    std::unique_ptr<ByteView> m_view;
    std::unique_ptr<std::istream> m_stream;
    std::unique_ptr<PoDoFo::PdfMemDocument> m_document;
    ZelByteArray* m_bytes = nullptr;
};
