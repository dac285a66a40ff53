// The codes zelmp's arithmetic runs on, for tests that run every code this
// CPU has against an oracle: a code the CPU lacks is skipped with the reason,
// never silently replaced by a lower one.
#pragma once

#include <gtest/gtest.h>

#include "foundation/crypto/ZelMpArith.h"

namespace mpcodes {

// Limits the arithmetic to code, from a fixture's SetUp; skips the test when
// this CPU lacks it, and checks that each fast code runs exactly when it is
// selected and present (IFMA leaves sizes it does not take to ADX, where the
// CPU has it).
inline void select(zelmp::Code code) {
    if (code == zelmp::Code::Adx && !zelmp::adxAvailable()) GTEST_SKIP() << "CPU has no BMI2/ADX";
    if (code == zelmp::Code::Ifma && !zelmp::ifmaAvailable()) GTEST_SKIP() << "CPU or OS without AVX-512 IFMA";
    zelmp::limitCode(code);
    ASSERT_EQ(code >= zelmp::Code::Adx && zelmp::adxAvailable(), zelmp::adxActive());
    ASSERT_EQ(code == zelmp::Code::Ifma, zelmp::ifmaActive());
}

// Restores the automatic choice, from a fixture's TearDown.
inline void automatic() { zelmp::limitCode(zelmp::Code::Ifma); }

inline const char* name(zelmp::Code code) {
    return code == zelmp::Code::Ifma ? "ifma" : code == zelmp::Code::Adx ? "adx" : "portable";
}

inline auto all() { return ::testing::Values(zelmp::Code::Portable, zelmp::Code::Adx, zelmp::Code::Ifma); }

}  // namespace mpcodes
