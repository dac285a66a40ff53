// Memory for secrets (passwords, derived keys, decrypted private keys) that
// is wiped before it is given back, so that no copy outlives its use in
// freed heap or a dead stack frame.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

#include "foundation/ZelByteArray.h"

// Overwrites n bytes with zeros in a way the compiler may not drop as a dead
// store (explicit_bzero).
void zelWipe(void* p, size_t n);

// A fixed-size byte buffer for a secret: its size is set once (no growth, so
// no reallocation leaves a copy behind), it is zero-filled on construction
// and wiped on destruction. Not copyable; movable.
class ZelSecretBytes {
public:
    ZelSecretBytes() = default;
    // size zero bytes; throws ZEL_ERROR_OUT_OF_MEMORY (long) when they cannot
    // be allocated.
    explicit ZelSecretBytes(size_t size);
    ZelSecretBytes(const u8* data, size_t size);
    ~ZelSecretBytes();
    ZelSecretBytes(const ZelSecretBytes&) = delete;
    ZelSecretBytes& operator=(const ZelSecretBytes&) = delete;
    ZelSecretBytes(ZelSecretBytes&& other) noexcept;
    ZelSecretBytes& operator=(ZelSecretBytes&& other) noexcept;

    u8* data() { return m_data; }
    const u8* data() const { return m_data; }
    size_t size() const { return m_size; }
    // Forgets the bytes from n on (wiping them); n > size() does nothing.
    void truncate(size_t n);

private:
    u8* m_data = nullptr;
    size_t m_size = 0;
};

// A block for the DER layer's views (CASN1Content) holding secret bytes:
// copied once from data, and wiped when the last value viewing it is
// released. Decode from it with CASN1Content(block, 0, length) so that no
// value makes a copy of its own; CASN1Content::bytes() and edit() on a part
// of it would.
std::shared_ptr<const ZelByteArray> makeSecretBlock(const u8* data, u32 length);

// Replaces every occurrence of each non-empty secret in text with "****",
// in the bytes the caller gave and in the other encoding the secret may
// come back in: a Latin-1 secret as UTF-8 (a parser decodes what a service
// echoes into UTF-8), a UTF-8 secret of code points up to U+00FF as
// Latin-1. For text someone else wrote (a service's refusal, a TSA
// certificate's names): there a secret it echoes stands as itself.
void maskSecrets(std::string& text, std::initializer_list<const char*> secrets);
