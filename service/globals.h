// Process-wide settings shared by every context.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ZelProperties.h"

struct VantorSettings {
    char caCertDir[260] = {};
    bool caCertDirSet = false;
    char proxyHost[260] = {};
    int32_t proxyPort = -1;  // -1: no proxy; 0: the proxy without a port of its own
    std::string proxyUserPass;
    int32_t requestTimeoutMs = -1;  // -1: the HTTP client's own default
};

extern VantorSettings g_settings;

// OID to display name; loaded from "OID.txt" by the first sign or verify
// init that finds it empty, and from further files by option 23.
extern ZelProperties g_oidMap;
// The second process-wide properties table (option 36).
extern ZelProperties g_properties;

// Copies src into a fixed-capacity field, cut at capacity less one and
// always NUL-terminated. Returns true when the text had to be cut.
bool setText(char* dst, size_t capacity, const char* src);

template <size_t N>
bool setText(char (&dst)[N], const char* src) {
    return setText(dst, N, src);
}
