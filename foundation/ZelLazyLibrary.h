// A system shared library loaded on first use rather than when the library
// itself is loaded. A host that only signs with a key file never pays for
// loading libcurl (and the dozens of libraries it needs) or libxml2 (with
// ICU): the loader maps, relocates and initialises every DT_NEEDED library
// before the first call, used or not.
//
// The calling code keeps its ordinary calls: one file per library defines,
// with hidden visibility, the few functions the library uses from it
// (ZEL_LAZY_FUNCTION), each forwarding to the real one found by dlsym.
#pragma once

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

class ZelLazyLibrary {
public:
    // Runs once, right after the library is loaded and before any other of
    // its functions is called, with the loader's handle: the library's
    // process-wide set-up (its one-time initialisation, which such libraries
    // document as unsafe to run in two threads at once). It looks up what it
    // calls with find (below) and may throw ZelLazyLibraryError.
    using OnLoad = void (*)(void* handle);

    // soname is a fixed name (for example "libcurl.so.4"), found by the
    // dynamic loader's own search; never a name from outside input.
    constexpr explicit ZelLazyLibrary(const char* soname, OnLoad onLoad = nullptr)
        : m_soname(soname), m_onLoad(onLoad) {}
    ZelLazyLibrary(const ZelLazyLibrary&) = delete;
    ZelLazyLibrary& operator=(const ZelLazyLibrary&) = delete;

    // The address of name in the library, loading it (and running onLoad)
    // first when needed, once per process whatever the number of threads
    // asking. Throws ZelLazyLibraryError, after logging the loader's reason,
    // when the library or the name is missing; a library that could not be
    // loaded is tried again on the next call.
    void* symbol(const char* name);

    // The address of name in a loaded library (handle) called soname;
    // throws ZelLazyLibraryError, after logging why, when it is missing.
    static void* find(void* handle, const char* soname, const char* name);

private:
    void* load();

    const char* m_soname;
    OnLoad m_onLoad;
    std::mutex m_loading;
    std::atomic<void*> m_handle{nullptr};
};

class ZelLazyLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Defines the C function NAME (declared by the library's own header) as a
// forwarder to the real one in LIBRARY, a ZelLazyLibrary&. The real address
// is looked up once, on the first call.
#define ZEL_LAZY_FUNCTION(LIBRARY, RET, NAME, PARAMS, ARGS)                                     \
    extern "C" RET(NAME) PARAMS {                                                               \
        static auto* const real = reinterpret_cast<decltype(&(NAME))>((LIBRARY).symbol(#NAME)); \
        return real ARGS;                                                                       \
    }

// The same for a function whose own failure value can stand for a library
// that cannot be loaded: FALLBACK is returned then (the reason is logged).
#define ZEL_LAZY_FUNCTION_OR(LIBRARY, RET, NAME, PARAMS, ARGS, FALLBACK)                            \
    extern "C" RET(NAME) PARAMS {                                                                   \
        try {                                                                                       \
            static auto* const real = reinterpret_cast<decltype(&(NAME))>((LIBRARY).symbol(#NAME)); \
            return real ARGS;                                                                       \
        } catch (const ZelLazyLibraryError&) {                                                      \
            return FALLBACK;                                                                        \
        }                                                                                           \
    }
