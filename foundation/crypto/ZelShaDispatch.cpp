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
    if (!ssse3 || !sse41) return false;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
    return (b & (1u << 29)) != 0;  // CPUID.(EAX=7,ECX=0):EBX.SHA[bit 29]
#else
    return false;
#endif
}

std::atomic<bool> g_portableOnly{false};
std::atomic<bool> g_vectorOnly{false};

}  // namespace

bool zelShaHardwareAvailable() {
    static const bool available = detectShaExtensions();
    return available;
}

void zelShaForcePortable(bool portableOnly) {
    g_portableOnly.store(portableOnly, std::memory_order_relaxed);
}

bool zelShaVectorScheduleAvailable() {
#if defined(__x86_64__) || defined(__i386__)
    // libgcc checks that the system saves the AVX registers too.
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    return available;
#else
    return false;
#endif
}

void zelShaForceVectorSchedule(bool vectorOnly) {
    g_vectorOnly.store(vectorOnly, std::memory_order_relaxed);
}

bool zelShaHardwareActive() {
    return zelShaHardwareAvailable() && !g_portableOnly.load(std::memory_order_relaxed) &&
           !g_vectorOnly.load(std::memory_order_relaxed);
}

bool zelShaVectorScheduleActive() {
    return zelShaVectorScheduleAvailable() && !g_portableOnly.load(std::memory_order_relaxed);
}
