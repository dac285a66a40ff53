#include "pki/settings.h"

#include <mutex>
#include <shared_mutex>

VantorSettings g_settings;
ZelProperties g_oidMap;

namespace {
// Lookups share it; loading takes it alone. Names are copied out under it,
// as a load may replace a value.
std::shared_mutex g_oidMapLock;
}  // namespace

bool oidMapName(const std::string& dotted, std::string& name) {
    std::shared_lock<std::shared_mutex> reading(g_oidMapLock);
    const char* key = dotted.c_str();
    const char* value = nullptr;
    if (!g_oidMap.getTable()->get(key, value) || !value) return false;
    name = value;
    return true;
}

bool oidMapEmpty() {
    std::shared_lock<std::shared_mutex> reading(g_oidMapLock);
    return g_oidMap.getTable()->getCount() == 0;
}

u32 loadOidMapFile(const char* path) {
    std::unique_lock<std::shared_mutex> loading(g_oidMapLock);
    return g_oidMap.load(path);
}
