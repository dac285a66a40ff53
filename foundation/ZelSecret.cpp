#include "foundation/ZelSecret.h"

#include <cstdlib>
#include <cstring>
#include <string.h>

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
