// Process-wide settings shared by every context.
#pragma once

#include <cstdint>
#include <string>

struct VantorSettings {
    char caCertDir[260] = {};
    bool caCertDirSet = false;
    char proxyHost[260] = {};
    int32_t proxyPort = -1;  // -1: no proxy; 0: the proxy without a port of its own
    std::string proxyUserPass;
    int32_t requestTimeoutMs = -1;  // -1: the HTTP client's own default
};

extern VantorSettings g_settings;

// Copies src into a fixed-capacity field, cut at capacity less one and
// always NUL-terminated. Returns true when the text had to be cut.
bool setText(char* dst, size_t capacity, const char* src);

template <size_t N>
bool setText(char (&dst)[N], const char* src) {
    return setText(dst, N, src);
}
