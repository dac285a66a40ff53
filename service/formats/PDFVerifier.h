// Verification of the signatures of a PDF's interactive form (ISO 32000-1
// §12.8): the PDF side by the helper program, which answers what each signed
// field holds (service/formats/PdfHelperProtocol.h), the CMS side by the
// signer check of pki/ over the caller's bytes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelFailure.h"
#include "pki/CMS.h"
#include "pki/CSignedDocument.h"
#include "service/formats/PdfHelperProtocol.h"
#include "vantor.h"

// The signed bytes of a signature: [0, length1) and [offset2, offset2 +
// length2).
struct ByteRanges {
    u32 length1 = 0;
    u32 offset2 = 0;
    u32 length2 = 0;
};

// The signature of one signed field as verification reads it from the
// file: its signed ranges, the CMS object decoded, once, from the bytes
// between them, and the digest of the signed bytes under the algorithm the
// signature names (DigestSignatures computes it).
struct PdfSignature {
    ByteRanges ranges;
    std::shared_ptr<const CSignedDocument> cms;  // shared by the signatures of one /Contents
    ContentDigest digest;
    bool digestNamed = false;  // digest.algorithm is the one to compute
};

// The /ByteRange value of a signature dictionary read into ranges, as the
// verifier accepts it (signing reads its own output back with it); null
// when accepted, else why not.
const char* readByteRanges(const pdfhelper::ByteRangeValue& value, u32 fileLength, ByteRanges& ranges);

// The text of a /ByteRange array as signing writes it ("[", integers
// separated by blanks, "]", ISO 32000-1 §7.3.6), read into value; false for
// any other text.
bool parseByteRangeText(const char* text, size_t length, pdfhelper::ByteRangeValue& value);

// Signed signature fields are numbered from 0 in /Fields order. Negative
// results are the codes of the walk and of one field:
//   -1 no document, the trailer is not a dictionary; -2 no /Root reference;
//   -3 no catalog dictionary; -4 the field has no /Rect (GetSignature: and
//   no /AcroForm); -5 unsupported SubFilter (VerifySignatureField;
//   GetSignature: /AcroForm not a dictionary); -6 no /Fields and -7 /Fields
//   not an array (GetSignature only), -8 no signed field with that number.
class PDFVerifier {
public:
    PDFVerifier();
    virtual ~PDFVerifier();
    PDFVerifier(const PDFVerifier&) = delete;
    PDFVerifier& operator=(const PDFVerifier&) = delete;

    // Each signature may cover nearly the whole file (ISO 32000-1 §12.8.1).
    // The first ranges all start at the beginning of the file, so
    // DigestSignatures digests them in one pass over the file per digest
    // algorithm; what each signature adds to that pass is its second range,
    // and a file of many signature dictionaries whose second ranges are
    // long would have the host read it once for each. The second ranges
    // that ReadSignature accepts for one document are bounded by
    // kWorkPerFileByte times its size plus kWorkAllowance.
    static constexpr uint64_t kWorkPerFileByte = 8;
    static constexpr uint64_t kWorkAllowance = 64ull << 20;

    // Has the helper read the PDF held in bytes: 0; -1 (0xFFFFFFFF) when
    // PoDoFo cannot load it; VANTOR_ERROR_GENERIC when its form breaks
    // ISO 32000-1's rules for references; VANTOR_ERROR_PDF_UNREADABLE when the
    // helper failed (a signal, a limit, a malformed answer). Each failure
    // has its one error line (failWith), which begins with name, the
    // document's file name. The bytes are not copied: they must outlive the verifier.
    uint32_t Load(const ZelByteArray& bytes, const char* name);

    // The signed fields and the walk's code; empty before Load.
    const pdfhelper::FieldsAnswer& Fields() const { return m_fields; }

    // Reads the signature of one signed field from the file into
    // signature: null, or why it cannot be verified (its /ByteRange, the
    // bytes between the ranges, a CMS object that does not parse, or the
    // work bound above reached: a signature whose second range does not fit
    // in what is left of it is not read). An allocation failure travels on.
    const char* ReadSignature(const pdfhelper::FieldFacts& field, PdfSignature& signature);

    // The digest of the signed bytes of each signature ReadSignature read
    // (those without a CMS object are passed over): the file is digested
    // from its start in one pass per digest algorithm in use, and each
    // signature goes on from a copy of the pass where its first range ends
    // with its own second range.
    void DigestSignatures(const std::vector<PdfSignature*>& signatures) const;

    // Status word (VANTOR_STATUS_*) of a signature ReadSignature read and
    // DigestSignatures digested, or a negative code (-5: unsupported
    // SubFilter).
    // VANTOR_STATUS_PARTIAL_COVERAGE is set beside the other bits when bytes
    // follow the signature's second range. revocation may be null; why
    // gets the words of each refusal (foundation/ZelFailure.h).
    uint32_t VerifySignatureField(const pdfhelper::FieldFacts& field, const PdfSignature& signature,
                                  RevocationInfo* revocation, ZelVerdict* why = nullptr);

    // The /Contents bytes of signed field index into signature, and its
    // widget rectangle as left, bottom, width, height. 0 or a negative code.
    int32_t GetSignature(int index, ZelByteArray& signature, int32_t rect[4]);
    // The same for one field of answer, from /Contents as the helper read
    // it; a /Contents that is no hex string, or was not sent, gives an
    // empty signature.
    static int32_t GetSignatureField(const pdfhelper::FieldsAnswer& answer, const pdfhelper::FieldFacts& field,
                                     ZelByteArray& signature, int32_t rect[4]);
    // The /Contents text the helper sent for field, or null.
    static const std::string* ContentsOf(const pdfhelper::FieldsAnswer& answer, const pdfhelper::FieldFacts& field);

private:
    pdfhelper::FieldsAnswer m_fields;
    const ZelByteArray* m_bytes = nullptr;
    uint64_t m_workLeft = 0;  // of the bound above
    // The CMS object of each /Contents text read so far, by its index in
    // m_fields.contents; null for a text that holds none.
    std::map<int32_t, std::shared_ptr<const CSignedDocument>> m_decoded;
};
