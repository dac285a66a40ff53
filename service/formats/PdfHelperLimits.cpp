#include "service/formats/PdfHelperLimits.h"

#include <sys/resource.h>

#include <algorithm>

namespace pdfhelper {

namespace {

constexpr uint64_t kMB = 1024 * 1024;

// A sanitizer's shadow memory (AddressSanitizer, ThreadSanitizer) alone
// exceeds any address-space limit in proportion to a file, so a sanitizer
// build of the helper runs without one of its own; its CPU limit still holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

}  // namespace

LimitValues withinInherited(int resource, uint64_t soft, uint64_t hard, bool raiseSoft) {
    rlimit inherited{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(resource, &inherited);
    LimitValues v{std::min<uint64_t>(soft, raiseSoft ? inherited.rlim_max : inherited.rlim_cur),
                  std::min<uint64_t>(hard, inherited.rlim_max)};
    v.soft = std::min(v.soft, v.hard);
    return v;
}

Limits limitsFor(uint64_t size) {
    const uint64_t mbBegun = (size + kMB - 1) / kMB;
    Limits limits;
    // What the helper will set (service/pdfhelper/main.cpp): the soft CPU
    // limit with a hard one a second later, the address space and the stack
    // soft, each within what this process has.
    limits.cpuSeconds = withinInherited(RLIMIT_CPU, 2 + mbBegun, 3 + mbBegun).soft;
    const uint64_t as = withinInherited(RLIMIT_AS, kSanitizerBuild ? RLIM_INFINITY : 256 * kMB + 16 * size,
                                        RLIM_INFINITY).soft;
    limits.addressSpace = as == RLIM_INFINITY ? 0 : as;
    limits.stack = withinInherited(RLIMIT_STACK, 64 * kMB, RLIM_INFINITY, true).soft;
    limits.wallSeconds = 2 * limits.cpuSeconds + 5;
    return limits;
}

}  // namespace pdfhelper
