#include "pki/CSignedDocument.h"

#include <cstring>
#include <string>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/ZelLogger.h"

namespace {

// Thrown (as int) for text that does not decode as base64.
const int kBadText = 1;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

// Base64 text (bare, or between PEM armour lines) to bytes. The text ends at
// its first NUL. With armour ("--" anywhere) the first line is dropped and the
// body runs up to the next '-', the start of the closing armour line. Line
// breaks are removed; any other character outside the alphabet fails.
std::vector<u8> decodeText(const u8* data, u32 length) {
    const char* text = reinterpret_cast<const char*>(data);
    std::string all(text, strnlen(text, length));

    size_t begin = 0, end = all.size();
    if (all.find("--") != std::string::npos) {
        size_t eol = all.find_first_of("\r\n");
        begin = eol == std::string::npos ? all.size() : eol;
        size_t dash = all.find('-', begin);
        end = dash == std::string::npos ? all.size() : dash;
    }
    std::string joined;
    joined.reserve(end - begin);
    for (size_t i = begin; i < end; ++i)
        if (!isLineBreak(all[i])) joined.push_back(all[i]);

    std::vector<u8> bytes(joined.size() / 4 * 3 + 1);
    long n = base64DecodeBlocks(bytes.data(), joined.c_str());
    if (n < 0) throw kBadText;
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}


}  // namespace

CSignedDocument::CSignedDocument(const u8* data, int length) {
    g_logger.debug(0, "--> CSignedDocument", "CSignedDocument: %d", length);
    u32 size = data && length > 0 ? static_cast<u32>(length) : 0;

    std::vector<u8> decoded;
    if (size && (data[0] == 'M' || data[0] == '-')) {
        g_logger.debug(0, "CSignedDocument", "base64");
        decoded = decodeText(data, size);
        data = decoded.data();
        size = static_cast<u32>(decoded.size());
    }

    if (size == 0) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    if (data[0] != 0x30) throw ZEL_ERROR_BAD_ENCODING;
    if (size < 2) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    if (data[1] < 0x80) throw ZEL_ERROR_BAD_ENCODING;

    // The one copy of the envelope: every part handed out views it.
    ZelBufferedReader reader(data, size);
    m_contentInfo.reset(new CContentInfo(reader));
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

bool CSignedDocument::isDetached() const { return m_signedData->getContentInfo().getCount() == 1; }

namespace {

// Deepest nesting of constructed OCTET STRING segments joined (BER allows
// segments to be segmented again, X.690 §8.7.3).
const int kMaxSegmentDepth = 32;

void appendOctets(const CASN1Object& octets, ZelByteArray& out, int depth) {
    if (octets.getTag() != 0x24) {
        out.append(octets.value.getData(), octets.value.getLength());
        return;
    }
    if (depth >= kMaxSegmentDepth) throw CASN1ParsingException("OCTET STRING segments nested too deep");
    CASN1Sequence segments(octets);
    u32 count = segments.getCount();
    for (u32 i = 0; i < count; ++i) appendOctets(segments.elementAt(i), out, depth + 1);
}

}  // namespace

void appendOctetStringContent(const CASN1Object& octets, ZelByteArray& out) { appendOctets(octets, out, 0); }
