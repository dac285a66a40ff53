#include "service/lifecycle.h"

#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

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

const char* const kOidMapFile = "OID.txt";

// The OID display names, read from "OID.txt" in the current directory by
// the first init that finds the map empty. The file is optional: without it
// names and extensions keep their dotted OIDs, which one info line says,
// once for each directory looked in, instead of an error on every init. A
// file that is there but cannot be read is the loader's error.
void loadOidMap(const char* initName) {
    if (!oidMapEmpty()) return;
    struct stat st;
    if (::stat(kOidMapFile, &st) == 0) {
        loadOidMapFile(kOidMapFile);
        return;
    }
    static std::string s_reportedDirectory;
    char cwd[4096];
    std::string directory = ::getcwd(cwd, sizeof cwd) ? cwd : "the current directory";
    if (directory == s_reportedDirectory) return;
    s_reportedDirectory = directory;
    g_logger.info(0, initName, "No OID display-name file %s/%s: object identifiers stay in dotted form",
                  directory.c_str(), kOidMapFile);
}

}  // namespace

void loadSharedState(const char* initName) {
    // Inits may run in several threads at once: one of them loads, the
    // others wait for it and then find the map and the store filled.
    static std::mutex loading;
    std::lock_guard<std::mutex> hold(loading);
    loadOidMap(initName);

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
