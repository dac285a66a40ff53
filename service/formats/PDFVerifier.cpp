#include "service/formats/PDFVerifier.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <strings.h>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/crypto/ZelDigest.h"
#include "pki/CMS.h"
#include "pki/CSignedDocument.h"
#include "service/formats/PdfHelperProcess.h"

namespace {

constexpr int32_t kUnsupportedSubFilter = -5;

// ISO 32000-1 §7.2.2: the white-space characters.
bool isPdfWhiteSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; }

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
const char* readByteRanges(const pdfhelper::ByteRangeValue& value, u32 fileLength, ByteRanges& ranges) {
    if (!value.isArray) return "/ByteRange is not an array";
    if (value.values.size() != 4) return "/ByteRange does not hold four values";
    int64_t v[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!value.integer[i]) return "/ByteRange holds a value that is not an integer";
        v[i] = value.values[i];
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

bool parseByteRangeText(const char* text, size_t length, pdfhelper::ByteRangeValue& value) {
    // White-space characters separate the tokens.
    auto blank = isPdfWhiteSpace;
    size_t i = 0;
    if (length < 2 || text[0] != '[') return false;
    value = pdfhelper::ByteRangeValue();
    value.isArray = true;
    for (i = 1; i < length;) {
        if (blank(text[i])) {
            ++i;
        } else if (text[i] == ']') {
            for (++i; i < length; ++i)
                if (!blank(text[i])) return false;
            return true;
        } else if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            int64_t n = 0;
            for (; i < length && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
                if (n > (INT64_MAX - 9) / 10) return false;
                n = n * 10 + (text[i] - '0');
            }
            value.values.push_back(n);
            value.integer.push_back(true);
        } else {
            return false;
        }
    }
    return false;
}

namespace {

// The bytes between the signed ranges must be exactly this dictionary's
// /Contents as written in the file: '<', an even number of hex digits, '>'
// (ISO 32000-1 §7.3.4.3, white-space between the digits ignored), and the
// same string PoDoFo read for /Contents (contentsText, null when the helper
// sent none). Every byte of the gap is work, charged to workLeft: many
// /ByteRange values may name one gap. Null when accepted, else why not.
const char* gapHoldsContents(const u8* data, const ByteRanges& ranges, const std::string* contentsText,
                             uint64_t& workLeft) {
    const char* gap = reinterpret_cast<const char*>(data) + ranges.length1;
    size_t n = ranges.offset2 - ranges.length1;
    if (gap[0] != '<' || gap[n - 1] != '>') return "the bytes between the signed ranges are not a hex string";
    // PoDoFo writes the string back without white-space: a text longer than
    // the gap, or none, is another string.
    if (!contentsText || contentsText->size() > n)
        return "the bytes between the signed ranges are not this signature's /Contents";
    if (n > workLeft)
        return "the bytes between the signed ranges of this document's signatures together come to more than the "
               "bound of the work for this document";
    workLeft -= n;
    const std::string& text = *contentsText;
    size_t digits = 0;
    bool same = text[0] == '<';
    for (size_t i = 1; i + 1 < n; ++i) {
        if (isPdfWhiteSpace(gap[i])) continue;
        if (!std::isxdigit(static_cast<unsigned char>(gap[i]))) return "/Contents holds a character that is not a hex digit";
        if (digits + 2 >= text.size()) return "the bytes between the signed ranges are not this signature's /Contents";
        same = same && std::tolower(static_cast<unsigned char>(gap[i])) ==
                           std::tolower(static_cast<unsigned char>(text[digits + 1]));
        ++digits;
    }
    if (digits % 2 != 0) return "/Contents has an odd number of hex digits";
    if (!same || digits + 2 != text.size())
        return "the bytes between the signed ranges are not this signature's /Contents";
    return nullptr;
}

// The CMS object a /Contents text "<hex>" holds, or null when it holds none.
// An allocation failure travels on.
std::shared_ptr<const CSignedDocument> decodeContents(const std::string& text) {
    try {
        auto cms = std::make_shared<CSignedDocument>(ZelByteArray(text.substr(1, text.size() - 2).c_str()));
        cms->getSignerInfo(0);
        return cms;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (long v) {
        if (v == ZEL_ERROR_OUT_OF_MEMORY) throw;
    } catch (...) {
    }
    return nullptr;
}

// adbe.pkcs7.detached, ETSI.CAdES.detached: the first SignerInfo over the
// signed bytes.
uint32_t verifyDetached(const PdfSignature& signature, RevocationInfo* revocation, ZelVerdict* why) {
    const CSignedDocument& cms = *signature.cms;
    CSignerInfo signer = cms.getSignerInfo(0);
    CASN1SetOf certificates = cms.getCertificates();
    return CSignerInfo::verifySignature(signature.digest, signer, certificates, revocation, why);
}

// adbe.pkcs7.sha1 (ISO 32000-1 §12.8.3.3.1): the SignedData encapsulates the
// SHA-1 digest of the signed bytes and is verified over it; a digest that
// is not the one of the signed bytes clears the signature bit.
uint32_t verifySha1(const PdfSignature& signature, RevocationInfo* revocation, ZelVerdict* why) {
    const CSignedDocument& cms = *signature.cms;
    uint32_t status = cms.getSignedData().verify(0, revocation, why);
    if (status == VANTOR_STATUS_NO_CONTENT || cms.isDetached()) {
        // Nothing binds such a signature to the document.
        refuseWith(why, "PDFVerifier", "adbe.pkcs7.sha1 signature without the digest it signs");
        return 0;
    }
    ZelByteArray content;
    cms.getContent(content);
    const ContentDigest& digest = signature.digest;
    if ((digest.length == 0 || content != ZelByteArray(digest.value, digest.length)) &&
        (status & VANTOR_STATUS_SIGNATURE_VALID)) {
        status &= ~VANTOR_STATUS_SIGNATURE_VALID;
        refuseWith(why, "PDFVerifier", "the SHA-1 digest the signature holds is not the one of the signed bytes");
    }
    return status;
}

// The digest the signed bytes of a signature are to be digested with: SHA-1
// for adbe.pkcs7.sha1, the one the first SignerInfo's digestAlgorithm names
// for the detached forms. False when there is none to compute.
bool digestToCompute(const std::string& subFilter, const CSignedDocument& cms, RSADigestAlgorithm& algorithm) {
    switch (kindOf(subFilter)) {
        case SignatureKind::Sha1: algorithm = RSA_DIGEST_SHA1; return true;
        case SignatureKind::Detached:
            return cms.getSignerInfo(0).getNamedDigest(algorithm) &&
                   (algorithm == RSA_DIGEST_SHA1 || algorithm == RSA_DIGEST_SHA256);
        case SignatureKind::Unsupported: return false;
    }
    return false;
}

}  // namespace

// PDFVerifier

PDFVerifier::PDFVerifier() = default;

PDFVerifier::~PDFVerifier() = default;

uint32_t PDFVerifier::Load(const ZelByteArray& bytes, const char* name) {
    const char* const tag = "PDFVerifier";
    m_fields = pdfhelper::FieldsAnswer();
    m_bytes = nullptr;
    m_workLeft = 0;
    m_decoded.clear();
    const pdfhelper::Request request = pdfhelper::requestFor(pdfhelper::Operation::ReadFields, name);
    ZelByteArray reply;
    uint32_t code = pdfhelper::exchange(request, bytes, reply);
    if (code) return code;
    int64_t result = 0;
    try {
        pdfhelper::decodeFieldsAnswer(reply, result, m_fields);
    } catch (const CASN1Exception& e) {
        m_fields = pdfhelper::FieldsAnswer();
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, tag, "%s: the PDF helper's answer is malformed: %s", name,
                        e.getMessage());
    }
    // The helper's own lines (warnings) hold PoDoFo's words.
    if (result == -1 && !m_fields.notLoaded.empty())
        return failWith(0xFFFFFFFFu, tag, "%s: not a PDF document (it cannot be loaded as one: %s)", name,
                        m_fields.notLoaded.c_str());
    if (result == -1)
        return failWith(0xFFFFFFFFu, tag, "%s: not a PDF document (it cannot be loaded as one)", name);
    if (result != 0)
        return failWith(static_cast<uint32_t>(result), tag,
                        "%s: the PDF's form cannot be read (an object or reference it names is missing or of "
                        "the wrong type)", name);
    m_bytes = &bytes;
    m_workLeft = kWorkPerFileByte * bytes.getLength() + kWorkAllowance;
    return 0;
}

const char* PDFVerifier::ReadSignature(const pdfhelper::FieldFacts& field, PdfSignature& signature) {
    signature = PdfSignature();
    if (!m_bytes || field.code) return "its field cannot be read";
    const char* refused = readByteRanges(field.byteRange, m_bytes->getLength(), signature.ranges);
    if (refused) return refused;
    const ByteRanges& ranges = signature.ranges;
    const std::string* contents = ContentsOf(m_fields, field);
    refused = gapHoldsContents(m_bytes->getData(), ranges, contents, m_workLeft);
    if (refused) return refused;
    // The CMS object depends on /Contents alone (the helper sends each
    // distinct text once): decoded once, shared by every signature whose
    // gap holds it, so that the host holds no more than the file's texts.
    auto decoded = m_decoded.find(field.contents);
    if (decoded == m_decoded.end()) decoded = m_decoded.emplace(field.contents, decodeContents(*contents)).first;
    signature.cms = decoded->second;
    if (!signature.cms) return "its /Contents holds no CMS signature";
    try {
        signature.digestNamed = digestToCompute(field.subFilter, *signature.cms, signature.digest.algorithm);
    } catch (long v) {
        if (v == ZEL_ERROR_OUT_OF_MEMORY) throw;
        signature.cms.reset();
        return "its /Contents holds no CMS signature";
    }
    // The first range is digested in the one pass of DigestSignatures; the
    // second is charged, for the signatures that will be digested only.
    if (!signature.digestNamed) return nullptr;
    static_assert(kWorkPerFileByte == 8 && kWorkAllowance == 64ull << 20, "the text below names the bound");
    if (ranges.length2 > m_workLeft) {
        signature.cms.reset();
        return "the second signed ranges of this document's signatures together come to more than 8 times its size "
               "and 64 MB, and this one lies past that bound";
    }
    m_workLeft -= ranges.length2;
    return nullptr;
}

void PDFVerifier::DigestSignatures(const std::vector<PdfSignature*>& signatures) const {
    if (!m_bytes) return;
    const u8* data = m_bytes->getData();
    for (RSADigestAlgorithm algorithm : {RSA_DIGEST_SHA1, RSA_DIGEST_SHA256}) {
        std::vector<PdfSignature*> pass;
        for (PdfSignature* signature : signatures)
            if (signature->cms && signature->digestNamed && signature->digest.algorithm == algorithm)
                pass.push_back(signature);
        if (pass.empty()) continue;
        std::stable_sort(pass.begin(), pass.end(), [](const PdfSignature* a, const PdfSignature* b) {
            return a->ranges.length1 < b->ranges.length1;
        });
        ZelDigest prefix(algorithm == RSA_DIGEST_SHA256);
        u32 digested = 0;
        for (PdfSignature* signature : pass) {
            const ByteRanges& ranges = signature->ranges;
            prefix.update(data + digested, ranges.length1 - digested);
            digested = ranges.length1;
            ZelDigest whole(prefix);
            whole.update(data + ranges.offset2, ranges.length2);
            signature->digest.length = whole.finish(signature->digest.value);
        }
    }
}

uint32_t PDFVerifier::VerifySignatureField(const pdfhelper::FieldFacts& field, const PdfSignature& signature,
                                           RevocationInfo* revocation, ZelVerdict* why) {
    if (!m_bytes || !signature.cms) return static_cast<uint32_t>(-1);
    if (field.code) return static_cast<uint32_t>(field.code);
    SignatureKind kind = kindOf(field.subFilter);
    if (kind == SignatureKind::Unsupported) return static_cast<uint32_t>(kUnsupportedSubFilter);

    const ByteRanges& ranges = signature.ranges;
    // ISO 32000-1 §12.8.1, §7.5.6: bytes after the second range were added
    // after this signature (an incremental update: a changed page, an added
    // annotation, a later signature). What the signature covers still
    // verifies; the host learns that it is not the whole document.
    u32 end = ranges.offset2 + ranges.length2;
    const bool partial = end < m_bytes->getLength();
    if (partial)
        g_logger.info(0, "PDFVerifier", "The document was changed after this signature: it covers %u of %u bytes",
                      end, m_bytes->getLength());

    uint32_t status = kind == SignatureKind::Detached ? verifyDetached(signature, revocation, why)
                                                      : verifySha1(signature, revocation, why);
    if (partial && status != VANTOR_STATUS_NO_CONTENT) status |= VANTOR_STATUS_PARTIAL_COVERAGE;
    return status;
}

int32_t PDFVerifier::GetSignature(int index, ZelByteArray& signature, int32_t rect[4]) {
    if (!m_bytes) return -1;
    if (m_fields.walk < 0) return m_fields.walk;
    if (index < 0 || static_cast<size_t>(index) >= m_fields.fields.size()) return -8;
    return GetSignatureField(m_fields, m_fields.fields[static_cast<size_t>(index)], signature, rect);
}

const std::string* PDFVerifier::ContentsOf(const pdfhelper::FieldsAnswer& answer, const pdfhelper::FieldFacts& field) {
    if (field.contents < 0 || static_cast<size_t>(field.contents) >= answer.contents.size()) return nullptr;
    return &answer.contents[static_cast<size_t>(field.contents)];
}

int32_t PDFVerifier::GetSignatureField(const pdfhelper::FieldsAnswer& answer, const pdfhelper::FieldFacts& field,
                                       ZelByteArray& signature, int32_t rect[4]) {
    if (field.code) return field.code;
    for (int i = 0; i < 4; ++i) rect[i] = field.rect[i];
    // The hex digits of /Contents as PoDoFo writes it back: "<...>".
    static const std::string kNone;
    const std::string* contents = ContentsOf(answer, field);
    const std::string& text = contents ? *contents : kNone;
    size_t open = text.find('<');
    std::string hex;
    if (open != std::string::npos) {
        size_t close = text.find_first_of("<>", open + 1);
        hex = text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
    }
    signature = ZelByteArray(hex.c_str());
    return 0;
}
