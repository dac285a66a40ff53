#include "foundation/ZelLazyLibrary.h"

#include <dlfcn.h>

#include "foundation/ZelLogger.h"

void* ZelLazyLibrary::symbol(const char* name) {
    if (!m_handle) {
        // Kept for the life of the process: what the library hands out (curl
        // handles, XML documents) may outlive any object of ours.
        m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* why = ::dlerror();
            g_logger.error(0, "ZelLazyLibrary", "Cannot load %s: %s", m_soname, why ? why : "unknown reason");
            throw ZelLazyLibraryError(std::string("cannot load ") + m_soname);
        }
    }
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (!address) {
        const char* why = ::dlerror();
        g_logger.error(0, "ZelLazyLibrary", "No %s in %s: %s", name, m_soname, why ? why : "null address");
        throw ZelLazyLibraryError(std::string("no ") + name + " in " + m_soname);
    }
    return address;
}
