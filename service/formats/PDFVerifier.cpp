#include "service/formats/PDFVerifier.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/CMS.h"
#include "pki/CSignedDocument.h"
#include "service/formats/PdfSignatureFields.h"

using namespace PoDoFo;

namespace {

constexpr int32_t kUnsupportedSubFilter = -5;

std::string cleanText(const PdfObject* object) {
    std::string text;
    if (object) object->ToString(text, ePdfWriteMode_Clean);
    return text;
}

// The /V of a field: ISO 32000-1 Table 252 has it an indirect reference.
PdfObject* signatureDictionaryOf(PoDoFo::PdfMemDocument& document, const PdfDictionary& field) {
    const PdfObject* value = field.GetKey(PdfName("V"));
    if (!value->IsReference()) throw PdfError(ePdfError_InvalidDataType);
    return document.GetObjects().GetObject(value->GetReference());
}

// The checks of a field object shared by verification and extraction:
// 0, or -1 not a dictionary, -2 no /FT, -3 /FT not /Sig, -4 no /V.
int32_t checkSignatureField(const PdfObject* field) {
    if (!field || !field->IsDictionary()) return -1;
    const PdfDictionary& dict = field->GetDictionary();
    const PdfObject* type = dict.GetKey(PdfName("FT"));
    if (!type) return -2;
    if (cleanText(type) != "/Sig") return -3;
    if (!dict.HasKey(PdfName("V"))) return -4;
    return 0;
}

enum class SignatureKind { Detached, Sha1, Unsupported };

// ISO 32000-1 §12.8.3.3 and ETSI EN 319 142-1: the SubFilter names how the
// CMS object relates to the signed bytes.
SignatureKind kindOf(const std::string& subFilter) {
    if (subFilter == "/adbe.pkcs7.detached" || subFilter == "/ETSI.CAdES.detached") return SignatureKind::Detached;
    if (subFilter == "/adbe.pkcs7.sha1") return SignatureKind::Sha1;
    return SignatureKind::Unsupported;
}

}  // namespace

// ISO 32000-1 §12.8.1: /ByteRange is pairs of (offset, length); a signature
// covers the whole file but its own /Contents string. Accepted only as four
// integers (0, l1, o2, l2) with the first range at the start, the second
// after the first with room for at least "<>" between them, and both inside
// the file: nothing outside the file is ever read. Null when accepted, else
// why not.
const char* readByteRanges(const PdfObject* value, u32 fileLength, ByteRanges& ranges) {
    if (!value || !value->IsArray()) return "/ByteRange is not an array";
    const PdfArray& array = value->GetArray();
    if (array.GetSize() != 4) return "/ByteRange does not hold four values";
    int64_t v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!array[i].IsNumber()) return "/ByteRange holds a value that is not an integer";
        v[i] = array[i].GetNumber();
        if (v[i] < 0 || v[i] > static_cast<int64_t>(fileLength)) return "/ByteRange holds a value outside the file";
    }
    if (v[0] != 0) return "the first signed range does not start at the beginning of the file";
    if (v[2] < v[1] + 2) return "the signed ranges overlap or leave no room for /Contents";
    if (v[2] + v[3] > static_cast<int64_t>(fileLength)) return "the second signed range ends outside the file";
    ranges.length1 = static_cast<u32>(v[1]);
    ranges.offset2 = static_cast<u32>(v[2]);
    ranges.length2 = static_cast<u32>(v[3]);
    return nullptr;
}

namespace {

// The bytes between the signed ranges must be exactly this dictionary's
// /Contents as written in the file: '<', an even number of hex digits, '>'
// (ISO 32000-1 §7.3.4.3), and the same string PoDoFo read for /Contents.
// The CMS object is decoded from those bytes of the file. Null when
// accepted, else why not.
const char* signatureFromGap(const u8* data, const ByteRanges& ranges, const std::string& contentsText,
                             ZelByteArray& der) {
    const char* gap = reinterpret_cast<const char*>(data) + ranges.length1;
    size_t n = ranges.offset2 - ranges.length1;
    if (gap[0] != '<' || gap[n - 1] != '>') return "the bytes between the signed ranges are not a hex string";
    size_t digits = n - 2;
    if (digits % 2 != 0) return "/Contents has an odd number of hex digits";
    for (size_t i = 1; i <= digits; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(gap[i]))) return "/Contents holds a character that is not a hex digit";
    if (contentsText.size() != n || strncasecmp(contentsText.data(), gap, n) != 0)
        return "the bytes between the signed ranges are not this signature's /Contents";
    std::string hex(gap + 1, digits);
    der = ZelByteArray(hex.c_str());
    return nullptr;
}

// For the time of one verification, the second signed range moved to follow
// the first, so that the signed bytes are one run at the start of the
// file's buffer and are digested where they lie instead of being copied
// (a signed PDF is mostly signed bytes). The bytes between the ranges are
// kept aside and everything is put back by the destructor.
class JoinedRanges {
public:
    JoinedRanges(ZelByteArray& bytes, const ByteRanges& ranges)
        : m_data(bytes.getData()),
          m_ranges(ranges),
          m_gap(m_data + ranges.length1, m_data + ranges.offset2),
          // A view for CASN1Content that does not own the caller's buffer.
          m_block(&bytes, [](const ZelByteArray*) {}) {
        std::memmove(m_data + ranges.length1, m_data + ranges.offset2, ranges.length2);
    }
    ~JoinedRanges() {
        std::memmove(m_data + m_ranges.offset2, m_data + m_ranges.length1, m_ranges.length2);
        std::memcpy(m_data + m_ranges.length1, m_gap.data(), m_gap.size());
    }
    JoinedRanges(const JoinedRanges&) = delete;
    JoinedRanges& operator=(const JoinedRanges&) = delete;

    CASN1Content content() const { return CASN1Content(m_block, 0, m_ranges.length1 + m_ranges.length2); }

private:
    u8* m_data;
    ByteRanges m_ranges;
    std::vector<u8> m_gap;
    std::shared_ptr<const ZelByteArray> m_block;
};

// adbe.pkcs7.detached, ETSI.CAdES.detached: the first SignerInfo over the
// signed bytes.
uint32_t verifyDetached(const CSignedDocument& cms, ZelByteArray& bytes, const ByteRanges& ranges,
                        RevocationInfo* revocation) {
    CSignerInfo signer = cms.getSignerInfo(0);
    CASN1SetOf certificates = cms.getCertificates();
    JoinedRanges joined(bytes, ranges);
    CASN1OctetString content(joined.content());
    return CSignerInfo::verifySignature(content, signer, certificates, revocation);
}

// adbe.pkcs7.sha1 (ISO 32000-1 §12.8.3.3.1): the SignedData encapsulates the
// SHA-1 digest of the signed bytes and is verified over it; a digest that
// is not the one of the signed bytes clears the signature bit.
uint32_t verifySha1(const CSignedDocument& cms, const u8* data, const ByteRanges& ranges,
                    RevocationInfo* revocation) {
    uint32_t status = cms.getSignedData().verify(0, revocation);
    if (status == VANTOR_STATUS_NO_CONTENT || cms.isDetached()) {
        // Nothing binds such a signature to the document.
        g_logger.error(0, "PDFVerifier", "adbe.pkcs7.sha1 signature without the digest it signs");
        return 0;
    }
    ZelDigest sha1(false);
    sha1.update(data, ranges.length1);
    sha1.update(data + ranges.offset2, ranges.length2);
    u8 digest[32];
    u32 n = sha1.finish(digest);
    ZelByteArray content;
    cms.getContent(content);
    if (content != ZelByteArray(digest, n)) status &= ~VANTOR_STATUS_SIGNATURE_VALID;
    return status;
}

// double -> int32 cut toward zero, held inside the int32 range.
int32_t toInt(double v) {
    if (std::isnan(v)) return 0;
    v = std::max(-2147483648.0, std::min(2147483647.0, v));
    return static_cast<int32_t>(v);
}

bool readNumber(const PdfObject& o, double& v) {
    if (o.IsReal()) v = o.GetReal();
    else if (o.IsNumber()) v = static_cast<double>(o.GetNumber());
    else return false;
    return true;
}

}  // namespace

// PDFVerifier

PDFVerifier::PDFVerifier() = default;

PDFVerifier::~PDFVerifier() { release(); }

void PDFVerifier::release() {
    m_document.reset();
    dropSource();
    m_bytes = nullptr;
}

int32_t PDFVerifier::Load(ZelByteArray& bytes) {
    release();
    QuietPdfLibrary();
    try {
        ReadyPdfDecryption(reinterpret_cast<const char*>(bytes.getData()), bytes.getLength());
        viewSource(reinterpret_cast<const char*>(bytes.getData()), bytes.getLength());
        std::unique_ptr<PoDoFo::PdfMemDocument> document(new PoDoFo::PdfMemDocument());
        PdfRefCountedInputDevice device(new PdfInputDevice(m_stream.get()));
        document->LoadFromDevice(device);
        m_document = std::move(document);
        m_bytes = &bytes;
        return 0;
    } catch (...) {
        release();
        return -1;
    }
}

uint32_t PDFVerifier::VerifySignature(int index, RevocationInfo* revocation) {
    if (!m_document) return static_cast<uint32_t>(-1);
    std::vector<PdfObject*> fields;
    int32_t code = CollectSignedSignatureFields(*m_document, fields);
    if (code <= -4) return 0;  // no form, or no fields
    if (code < 0) return static_cast<uint32_t>(code);
    if (index < 0 || static_cast<size_t>(index) >= fields.size()) return 0;
    return VerifySignatureField(*m_document, fields[static_cast<size_t>(index)], revocation);
}

uint32_t PDFVerifier::VerifySignatureField(PoDoFo::PdfMemDocument& document, PdfObject* field,
                                           RevocationInfo* revocation) {
    if (!field) return 0;
    int32_t code = checkSignatureField(field);
    if (code) return static_cast<uint32_t>(code);
    PdfObject* signature = signatureDictionaryOf(document, field->GetDictionary());
    if (!signature || !signature->IsDictionary()) return static_cast<uint32_t>(-6);
    const PdfDictionary& dict = signature->GetDictionary();

    SignatureKind kind = kindOf(cleanText(dict.GetKey(PdfName("SubFilter"))));
    if (kind == SignatureKind::Unsupported) return static_cast<uint32_t>(kUnsupportedSubFilter);

    ByteRanges ranges;
    const char* refused = readByteRanges(dict.GetKey(PdfName("ByteRange")), m_bytes->getLength(), ranges);
    ZelByteArray der;
    if (!refused) refused = signatureFromGap(m_bytes->getData(), ranges, cleanText(dict.GetKey(PdfName("Contents"))), der);
    if (refused) {
        g_logger.error(0, "PDFVerifier", "Signature not verified: %s", refused);
        return 0;
    }
    // ISO 32000-1 §12.8.1, §7.5.6: bytes after the second range were added
    // after this signature (an incremental update: a changed page, an added
    // annotation, a later signature). What the signature covers still
    // verifies; the host learns that it is not the whole document.
    u32 end = ranges.offset2 + ranges.length2;
    const bool partial = end < m_bytes->getLength();
    if (partial)
        g_logger.info(0, "PDFVerifier", "The document was changed after this signature: it covers %u of %u bytes",
                      end, m_bytes->getLength());

    CSignedDocument cms(std::move(der));
    uint32_t status = kind == SignatureKind::Detached ? verifyDetached(cms, *m_bytes, ranges, revocation)
                                                      : verifySha1(cms, m_bytes->getData(), ranges, revocation);
    if (partial && status != VANTOR_STATUS_NO_CONTENT) status |= VANTOR_STATUS_PARTIAL_COVERAGE;
    return status;
}

int32_t PDFVerifier::GetSignature(int index, ZelByteArray& signature, int32_t rect[4]) {
    if (!m_document) return -1;
    std::vector<PdfObject*> fields;
    int32_t code = CollectSignedSignatureFields(*m_document, fields);
    if (code < 0) return code;
    if (index < 0 || static_cast<size_t>(index) >= fields.size()) return -8;
    return GetSignatureField(*m_document, fields[static_cast<size_t>(index)], signature, rect);
}

int32_t PDFVerifier::GetSignatureField(PoDoFo::PdfMemDocument& document, PdfObject* field, ZelByteArray& signature,
                                       int32_t rect[4]) {
    int32_t code = GetSignatureRect(document, field, rect);
    if (code) return code;
    PdfObject* value = signatureDictionaryOf(document, field->GetDictionary());

    // The hex digits of /Contents as PoDoFo writes it back: "<...>".
    std::string text = cleanText(value->GetDictionary().GetKey(PdfName("Contents")));
    size_t open = text.find('<');
    std::string hex;
    if (open != std::string::npos) {
        size_t close = text.find_first_of("<>", open + 1);
        hex = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    signature = ZelByteArray(hex.c_str());
    return 0;
}

int32_t PDFVerifier::GetSignatureRect(PoDoFo::PdfMemDocument& document, PdfObject* field, int32_t rect[4]) {
    int32_t code = checkSignatureField(field);
    if (code) return code;
    const PdfDictionary& dict = field->GetDictionary();

    // ISO 32000-1 §7.9.5: a rectangle is [llx lly urx ury].
    const PdfObject* box = dict.GetKey(PdfName("Rect"));
    if (!box || !box->IsArray() || box->GetArray().GetSize() < 4) return -4;
    double v[4];
    for (size_t i = 0; i < 4; ++i)
        if (!readNumber(box->GetArray()[i], v[i])) return -4;
    rect[0] = toInt(v[0]);
    rect[1] = toInt(v[1]);
    rect[2] = toInt(v[2] - v[0]);
    rect[3] = toInt(v[3] - v[1]);

    PdfObject* value = signatureDictionaryOf(document, dict);
    if (!value || !value->IsDictionary()) return -6;
    return 0;
}
