#include "service/lifecycle.h"

#include "foundation/ZelLogger.h"
#include "pki/CertStore.h"
#include "service/globals.h"
#include "vantor_version.h"

namespace {

// Runs when the library is loaded into a process: the CA directory setting
// starts empty and unset.
__attribute__((constructor)) void vantorOnLoad() {
    g_settings.caCertDir[0] = '\0';
    g_settings.caCertDirSet = false;
}

}  // namespace

void loadSharedState(const char* initName) {
    // The OID display names: read once, by the first init that finds the map
    // empty. A missing file is logged by the loader and otherwise ignored.
    if (g_oidMap.getTable()->getCount() == 0) g_oidMap.load("OID.txt");

    // The trusted CA directory: loaded while the store is empty, so once per
    // vantor_cleanup. A failure is logged and the init goes on.
    if (g_settings.caCertDirSet && CertStore::isEmpty()) {
        u32 result = CertStore::LoadDirectory(g_settings.caCertDir);
        if (result != 0) g_logger.error(0, initName, "set VANTOR_OPT_CACERT_DIR error: %X", result);
        else g_logger.debug(0, initName, "%s", "set VANTOR_OPT_CACERT_DIR: OK");
    }
}

void releaseSharedState() { CertStore::Cleanup(); }

const char* libraryVersionText() {
#define VANTOR_STR2(x) #x
#define VANTOR_STR(x) VANTOR_STR2(x)
    return VANTOR_STR(VANTOR_VERSION_MAJOR) "." VANTOR_STR(VANTOR_VERSION_MINOR) "." VANTOR_STR(
        VANTOR_VERSION_PATCH) "." VANTOR_STR(VANTOR_VERSION_BUILD);
#undef VANTOR_STR
#undef VANTOR_STR2
}
