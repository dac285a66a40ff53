/*
 * Holds a byte value either as a view (offset and length) into a block shared with other values,
 * or as a block adopted for itself in m_own. Reads go through getData(), which prefers the adopted
 * block and otherwise offsets into the shared one. Any change first goes through edit(), which
 * copies the viewed bytes into a fresh adopted block unless the current one may be changed in
 * place, so that other viewers never see the edit. A cached hex text is dropped before every
 * change.
 */
#include "foundation/asn1/CASN1Content.h"

#include <cstring>
#include <utility>

namespace {

// getData of an empty value: a valid pointer, never read.
const u8 kNoBytes[1] = {0};

// Built once for bytes() on a value with no block, so the reference it returns stays valid.
const ZelByteArray& emptyArray() {
    static const ZelByteArray empty(static_cast<const u8*>(nullptr), 0);
    return empty;
}

}  // namespace

// Offset and length are zeroed because every read goes through m_own while it is set.
void CASN1Content::adopt(std::shared_ptr<ZelByteArray> block) const {
    m_own = block.get();
    m_block = std::move(block);
    m_offset = 0;
    m_length = 0;
}

// A length of zero makes no block at all, so the value is empty and getData() returns kNoBytes.
CASN1Content::CASN1Content(const u8* data, u32 len) {
    if (len) adopt(std::make_shared<ZelByteArray>(data, len));
}

CASN1Content::CASN1Content(const ZelByteArray& bytes) : CASN1Content(bytes.getData(), bytes.getLength()) {}

CASN1Content::CASN1Content(ZelByteArray&& bytes) {
    adopt(std::make_shared<ZelByteArray>(std::move(bytes)));
}

// Views the block without copying; offset plus len is not checked against the block's length here.
CASN1Content::CASN1Content(std::shared_ptr<const ZelByteArray> block, u32 offset, u32 len)
    : m_block(std::move(block)), m_offset(offset), m_length(len) {}

// This takes getLength() rather than m_length, because an adopted block leaves m_length at zero;
// the copy becomes a viewer of the block, never its owner.
CASN1Content::CASN1Content(const CASN1Content& other)
    : m_block(other.m_block), m_offset(other.m_offset), m_length(other.getLength()) {}

CASN1Content::CASN1Content(CASN1Content&& other) noexcept
    : m_block(std::move(other.m_block)), m_own(other.m_own), m_offset(other.m_offset), m_length(other.m_length) {
    other.m_own = nullptr;
    other.m_offset = other.m_length = 0;
}

CASN1Content& CASN1Content::operator=(const CASN1Content& other) {
    if (this != &other) {
        dropHex();
        u32 len = other.getLength();
        m_block = other.m_block;
        m_own = nullptr;
        m_offset = other.m_offset;
        m_length = len;
    }
    return *this;
}

CASN1Content& CASN1Content::operator=(CASN1Content&& other) noexcept {
    if (this != &other) {
        dropHex();
        m_block = std::move(other.m_block);
        m_own = other.m_own;
        m_offset = other.m_offset;
        m_length = other.m_length;
        other.m_own = nullptr;
        other.m_offset = other.m_length = 0;
    }
    return *this;
}

CASN1Content& CASN1Content::operator=(const ZelByteArray& bytes) {
    // Assigning the value's own adopted block to it leaves it as it is.
    if (&bytes != m_own) *this = CASN1Content(bytes);
    return *this;
}

CASN1Content& CASN1Content::operator=(ZelByteArray&& bytes) {
    if (&bytes != m_own) *this = CASN1Content(std::move(bytes));
    return *this;
}

CASN1Content::~CASN1Content() { delete[] m_hexText; }

// Returns a non-null pointer even when the value is empty.
const u8* CASN1Content::getData() const {
    if (m_own) return m_own->getData();
    if (m_block && m_length) return m_block->getData() + m_offset;
    return kNoBytes;
}

u8 CASN1Content::get(u32 i) const {
    if (i >= getLength()) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    return getData()[i];
}

void CASN1Content::remove(u32 i) {
    u32 len = getLength();
    if (i >= len) throw ZEL_ERROR_INDEX_OUT_OF_RANGE;
    dropHex();
    if (editable()) {
        m_own->remove(i);
    } else if (i == 0 || i == len - 1) {
        if (m_own) {  // a whole block that others share: keep viewing it
            m_own = nullptr;
            m_offset = 0;
        }
        m_length = len - 1;
        if (i == 0) ++m_offset;
    } else {
        // A byte from the middle cannot be cut from a view, so the bytes are copied first.
        edit().remove(i);
    }
}

ZelByteArray& CASN1Content::edit() {
    dropHex();
    if (!editable()) adopt(std::make_shared<ZelByteArray>(getData(), getLength()));
    return *m_own;
}

void CASN1Content::append(u8 b) { edit().append(b); }

void CASN1Content::append(const u8* p, u32 n) {
    if (n == 0) return;
    // edit() may adopt a new block and release the old one, which p can point into; keep holds it
    // until the append is done.
    std::shared_ptr<const ZelByteArray> keep = m_block;  // p may point into it
    edit().append(p, n);
}

void CASN1Content::append(const ZelByteArray& other) { append(other.getData(), other.getLength()); }

void CASN1Content::append(const CASN1Content& other) {
    // other may be this value itself, whose block edit() would replace.
    std::shared_ptr<const ZelByteArray> keep = other.m_block;
    append(other.getData(), other.getLength());
}

void CASN1Content::appendHex(const char* hexText) {
    ZelByteArray bytes(hexText);
    append(bytes);
}

void CASN1Content::loadHex(const char* hexText) {
    ZelByteArray bytes(hexText);
    *this = CASN1Content(std::move(bytes));
}

void CASN1Content::clear() {
    dropHex();
    // Only a block this value may change is emptied in place; a shared one is left to its other
    // viewers.
    if (editable()) {
        m_own->clear();
    } else {
        m_block.reset();
        m_own = nullptr;
        m_offset = m_length = 0;
    }
}

void CASN1Content::reverse() {
    if (getLength() > 1) edit().reverse();
}

// The text is owned by this value and lives until the next change, assignment, toHexString() or
// destruction; for bytes AB 01 it is "AB01".
const char* CASN1Content::toHexString() const {
    static const char digits[] = "0123456789ABCDEF";
    dropHex();
    u32 len = getLength();
    const u8* d = getData();
    char* text = new char[static_cast<size_t>(len) * 2 + 2];
    for (u32 i = 0; i < len; ++i) {
        text[2 * static_cast<size_t>(i)] = digits[d[i] >> 4];
        text[2 * static_cast<size_t>(i) + 1] = digits[d[i] & 0x0F];
    }
    text[2 * static_cast<size_t>(len)] = '\0';
    m_hexText = text;
    return m_hexText;
}

void CASN1Content::dropHex() const {
    delete[] m_hexText;
    m_hexText = nullptr;
}

bool CASN1Content::operator==(const CASN1Content& o) const {
    u32 len = getLength();
    return len == o.getLength() && std::memcmp(getData(), o.getData(), len) == 0;
}

bool CASN1Content::operator==(const ZelByteArray& o) const {
    u32 len = getLength();
    // memcmp is skipped for zero length rather than relying on an empty array's data pointer.
    return len == o.getLength() && (len == 0 || std::memcmp(getData(), o.getData(), len) == 0);
}

// A view covering a whole block returns the block itself. A partial view, say offset 2 and length
// 3 of a 10-byte block, adopts its own 3-byte copy, so the returned reference stays valid.
const ZelByteArray& CASN1Content::bytes() const {
    if (m_own) return *m_own;
    if (!m_block) return emptyArray();
    if (m_offset == 0 && m_length == m_block->getLength()) return *m_block;
    // A partial view: give it a block of its own once.
    adopt(std::make_shared<ZelByteArray>(getData(), m_length));
    return *m_own;
}
