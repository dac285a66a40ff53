// Choice of the SHA block functions: the x86 SHA extensions when the CPU has
// them; otherwise for SHA-256 the message schedule of eight blocks at a time
// in AVX2 registers when the CPU has AVX2 and BMI2; otherwise (or when
// forced) the portable C++ code. All give the same digests; the switch
// exists so that tests can check each path.
#pragma once

// True when this CPU offers the SHA extensions (with SSSE3 and SSE4.1).
bool zelShaHardwareAvailable();

// True when this CPU offers AVX2 and BMI2 and the system enables them.
bool zelShaVectorScheduleAvailable();

// Forces the portable block functions (true) or restores the automatic
// choice (false). Process-wide; meant for tests and measurements.
void zelShaForcePortable(bool portableOnly);
// Forces the vector schedule rather than the SHA extensions (true), or
// restores the automatic choice (false); zelShaForcePortable prevails.
void zelShaForceVectorSchedule(bool vectorOnly);

// True when the digests currently run on the SHA extensions.
bool zelShaHardwareActive();

// True when SHA-256 currently computes its schedule in AVX2 registers.
bool zelShaVectorScheduleActive();
