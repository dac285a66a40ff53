#include "foundation/ZelLazyLibrary.h"

#include <dlfcn.h>

#include "foundation/ZelLogger.h"

void* ZelLazyLibrary::load() {
    std::lock_guard<std::mutex> hold(m_loading);
    if (void* handle = m_handle.load()) return handle;
    // Kept for the life of the process: what the library hands out (curl
    // handles, XML documents) may outlive any object of ours.
    void* handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        g_logger.error(0, "ZelLazyLibrary", "Cannot load %s: %s", m_soname, why ? why : "unknown reason");
        throw ZelLazyLibraryError(std::string("cannot load ") + m_soname);
    }
    // Published only once set up, so that no other thread calls into a
    // library whose initialisation is still running.
    if (m_onLoad) m_onLoad(handle);
    m_handle = handle;
    return handle;
}

void* ZelLazyLibrary::symbol(const char* name) {
    void* handle = m_handle.load();
    if (!handle) handle = load();
    return find(handle, m_soname, name);
}

void* ZelLazyLibrary::find(void* handle, const char* soname, const char* name) {
    ::dlerror();
    void* address = ::dlsym(handle, name);
    if (!address) {
        const char* why = ::dlerror();
        g_logger.error(0, "ZelLazyLibrary", "No %s in %s: %s", name, soname, why ? why : "null address");
        throw ZelLazyLibraryError(std::string("no ") + name + " in " + soname);
    }
    return address;
}
