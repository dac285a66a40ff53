#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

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

// The set-up hook of a library: run once, however many threads ask at
// once, and finished before any of them gets an address; a hook that fails
// leaves the library unpublished, so the next call loads and sets it up again.
std::atomic<int> g_setUps{0};
std::atomic<bool> g_setUpDone{false};
std::atomic<bool> g_failNextSetUp{false};

void slowSetUp(void* handle) {
    ASSERT_NE(nullptr, handle);
    ++g_setUps;
    if (g_failNextSetUp.exchange(false)) throw ZelLazyLibraryError("set-up failed");
    // Long enough for the other threads to arrive while it runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    g_setUpDone = true;
}

TEST(LazyLibrary, SetUpRunsOnceBeforeAnyThreadGetsAnAddress) {
    ZelLazyLibrary zlib("libz.so.1", slowSetUp);
    const int kThreads = 8;
    std::atomic<int> ready{0}, sawUnready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            void* address = zlib.symbol("zlibVersion");
            if (!address || !g_setUpDone) ++sawUnready;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(1, g_setUps.load());
    EXPECT_EQ(0, sawUnready.load());

    g_setUps = 0;
    g_setUpDone = false;
    g_failNextSetUp = true;
    ZelLazyLibrary failing("libz.so.1", slowSetUp);
    EXPECT_THROW(failing.symbol("zlibVersion"), ZelLazyLibraryError);
    EXPECT_FALSE(g_setUpDone.load());
    EXPECT_NE(nullptr, failing.symbol("zlibVersion"));
    EXPECT_EQ(2, g_setUps.load());
    EXPECT_TRUE(g_setUpDone.load());
}

}  // namespace
