/*
 * Defines the shared properties table and the bounded text copy.
 */
#include "service/globals.h"

#include <cstring>

ZelProperties g_properties;

bool setText(char* dst, size_t capacity, const char* src) {
    if (!dst || capacity == 0) return false;
    if (!src) src = "";
    size_t n = std::strlen(src);
    // Capacity 4, "abcde": three characters kept, true returned.
    bool cut = n > capacity - 1;
    if (cut) n = capacity - 1;
    std::memmove(dst, src, n);
    dst[n] = '\0';
    return cut;
}
