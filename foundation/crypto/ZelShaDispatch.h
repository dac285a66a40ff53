// Choice of the SHA block functions: the x86 SHA extensions when the CPU has
// them, otherwise (or when forced) the portable C++ code. Both give the same
// digests; the switch exists so that tests can check each path.
#pragma once

// True when this CPU offers the SHA extensions (with SSSE3 and SSE4.1).
bool zelShaHardwareAvailable();

// Forces the portable block functions (true) or restores the automatic
// choice (false). Process-wide; meant for tests and measurements.
void zelShaForcePortable(bool portableOnly);

// True when the digests currently run on the SHA extensions.
bool zelShaHardwareActive();
