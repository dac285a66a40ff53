// The limits the PDF helper program (vantor-pdf) runs under: the library
// computes them for a document and passes them as the helper's arguments,
// and the helper sets them on itself before it reads a byte of its request.
// Both sides use this file alone; it holds no process or descriptor code.
#pragma once

#include <cstdint>

namespace pdfhelper {

// Limits for a document of size bytes: CPU time 2 s + 1 s per MB begun;
// address space 256 MB + 16 times the size (none of its own in a sanitizer
// build, whose shadow memory alone exceeds it); stack 64 MB; each never
// above what the host process itself may use (the helper inherits its
// limits, and may lower them but not raise them). The wall-clock bound is
// the CPU limit twice over plus 5 s, not counting the time the helper waits
// for a processor on a loaded machine (up to nine bounds more).
struct Limits {
    uint64_t cpuSeconds;
    uint64_t addressSpace;  // 0: not limited
    uint64_t stack;
    uint64_t wallSeconds;
};
Limits limitsFor(uint64_t size);

// What setrlimit may be given for a resource in this process: the wanted
// soft and hard values, lowered to the process's own (RLIM_INFINITY: no
// limit) so that setting them never needs a privilege. The soft value stays
// within the process's soft value too, unless raiseSoft (the stack, which a
// deep file needs above the usual 8 MB), where only the hard value bounds it.
struct LimitValues {
    uint64_t soft;
    uint64_t hard;
};
LimitValues withinInherited(int resource, uint64_t soft, uint64_t hard, bool raiseSoft = false);

}  // namespace pdfhelper
