// The process-wide settings the PKI layer reads: HTTP proxy and time-out,
// the CA directory, and the OID display-name map. The service layer's
// setters write them; settings calls run alone (vantor.h), so the settings
// themselves need no lock. The OID map is the exception: an init loads it
// while other threads may be reading it, so it is reached only through the
// functions below.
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

// The display name the OID map gives the dotted OID text, copied into name;
// false (name untouched) when it has none.
bool oidMapName(const std::string& dotted, std::string& name);

// Whether the OID map holds no entry.
bool oidMapEmpty();

// Adds the entries of a properties file to the OID map (ZelProperties::load).
u32 loadOidMapFile(const char* path);
