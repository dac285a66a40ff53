#include "foundation/ZelSecret.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

#include "foundation/ZelUtf8.h"

void zelWipe(void* p, size_t n) {
    if (p && n) explicit_bzero(p, n);
}

ZelSecretBytes::ZelSecretBytes(size_t size) {
    if (size == 0) return;
    m_data = static_cast<u8*>(std::calloc(size, 1));
    if (!m_data) throw ZEL_ERROR_OUT_OF_MEMORY;
    m_size = size;
}

ZelSecretBytes::ZelSecretBytes(const u8* data, size_t size) : ZelSecretBytes(size) {
    if (size) std::memcpy(m_data, data, size);
}

ZelSecretBytes::~ZelSecretBytes() {
    zelWipe(m_data, m_size);
    std::free(m_data);
}

ZelSecretBytes::ZelSecretBytes(ZelSecretBytes&& other) noexcept : m_data(other.m_data), m_size(other.m_size) {
    other.m_data = nullptr;
    other.m_size = 0;
}

ZelSecretBytes& ZelSecretBytes::operator=(ZelSecretBytes&& other) noexcept {
    if (this != &other) {
        zelWipe(m_data, m_size);
        std::free(m_data);
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void ZelSecretBytes::truncate(size_t n) {
    if (n >= m_size) return;
    zelWipe(m_data + n, m_size - n);
    m_size = n;
}

std::shared_ptr<const ZelByteArray> makeSecretBlock(const u8* data, u32 length) {
    // The array is made at its final size, so it never reallocates; clear()
    // zero-fills its whole capacity, and zelWipe makes sure of it.
    auto wipeAndDelete = [](ZelByteArray* block) {
        zelWipe(block->getData(), block->getLength());
        block->clear();
        delete block;
    };
    return std::shared_ptr<const ZelByteArray>(new ZelByteArray(data, length), wipeAndDelete);
}

namespace {

void maskOne(std::string& text, const std::string& secret) {
    if (secret.empty()) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 4))
        text.replace(at, secret.size(), "****");
}

// Each byte a code point (ISO 8859-1) to UTF-8.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to Latin-1; empty when the bytes are not UTF-8 or hold a code point
// above U+00FF (no Latin-1 form).
std::string utf8ToLatin1(const std::string& text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = 0; at < text.size();) {
        if (p[at] < 0x80) {
            out += static_cast<char>(p[at++]);
            continue;
        }
        uint32_t cp = 0;
        const size_t n = utf8SequenceAt(p + at, text.size() - at, &cp);
        if (n == 0 || cp > 0xFF) return std::string();
        out += static_cast<char>(cp);
        at += n;
    }
    return out;
}

}  // namespace

void maskSecrets(std::string& text, std::initializer_list<const char*> secrets) {
    for (const char* secret : secrets) {
        if (!secret || !*secret) continue;
        const std::string bytes(secret);
        maskOne(text, bytes);
        // A secret of ASCII alone reads the same in both encodings.
        const std::string latin1 = utf8ToLatin1(bytes);
        if (latin1 != bytes) maskOne(text, latin1);
        const std::string utf8 = latin1ToUtf8(bytes);
        if (utf8 != bytes) maskOne(text, utf8);
    }
}
