// Content octets of a DER value: a read-only view into a reference-counted
// block that is copied on the first change.
#pragma once

#include <memory>

#include "foundation/ZelByteArray.h"

// CASN1Content: the type of CASN1Object::value. It offers the operations of
// ZelByteArray that the users of DER values need, with one difference in how
// the bytes are held: a value decoded out of a larger encoding is a view
// (block, offset, length) into the block that holds that encoding, so
// reaching a child, copying a value or passing it by value never copies its
// bytes. The first operation that changes the bytes gives the value a block
// of its own (copy on write); a block shared with other values is never
// changed.
//
// Pointers and references handed out (getData, the ZelByteArray views) stay
// valid until this value is next changed, assigned or destroyed; the
// ZelByteArray view may also move the bytes of a partial view into a block of
// their own, after which earlier getData pointers of this value may be stale.
class CASN1Content {
public:
    CASN1Content() = default;
    CASN1Content(const u8* data, u32 len);
    CASN1Content(const ZelByteArray& bytes);
    CASN1Content(ZelByteArray&& bytes);
    // A view of len bytes at offset within block; the caller checks bounds.
    CASN1Content(std::shared_ptr<const ZelByteArray> block, u32 offset, u32 len);

    CASN1Content(const CASN1Content& other);
    CASN1Content(CASN1Content&& other) noexcept;
    CASN1Content& operator=(const CASN1Content& other);
    CASN1Content& operator=(CASN1Content&& other) noexcept;
    CASN1Content& operator=(const ZelByteArray& bytes);
    CASN1Content& operator=(ZelByteArray&& bytes);
    ~CASN1Content();

    const u8* getData() const;
    u32 getLength() const { return m_own ? m_own->getLength() : m_length; }

    // Byte i; i >= length throws ZEL_ERROR_INDEX_OUT_OF_RANGE.
    u8 get(u32 i) const;
    // Removes byte i; removing the first or the last byte only narrows the
    // view and copies nothing. i >= length throws ZEL_ERROR_INDEX_OUT_OF_RANGE.
    void remove(u32 i);

    void append(u8 b);
    void append(const u8* p, u32 n);
    void append(const ZelByteArray& other);
    void append(const CASN1Content& other);
    void appendHex(const char* hexText);
    void loadHex(const char* hexText);
    // Length 0; a block held by this value alone is zero-filled first.
    void clear();
    void reverse();

    // Upper-case hex text of the content, kept until the next call or change.
    const char* toHexString() const;

    bool operator==(const CASN1Content& o) const;
    bool operator!=(const CASN1Content& o) const { return !(*this == o); }
    bool operator==(const ZelByteArray& o) const;
    bool operator!=(const ZelByteArray& o) const { return !(*this == o); }

    // The content as a ZelByteArray, for the functions that take one. A view
    // of a whole block is returned as it is; a partial view is first moved
    // into a block of its own (one copy, done once).
    const ZelByteArray& bytes() const;
    operator const ZelByteArray&() const { return bytes(); }

    // The content as a ZelByteArray to change in place (a block of its own is
    // made first when the block is shared or only partly viewed). Use the
    // reference at once: after this value has been copied (a child fetched,
    // the object copied), changes through it would reach the copies too.
    ZelByteArray& edit();

    // The block and offset this value views, for decoding children without
    // copying them; null for an empty value that never had a block.
    const std::shared_ptr<const ZelByteArray>& block() const { return m_block; }
    u32 offset() const { return m_offset; }

private:
    void dropHex() const;
    bool editable() const { return m_own && m_block.use_count() == 1; }
    void adopt(std::shared_ptr<ZelByteArray> block) const;

    // Mutable because bytes() may move a partial view into a block of its
    // own without changing what the value holds.
    mutable std::shared_ptr<const ZelByteArray> m_block;
    // Set when this value made m_block itself and views all of it: the bytes
    // may then be changed in place while no other value shares the block.
    // m_offset and m_length are only used while it is null.
    mutable ZelByteArray* m_own = nullptr;
    mutable u32 m_offset = 0;
    mutable u32 m_length = 0;
    mutable char* m_hexText = nullptr;
};
