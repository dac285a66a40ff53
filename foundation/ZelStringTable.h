// Text-keyed hashtable that owns a heap copy of every key and value, and the
// 32-bit text hash it (and the CA store) use as lookup key.
#pragma once

#include "foundation/ZelHashtable.h"

// Text hash: below 16 characters every character counts (h = h * 37 + c);
// from 16 on, the characters at 0, n/8, 2*(n/8), ... below n are sampled
// (h = h * 39 + c). Characters count as signed 8-bit values on every
// platform, so the hash does not depend on the signedness of char.
u32 hashString(const char* text);

class ZelStringTable : public ZelHashtable<const char*, const char*> {
public:
    ZelStringTable() = default;
    ~ZelStringTable() override;

    u32 hashCode(const char* const& key) const override;
    bool equals(const char* const& a, const char* const& b) const override;

    // Stores copies of both texts; the caller's texts are never kept.
    void put(const char*& key, const char*& value) override;
    // Removes the entry and frees the stored copies.
    bool remove(const char*& key) override;
};
