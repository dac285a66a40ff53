// Process-wide settings shared by every context (those the PKI layer reads
// are in pki/settings.h).
#pragma once

#include <cstddef>

#include "foundation/ZelProperties.h"
#include "pki/settings.h"

// The second process-wide properties table (option 36).
extern ZelProperties g_properties;

// Copies src into a fixed-capacity field, cut at capacity less one and
// always NUL-terminated. Returns true when the text had to be cut.
bool setText(char* dst, size_t capacity, const char* src);

template <size_t N>
bool setText(char (&dst)[N], const char* src) {
    return setText(dst, N, src);
}
