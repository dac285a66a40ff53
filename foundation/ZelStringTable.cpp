#include "foundation/ZelStringTable.h"

#include <cstdlib>
#include <cstring>

namespace {

char* copyText(const char* text) {
    char* copy = strdup(text ? text : "");
    if (!copy) throw ZEL_ERROR_OUT_OF_MEMORY;
    return copy;
}

void freeText(const char* text) { std::free(const_cast<char*>(text)); }

// The character as a signed 8-bit value, widened with its sign, in the
// wrapping 32-bit arithmetic of the hash.
u32 signedChar(char c) { return static_cast<u32>(static_cast<int32_t>(static_cast<int8_t>(c))); }

}  // namespace

u32 hashString(const char* text) {
    if (!text) return 0;
    size_t n = std::strlen(text);
    u32 h = 0;
    if (n < 16) {
        for (size_t i = 0; i < n; ++i) h = h * 37u + signedChar(text[i]);
    } else {
        size_t step = n / 8;
        for (size_t i = 0; i < n; i += step) h = h * 39u + signedChar(text[i]);
    }
    return h;
}

ZelStringTable::~ZelStringTable() {
    // Runs our own remove() for every entry, so that every copy is freed
    // before the base destructor (which would only unlink the entries).
    removeAll();
}

u32 ZelStringTable::hashCode(const char* const& key) const { return hashString(key); }

bool ZelStringTable::equals(const char* const& a, const char* const& b) const {
    if (!a || !b) return a == b;
    return std::strcmp(a, b) == 0;
}

void ZelStringTable::put(const char*& key, const char*& value) {
    const char* oldKey = key;
    const char* oldValue = nullptr;
    bool present = ZelHashtable::get(oldKey, oldValue);
    const char* newValue = copyText(value);
    const char* newKey = nullptr;
    try {
        newKey = copyText(key);
        ZelHashtable::put(newKey, newValue);
    } catch (...) {
        freeText(newKey);
        freeText(newValue);
        throw;
    }
    if (present) {
        freeText(oldValue);
        freeText(oldKey);
    }
}

bool ZelStringTable::remove(const char*& key) {
    const char* storedKey = key;
    const char* storedValue = nullptr;
    if (!ZelHashtable::get(storedKey, storedValue)) return false;
    ZelHashtable::remove(storedKey);
    freeText(storedValue);
    freeText(storedKey);
    return true;
}
