// Choice of the SHA block functions. All paths give the same digests; the
// switch exists so that tests and measurements can run each path this CPU
// has.
#pragma once

// The block functions SHA-1 and SHA-256 take.
enum class ZelShaPath {
    // The portable C++ code, for both digests.
    Portable,
    // SHA-256 computes the message schedule of eight blocks at a time in AVX2
    // registers (needs AVX2 and BMI2, and a system that saves the AVX state);
    // its last blocks, and every SHA-1 block, take the portable code.
    VectorSchedule,
    // The x86 SHA extensions (with SSSE3 and SSE4.1), for both digests.
    Extensions,
};

// True when this CPU (and system) can run path; Portable always.
bool zelShaPathAvailable(ZelShaPath path);

// The path the digests take now: the forced one, otherwise the best this CPU
// has (Extensions, then VectorSchedule, then Portable). The block functions
// dispatch on this answer, so it is the path that really runs.
ZelShaPath zelShaPath();

// Forces path, process-wide (tests and measurements). False, changing
// nothing, when this CPU lacks it.
bool zelShaForcePath(ZelShaPath path);

// Restores the automatic choice.
void zelShaAutomaticPath();
