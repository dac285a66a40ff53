// The process-wide settings the PKI layer reads: HTTP proxy and time-out,
// the CA directory, and the OID display-name map. The service layer's
// setters write them; they are shared without a lock (the host serialises
// its calls).
#pragma once

#include <cstdint>
#include <string>

#include <string.h>  // explicit_bzero

#include "foundation/ZelProperties.h"

struct VantorSettings {
    char caCertDir[260] = {};
    bool caCertDirSet = false;
    char proxyHost[260] = {};
    int32_t proxyPort = -1;  // -1: no proxy; 0: the proxy without a port of its own
    std::string proxyUserPass;
    int32_t requestTimeoutMs = -1;  // -1: the HTTP client's own default

    // The proxy password is wiped at unload, not left in freed memory.
    ~VantorSettings() {
        if (!proxyUserPass.empty()) explicit_bzero(&proxyUserPass[0], proxyUserPass.size());
    }
};

extern VantorSettings g_settings;

// OID to display name; loaded from "OID.txt" by the first sign or verify
// init that finds it empty, and from further files by option 23.
extern ZelProperties g_oidMap;
