/*
 * Chooses which SHA block implementation runs. CPU features are probed once, into function-local
 * statics, and the best available path is cached on the first zelShaPath call. A process-wide
 * atomic override takes precedence over that choice until zelShaAutomaticPath resets it to -1, and
 * only paths this CPU has can be forced.
 */
#include "foundation/crypto/ZelShaDispatch.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

bool detectShaExtensions() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
    const bool ssse3 = (c & (1u << 9)) != 0;
    const bool sse41 = (c & (1u << 19)) != 0;
    // The extensions path also relies on SSSE3 and SSE4.1, so a CPU that reports SHA without them
    // is treated as lacking it.
    if (!ssse3 || !sse41) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) != 0;  // CPUID.(EAX=7,ECX=0):EBX.SHA[bit 29]
#else
    return false;
#endif
}

bool detectVectorSchedule() {
#if defined(__x86_64__) || defined(__i386__)
    // libgcc checks that the system saves the AVX registers too.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
#else
    return false;
#endif
}

// The forced path, or -1 for the automatic choice.
std::atomic<int> g_forced{-1};

}  // namespace

bool zelShaPathAvailable(ZelShaPath path) {
    static const bool extensions = detectShaExtensions();
    static const bool vector = detectVectorSchedule();
    switch (path) {
    case ZelShaPath::Extensions:
        return extensions;
    case ZelShaPath::VectorSchedule:
        return vector;
    case ZelShaPath::Portable:
        return true;
    }
    // Reached only for a value outside the enumerators, such as static_cast<ZelShaPath>(5).
    return false;
}

ZelShaPath zelShaPath() {
    static const ZelShaPath best = zelShaPathAvailable(ZelShaPath::Extensions)       ? ZelShaPath::Extensions
                                   : zelShaPathAvailable(ZelShaPath::VectorSchedule) ? ZelShaPath::VectorSchedule
                                                                                     : ZelShaPath::Portable;
    // Relaxed ordering is enough because the int carries no other data. A stored value is always
    // one zelShaForcePath accepted, so the cast yields a valid enumerator.
    const int forced = g_forced.load(std::memory_order_relaxed);
    return forced < 0 ? best : static_cast<ZelShaPath>(forced);
}

bool zelShaForcePath(ZelShaPath path) {
    if (!zelShaPathAvailable(path)) return false;
    g_forced.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

void zelShaAutomaticPath() { g_forced.store(-1, std::memory_order_relaxed); }
