#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ZelLazyLibrary.h"
#include "foundation/ZelLogger.h"
#include "support/test_support.h"

// Forwarders as the library defines them, to a library that is not there.
ZelLazyLibrary g_absent("libvantor-absent-library.so.9");
extern "C" int vantorAbsentWithFallback(int value);
extern "C" int vantorAbsentWithout(int value);
ZEL_LAZY_FUNCTION_OR(g_absent, int, vantorAbsentWithFallback, (int value), (value), -7)
ZEL_LAZY_FUNCTION(g_absent, int, vantorAbsentWithout, (int value), (value))

namespace {

// A library that is there gives its functions; a missing library or name is
// an exception, logged with the loader's reason, never a null to call.
TEST(LazyLibrary, LoadsOnFirstUseAndRefusesWhatIsMissing) {
    vt::TempDir dir;
    const std::string log = dir.file("log.txt");
    g_logger.setLogFile(log.c_str());
    g_logger.setLevel(1);

    ZelLazyLibrary zlib("libz.so.1");
    auto* version = reinterpret_cast<const char* (*)()>(zlib.symbol("zlibVersion"));
    ASSERT_NE(nullptr, version);
    EXPECT_EQ(0, std::strncmp(version(), "1.", 2)) << version();
    EXPECT_THROW(zlib.symbol("noSuchFunctionInZlib"), ZelLazyLibraryError);
    // The library stays usable after a failed lookup.
    EXPECT_EQ(reinterpret_cast<void*>(version), zlib.symbol("zlibVersion"));

    ZelLazyLibrary missing("libvantor-no-such-library.so.9");
    EXPECT_THROW(missing.symbol("anything"), ZelLazyLibraryError);
    EXPECT_THROW(missing.symbol("anything"), ZelLazyLibraryError);

    // A forwarder with a fallback gives it; one without throws.
    EXPECT_EQ(-7, vantorAbsentWithFallback(1));
    EXPECT_THROW(vantorAbsentWithout(1), ZelLazyLibraryError);

    g_logger.setLogFile("");
    g_logger.setLevel(1);
    const std::string text = vt::readFile(log);
    EXPECT_NE(std::string::npos, text.find("No noSuchFunctionInZlib in libz.so.1")) << text;
    EXPECT_NE(std::string::npos, text.find("Cannot load libvantor-no-such-library.so.9")) << text;
}

}  // namespace
