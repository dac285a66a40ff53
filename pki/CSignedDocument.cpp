#include "pki/CSignedDocument.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/ZelLogger.h"

namespace {

// Thrown (as int) for text that does not decode as base64.
const int kBadText = 1;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

bool isBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

// Base64 text (bare, or between PEM armour lines) to bytes. The text ends at
// its first NUL. With armour ("--" anywhere) the first line is dropped and the
// body runs up to the next '-', the start of the closing armour line. Line
// breaks are removed; any other character outside the alphabet fails, and is
// looked for before anything is copied, so that a large binary file that
// merely starts with 'M' or '-' is refused without copies.
ZelByteArray decodeText(const u8* data, u32 length) {
    const char* text = reinterpret_cast<const char*>(data);
    const size_t size = strnlen(text, length);

    size_t begin = 0, end = size;
    bool armoured = false;
    for (size_t i = 0; i + 1 < size && !armoured; ++i) armoured = text[i] == '-' && text[i + 1] == '-';
    if (armoured) {
        begin = size;
        for (size_t i = 0; i < size; ++i) {
            if (isLineBreak(text[i])) {
                begin = i;
                break;
            }
        }
        const void* dash = std::memchr(text + begin, '-', size - begin);
        end = dash ? static_cast<size_t>(static_cast<const char*>(dash) - text) : size;
    }
    size_t characters = 0;
    for (size_t i = begin; i < end; ++i) {
        if (isLineBreak(text[i])) continue;
        if (!isBase64(text[i])) throw kBadText;
        ++characters;
    }
    std::string joined;
    joined.reserve(characters);
    for (size_t i = begin; i < end; ++i)
        if (!isLineBreak(text[i])) joined.push_back(text[i]);

    std::vector<u8> bytes(joined.size() / 4 * 3 + 1);
    long n = base64DecodeBlocks(bytes.data(), joined.c_str());
    if (n < 0) throw kBadText;
    return ZelByteArray(bytes.data(), static_cast<u32>(n));
}

}  // namespace

CSignedDocument::CSignedDocument(const u8* data, int length) {
    g_logger.debug(0, "--> CSignedDocument", "CSignedDocument: %d", length);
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
    if (size && (data[0] == 'M' || data[0] == '-')) {
        g_logger.debug(0, "CSignedDocument", "base64");
        decoded = decodeText(data, size);
        data = decoded.getData();
        size = decoded.getLength();
        movable = &decoded;
        view = nullptr;
    }

    if (size == 0) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    if (data[0] != 0x30) throw ZEL_ERROR_BAD_ENCODING;
    if (size < 2) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    if (data[1] < 0x80) throw ZEL_ERROR_BAD_ENCODING;

    // Every part handed out views the bytes decoded here: taken over, viewed
    // where they are, or else copied once.
    CASN1Object top = movable ? CASN1Object(std::move(*movable)) : view ? CASN1Object(*view) : CASN1Object(data, size);
    m_contentInfo.reset(new CContentInfo(top));
    if (!m_contentInfo->getContentType().equals(CASN1ObjectIdentifier(cms::kOidSignedData))) {
        m_contentInfo.reset();
        throw ZEL_ERROR_INVALID;
    }
    m_signedData.reset(new CSignedData(m_contentInfo->getContent()));
    m_signerInfos = m_signedData->getSignerInfos();
    m_certificates = m_signedData->getCertificates();
}

CSignedDocument::~CSignedDocument() = default;

CSignedData CSignedDocument::getSignedData() const { return *m_signedData; }

CASN1SetOf CSignedDocument::getDigestAlgorithms() const { return m_signedData->getDigestAlgorithms(); }

CSignerInfo CSignedDocument::getSignerInfo(u32 index) const { return CSignerInfo(m_signerInfos.elementAt(index)); }

CCertificate CSignedDocument::getSignerCertificate(u32 index) const {
    return getSignerInfo(index).findCertificate(m_certificates);
}

void CSignedDocument::getContent(ZelByteArray& out) const {
    appendOctetStringContent(m_signedData->getContentInfo().getContent(), out);
}

CASN1Content CSignedDocument::getContentBytes() const {
    return octetStringContent(m_signedData->getContentInfo().getContent());
}

bool CSignedDocument::isDetached() const { return m_signedData->getContentInfo().getCount() == 1; }

void appendOctetStringContent(const CASN1Object& octets, ZelByteArray& out) {
    cms::forEachOctetStringSegment(octets, [&out](const u8* data, u32 length) { out.append(data, length); });
}

CASN1Content octetStringContent(const CASN1Object& octets) {
    if (octets.getTag() != cms::kConstructedOctetStringTag) return octets.value;
    ZelByteArray joined;
    appendOctetStringContent(octets, joined);
    return CASN1Content(std::move(joined));
}
