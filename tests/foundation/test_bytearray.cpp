/*
 * Checks ZelByteArray's hex parsing and hex text, index checks, growth, self-append, clear and
 * reverse, and refusal of a wrapping length, then ZelBufferedReader's short reads. Hex errors are
 * thrown as int ZEL_ERROR_INVALID, while index and length errors are thrown as long, so each
 * EXPECT_THROW names the exact type. A hex load that fails partway must leave the earlier content
 * untouched.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ZelByteArray.h"

namespace {

// Copies the hex text into a std::string, so EXPECT_EQ compares contents instead of the two
// pointers.
std::string hexOf(ZelByteArray& a) { return a.toHexString(); }

TEST(ZelByteArray, HexTextDecoding) {
    // A trailing odd digit is dropped and lowercase comes back uppercase: "ABC" gives "AB", "7"
    // gives nothing, "0A1b" gives "0A1B".
    struct Case {
        const char* text;
        const char* expectHex;
    } cases[] = {
        {"0A1b", "0A1B"}, {"ABC", "AB"}, {"", ""}, {"00ff1A", "00FF1A"}, {"7", ""},
    };
    // The constructor and loadHex must decode each text the same way.
    for (const Case& c : cases) {
        ZelByteArray a(c.text);
        EXPECT_EQ(hexOf(a), c.expectHex) << c.text;
        ZelByteArray b;
        b.loadHex(c.text);
        EXPECT_EQ(hexOf(b), c.expectHex) << c.text;
    }
}

TEST(ZelByteArray, BadHexDigitThrowsIntAndKeepsContent) {
    EXPECT_THROW(ZelByteArray("0G"), int);
    ZelByteArray a(reinterpret_cast<const u8*>("\x01\x02"), 2);
    EXPECT_THROW(a.appendHex("zz"), int);
    EXPECT_THROW(a.loadHex("1x"), int);
    // Both failed calls left the two original bytes, so neither cleared or half-wrote the array
    // before meeting the bad digit.
    EXPECT_EQ(hexOf(a), "0102");
    try {
        ZelByteArray bad("0G");
    } catch (int code) {
        EXPECT_EQ(code, ZEL_ERROR_INVALID);
    }
}

TEST(ZelByteArray, HexTextFollowsContent) {
    const u8 bytes[] = {0x00, 0xFF, 0x1A};
    ZelByteArray a(bytes, 3);
    // toHexString gives a C string, so STREQ compares text; it must reflect the later append and
    // carry over into the copy.
    EXPECT_STREQ(a.toHexString(), "00FF1A");
    a.append(static_cast<u8>(0x02));
    EXPECT_STREQ(a.toHexString(), "00FF1A02");
    ZelByteArray copy(a);
    EXPECT_STREQ(copy.toHexString(), "00FF1A02");
}

TEST(ZelByteArray, GetAndRemoveCheckTheIndex) {
    ZelByteArray empty;
    // An empty array has no index 0, and remove is checked just like get.
    EXPECT_THROW(empty.remove(0), long);
    EXPECT_THROW(empty.get(0), long);
    try {
        empty.get(5);
    } catch (long code) {
        EXPECT_EQ(code, ZEL_ERROR_INDEX_OUT_OF_RANGE);
    }
    const u8 bytes[] = {0x00, 0x81};
    ZelByteArray a(bytes, 2);
    a.remove(0);
    ASSERT_EQ(a.getLength(), 1u);
    EXPECT_EQ(a.get(0), 0x81);
    EXPECT_THROW(a.get(1), long);
    // The largest u32 index must be refused without wrapping to a valid position.
    EXPECT_THROW(a.get(0xFFFFFFFFu), long);
}

TEST(ZelByteArray, AppendGrowsAndKeepsBytes) {
    ZelByteArray a("");
    a.append(static_cast<u8>(7));
    EXPECT_EQ(hexOf(a), "07");
    // Many runs of odd sizes: content must be exactly the concatenation.
    std::string expect = "07";
    // Run lengths i % 37 cover 0 to 36, zero included; for example i = 40 appends 3 bytes 0x28,
    // 0x29, 0x2A.
    for (int i = 0; i < 300; ++i) {
        u8 run[37];
        for (int k = 0; k < 37; ++k) run[k] = static_cast<u8>(i + k);
        a.append(run, static_cast<u32>(i % 37));
        for (int k = 0; k < i % 37; ++k) {
            char h[3];
            std::snprintf(h, sizeof h, "%02X", run[k]);
            expect += h;
        }
    }
    EXPECT_EQ(hexOf(a), expect);
}

TEST(ZelByteArray, AppendingOwnRangeIsSafe) {
    ZelByteArray a("01020304");
    // The source lies inside the block that the append must grow.
    for (int i = 0; i < 6; ++i) a.append(a.getData(), a.getLength());
    ASSERT_EQ(a.getLength(), 4u * 64u);
    for (u32 i = 0; i < a.getLength(); ++i) ASSERT_EQ(a.get(i), static_cast<u8>(i % 4 + 1));
    // Appending the array to itself doubles 256 to 512.
    a.append(a);
    EXPECT_EQ(a.getLength(), 4u * 128u);
}

TEST(ZelByteArray, ClearZeroesAndReverseReverses) {
    ZelByteArray a("0102030405");
    u8* data = a.getData();
    a.clear();
    EXPECT_EQ(a.getLength(), 0u);
    // The pointer taken before clear is still read, so clear zeroes the bytes in place and keeps
    // the block.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(data[i], 0);
    a.appendHex("A1B2C3");
    a.reverse();
    EXPECT_EQ(hexOf(a), "C3B2A1");
    ZelByteArray one("FF");
    one.reverse();
    EXPECT_EQ(hexOf(one), "FF");
}

// 2 + 0xFFFFFFFF would wrap a 32-bit length to 1.
TEST(ZelByteArray, LengthOverflowIsRefused) {
    ZelByteArray a("0102");
    u8 b = 0;
    // A run that would wrap the 32-bit length must not be attempted.
    EXPECT_THROW(a.append(&b, 0xFFFFFFFFu), long);
    EXPECT_EQ(a.getLength(), 2u);
}

TEST(ZelBufferedReader, ReadsShortAtTheEnd) {
    const u8 bytes[] = {1, 2, 3};
    ZelBufferedReader r(bytes, 3);
    u8 out[8] = {};
    EXPECT_EQ(r.read(out, 2), 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    // Position 2 of 3 bytes leaves one, so a request for 5 returns 1.
    EXPECT_EQ(r.read(out, 5), 1u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(r.read(out, 5), 0u);
    r.setPosition(1);
    EXPECT_EQ(r.read(out, 1), 1u);
    EXPECT_EQ(out[0], 2);
    // A position past the end never makes a later read wrap around.
    r.setPosition(100);
    EXPECT_EQ(r.read(out, 1), 0u);
}

}  // namespace
