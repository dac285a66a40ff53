/*
 * Turns the bytes of a signed CMS envelope into a CSignedDocument and answers questions about it.
 * Each constructor sends its bytes to parse, which first decodes base64 text when there is some.
 * It then checks the DER header and structure, and unwraps ContentInfo into SignedData. Signer
 * infos and certificates are read once into members. The certificate index is built only on first
 * use. The free functions turn the constructor's exception into words and read OCTET STRING
 * content, joining BER segments where needed.
 */
#include "pki/CSignedDocument.h"

#include <utility>

#include "foundation/ZelBase64.h"
#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/DerCodec.h"
#include "vantor.h"

namespace {

// Thrown (as int) for text that does not decode as base64.
const int kBadText = 1;

}  // namespace

CSignedDocument::CSignedDocument(const u8* data, int length) {
    g_logger.debug(0, "--> CSignedDocument", "CSignedDocument: %d", length);
    // A null pointer or a length of zero or less becomes size 0, so parse throws
    // ZEL_ERROR_INDEX_OUT_OF_RANGE; for example, length -5 gives 0.
    parse(data, data && length > 0 ? static_cast<u32>(length) : 0, nullptr, nullptr);
}

CSignedDocument::CSignedDocument(ZelByteArray&& bytes) {
    g_logger.debug(0, "--> CSignedDocument", "CSignedDocument: %d", static_cast<int>(bytes.getLength()));
    parse(bytes.getData(), bytes.getLength(), &bytes, nullptr);
}

CSignedDocument::CSignedDocument(const CASN1Content& bytes) {
    g_logger.debug(0, "--> CSignedDocument", "CSignedDocument: %d", static_cast<int>(bytes.getLength()));
    parse(bytes.getData(), bytes.getLength(), nullptr, &bytes);
}

void CSignedDocument::parse(const u8* data, u32 size, ZelByteArray* movable, const CASN1Content* view) {
    ZelByteArray decoded;
    // After decoding, movable is pointed at the local decoded bytes and view is cleared, so the
    // top object below takes over the decoded bytes rather than the caller's text.
    if (isSignedDocumentText(data, size)) {
        g_logger.debug(0, "CSignedDocument", "base64");
        if (!base64DecodeText(data, size, decoded)) throw kBadText;
        data = decoded.getData();
        size = decoded.getLength();
        movable = &decoded;
        view = nullptr;
    }

    // The size checks come before each byte they guard: data[0] is read only when size is at least
    // 1, and data[1] only when it is at least 2.
    if (size == 0) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    if (data[0] != 0x30) throw ZEL_ERROR_BAD_ENCODING;
    if (size < 2) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    if (data[1] < 0x80) throw ZEL_ERROR_BAD_ENCODING;
    // Every length inside the envelope must end inside its parent; an
    // envelope whose structure has been cut or spliced is refused as a
    // whole rather than read in part.
    der::checkStructure(data, size);
    // Recorded only after the structure check passes, so it is the size of the DER actually
    // parsed.
    m_size = size;

    // Every part handed out views the bytes decoded here: taken over, viewed
    // where they are, or else copied once.
    CASN1Object top = movable ? CASN1Object(std::move(*movable)) : view ? CASN1Object(*view) : CASN1Object(data, size);
    m_contentInfo.reset(new CContentInfo(top));
    if (!m_contentInfo->getContentType().equals(CASN1ObjectIdentifier(cms::kOidSignedData))) {
        m_contentInfo.reset();
        throw ZEL_ERROR_INVALID;
    }
    m_signedData.reset(new CSignedData(m_contentInfo->getContent()));
    // Both sets are copied out once here, so their getters never walk the SignedData again.
    m_signerInfos = m_signedData->getSignerInfos();
    m_certificates = m_signedData->getCertificates();
}

CSignedDocument::~CSignedDocument() = default;

CSignedData CSignedDocument::getSignedData() const { return *m_signedData; }

CASN1SetOf CSignedDocument::getDigestAlgorithms() const { return m_signedData->getDigestAlgorithms(); }

CSignerInfo CSignedDocument::getSignerInfo(u32 index) const { return CSignerInfo(m_signerInfos.elementAt(index)); }

CCertificate CSignedDocument::getSignerCertificate(u32 index) const {
    return getSignerInfo(index).findCertificate(getCertificateIndex());
}

const CertificateIndex& CSignedDocument::getCertificateIndex() const {
    // Built on the first call and kept in the mutable member, so later calls, including those from
    // verify and getSignerCertificate, reuse the same index.
    if (!m_certificateIndex) m_certificateIndex.reset(new CertificateIndex(m_certificates));
    return *m_certificateIndex;
}

u32 CSignedDocument::verify(u32 index, RevocationInfo* revocation, ZelVerdict* why) const {
    CContentInfo encapsulated = m_signedData->getContentInfo();
    // A count below 2 means the encapsulated ContentInfo has no content, so no signer or
    // certificate is looked up.
    if (encapsulated.getCount() < 2) return VANTOR_STATUS_NO_CONTENT;
    CASN1OctetString content(encapsulated.getContent());
    CASN1ObjectIdentifier eContentType(encapsulated.getContentType());
    return CSignerInfo::verifySignature(content, getSignerInfo(index), getCertificateIndex(), revocation,
                                        eContentType, why);
}

void CSignedDocument::getContent(ZelByteArray& out) const {
    appendOctetStringContent(m_signedData->getContentInfo().getContent(), out);
}

CASN1Content CSignedDocument::getContentBytes() const {
    return octetStringContent(m_signedData->getContentInfo().getContent());
}

bool CSignedDocument::isDetached() const { return m_signedData->getContentInfo().getCount() == 1; }

// Rethrows the exception being handled. ZEL_ERROR_INDEX_OUT_OF_RANGE is matched as a long and the
// other codes as int, as the constructor throws them. A code matched under neither type falls
// through to exceptionInWords.
std::string signedDocumentErrorInWords() {
    try {
        throw;
    } catch (int v) {
        if (v == kBadText) return "base64 text that does not decode";
        if (v == ZEL_ERROR_BAD_ENCODING) return "a DER SEQUENCE with a long-form length expected at offset 0";
        if (v == ZEL_ERROR_INVALID) return "its content type is not id-signedData";
    } catch (long v) {
        if (v == ZEL_ERROR_INDEX_OUT_OF_RANGE) return "empty, or shorter than a DER header";
    } catch (...) {
    }
    return exceptionInWords();
}

bool isSignedDocumentText(const u8* data, u32 size) {
    // DER starts with the SEQUENCE tag; the base64 of one starts with 'M'
    // (0x30 0x8n), armoured text with its "-----BEGIN" line.
    return data && size && (data[0] == 'M' || data[0] == '-');
}

void appendOctetStringContent(const CASN1Object& octets, ZelByteArray& out) {
    cms::forEachOctetStringSegment(octets, [&out](const u8* data, u32 length) { out.append(data, length); });
}

CASN1Content octetStringContent(const CASN1Object& octets) {
    // A primitive OCTET STRING returns its own value view without copying. Only the constructed
    // tag joins its segments into a new block.
    if (octets.getTag() != cms::kConstructedOctetStringTag) return octets.value;
    ZelByteArray joined;
    appendOctetStringContent(octets, joined);
    return CASN1Content(std::move(joined));
}
