// SHA-1, SHA-256, SHA-384 and SHA-512 against independent oracles (python3
// hashlib and the openssl command), on each SHA block-function path (SHA
// extensions, SHA-256's schedule in AVX2 registers, portable).
#include "foundation/ZelByteArray.h"
#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"
#include "foundation/crypto/SHA512.h"
#include "foundation/crypto/ZelDigest.h"
#include "foundation/crypto/ZelShaDispatch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<u8> Bytes;

struct Case {
    std::string name;
    Bytes data;
};

// Deterministic filler, so that a failing case can be reproduced.
Bytes pseudoRandom(size_t n, u32 seed) {
    Bytes out(n);
    u32 x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<u8>(x >> 24);
    }
    return out;
}

std::vector<Case> makeCases() {
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"abc", {'a', 'b', 'c'}});
    // Around the padding boundaries: 55 still fits the length field in the
    // same block, 56 does not; 63/64/65 straddle a whole block.
    // SHA-384/512 blocks are 128 bytes: 111/112 and 127/128/129 are their
    // padding and block boundaries; 239/240 straddle two blocks.
    for (size_t n : {1, 55, 56, 57, 63, 64, 65, 111, 112, 119, 120, 127, 128, 129, 239, 240, 1000}) {
        cases.push_back({"len" + std::to_string(n), pseudoRandom(n, static_cast<u32>(n))});
    }
    cases.push_back({"zeros4096", Bytes(4096, 0)});
    cases.push_back({"large", pseudoRandom(3 * 1024 * 1024 + 13, 99)});
    return cases;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string hexOf(const u8* p, size_t n) {
    std::string s;
    char buf[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        s += buf;
    }
    return s;
}

// Digest bytes the way the library's callers build them: the five words
// formatted "%08X" x5 plus a blank, decoded by ZelByteArray's hex form.
std::string sha1Hex(SHA1Context& sha) {
    char text[64];
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X%08X ", sha.H[0], sha.H[1], sha.H[2], sha.H[3],
                  sha.H[4]);
    ZelByteArray digest(text);
    EXPECT_EQ(20u, digest.getLength());
    return hexOf(digest.getData(), digest.getLength());
}

// Feeding patterns: whole input, byte by byte, and odd chunk sizes that
// cross block boundaries at every offset.
enum Feed { kWhole, kBytewise, kOddChunks };

std::vector<size_t> chunkSizes(Feed feed, size_t total) {
    std::vector<size_t> sizes;
    static const size_t odd[] = {1, 3, 5, 7, 13, 31, 61, 63, 64, 65, 127, 129, 1021};
    size_t k = 0;
    for (size_t done = 0; done < total;) {
        size_t n = feed == kWhole ? total : feed == kBytewise ? 1 : odd[k++ % (sizeof odd / sizeof odd[0])];
        n = std::min(n, total - done);
        sizes.push_back(n);
        done += n;
    }
    return sizes;
}

std::string ourSha1(const Bytes& data, Feed feed) {
    SHA1Context sha;
    sha.reset();
    size_t off = 0;
    for (size_t n : chunkSizes(feed, data.size())) {
        sha.input(data.data() + off, static_cast<u32>(n));
        off += n;
    }
    EXPECT_TRUE(sha.result());
    return sha1Hex(sha);
}

std::string ourSha256(const Bytes& data, Feed feed) {
    u8 out[32];
    if (feed == kWhole) {
        sha256(data.data(), static_cast<u32>(data.size()), out);
        return hexOf(out, 32);
    }
    SHA256Context ctx;
    sha256Init(ctx);
    size_t off = 0;
    for (size_t n : chunkSizes(feed, data.size())) {
        sha256Update(ctx, data.data() + off, static_cast<u32>(n));
        off += n;
    }
    sha256Finish(ctx, out);
    return hexOf(out, 32);
}

struct Expected {
    std::string sha1, sha256, sha384, sha512;
};

// SHA-384 (out 48 bytes) or SHA-512 (64).
std::string ourSha512Family(const Bytes& data, Feed feed, bool is384) {
    SHA512Context ctx;
    if (is384)
        sha384Init(ctx);
    else
        sha512Init(ctx);
    size_t off = 0;
    for (size_t n : chunkSizes(feed, data.size())) {
        sha512Update(ctx, data.data() + off, static_cast<u32>(n));
        off += n;
    }
    u8 out[64];
    const u32 n = sha512Finish(ctx, out);
    EXPECT_EQ(is384 ? 48u : 64u, n);
    if (feed == kWhole) {
        u8 once[64];
        if (is384)
            sha384(data.data(), static_cast<u32>(data.size()), once);
        else
            sha512(data.data(), static_cast<u32>(data.size()), once);
        EXPECT_EQ(hexOf(out, n), hexOf(once, n));
    }
    return hexOf(out, n);
}

// Digests of every case from python3 hashlib and from openssl dgst; the two
// oracles must agree with each other before they are used.
// Each run of the oracle tests takes one block-function path; a path this
// CPU lacks is skipped.
class ShaOracle : public ::testing::TestWithParam<ZelShaPath> {
protected:
    static void SetUpTestSuite() {
        s_cases = new std::vector<Case>(makeCases());
        s_expected = new std::vector<Expected>();
        s_dir = new vt::TempDir();
        std::string files;
        for (size_t i = 0; i < s_cases->size(); ++i) {
            const Bytes& d = (*s_cases)[i].data;
            std::string path = s_dir->file("case" + std::to_string(i));
            vt::writeFile(path, std::string(d.begin(), d.end()));
            files += " " + vt::shq(path);
        }
        std::string py, ossl1, ossl256;
        ASSERT_EQ(0, vt::run("python3 -c 'import hashlib,sys\n"
                             "for p in sys.argv[1:]:\n"
                             "    d=open(p,\"rb\").read()\n"
                             "    print(hashlib.sha1(d).hexdigest(), hashlib.sha256(d).hexdigest(),\n"
                             "          hashlib.sha384(d).hexdigest(), hashlib.sha512(d).hexdigest())'" +
                                 files,
                             &py));
        ASSERT_EQ(0, vt::run("openssl dgst -sha1 -r" + files, &ossl1));
        ASSERT_EQ(0, vt::run("openssl dgst -sha256 -r" + files, &ossl256));
        std::istringstream p(py), o1(ossl1), o256(ossl256);
        for (size_t i = 0; i < s_cases->size(); ++i) {
            Expected e;
            std::string h1, h256, rest;
            ASSERT_TRUE(p >> e.sha1 >> e.sha256 >> e.sha384 >> e.sha512);
            ASSERT_TRUE(o1 >> h1 >> rest);
            ASSERT_TRUE(o256 >> h256 >> rest);
            ASSERT_EQ(e.sha1, lower(h1)) << "oracles disagree on " << (*s_cases)[i].name;
            ASSERT_EQ(e.sha256, lower(h256)) << "oracles disagree on " << (*s_cases)[i].name;
            s_expected->push_back(e);
        }
    }
    static void TearDownTestSuite() {
        delete s_dir;
        delete s_expected;
        delete s_cases;
        zelShaAutomaticPath();
    }
    void SetUp() override {
        ASSERT_EQ(s_cases->size(), s_expected->size()) << "oracle setup failed";
        const ZelShaPath path = GetParam();
        if (!zelShaPathAvailable(path)) {
            GTEST_SKIP() << (path == ZelShaPath::Extensions ? "CPU has no SHA extensions (with SSSE3 and SSE4.1)"
                                                            : "CPU or system without AVX2 and BMI2");
        }
        ASSERT_TRUE(zelShaForcePath(path));
        // The answer the block functions dispatch on.
        ASSERT_EQ(path, zelShaPath());
    }
    void TearDown() override { zelShaAutomaticPath(); }

    static std::vector<Case>* s_cases;
    static std::vector<Expected>* s_expected;
    static vt::TempDir* s_dir;
};

std::vector<Case>* ShaOracle::s_cases = nullptr;
std::vector<Expected>* ShaOracle::s_expected = nullptr;
vt::TempDir* ShaOracle::s_dir = nullptr;

TEST_P(ShaOracle, Sha1MatchesOracleForEveryFeedingPattern) {
    for (size_t i = 0; i < s_cases->size(); ++i) {
        const Case& c = (*s_cases)[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ((*s_expected)[i].sha1, ourSha1(c.data, kWhole));
        EXPECT_EQ((*s_expected)[i].sha1, ourSha1(c.data, kOddChunks));
        if (c.data.size() <= 4096) {
            EXPECT_EQ((*s_expected)[i].sha1, ourSha1(c.data, kBytewise));
        }
    }
}

TEST_P(ShaOracle, Sha256MatchesOracleForEveryFeedingPattern) {
    for (size_t i = 0; i < s_cases->size(); ++i) {
        const Case& c = (*s_cases)[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ((*s_expected)[i].sha256, ourSha256(c.data, kWhole));
        EXPECT_EQ((*s_expected)[i].sha256, ourSha256(c.data, kOddChunks));
        if (c.data.size() <= 4096) {
            EXPECT_EQ((*s_expected)[i].sha256, ourSha256(c.data, kBytewise));
        }
    }
}

// SHA-384/512 have one block function; the portable run covers them.
TEST_P(ShaOracle, Sha384AndSha512MatchOracleForEveryFeedingPattern) {
    if (GetParam() != ZelShaPath::Portable) GTEST_SKIP() << "one block-function path for SHA-384/512";
    for (size_t i = 0; i < s_cases->size(); ++i) {
        const Case& c = (*s_cases)[i];
        SCOPED_TRACE(c.name);
        for (Feed feed : {kWhole, kOddChunks, kBytewise}) {
            if (feed == kBytewise && c.data.size() > 4096) continue;
            EXPECT_EQ((*s_expected)[i].sha384, ourSha512Family(c.data, feed, true));
            EXPECT_EQ((*s_expected)[i].sha512, ourSha512Family(c.data, feed, false));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, ShaOracle,
                         ::testing::Values(ZelShaPath::Extensions, ZelShaPath::VectorSchedule, ZelShaPath::Portable),
                         [](const ::testing::TestParamInfo<ZelShaPath>& info) {
                             return info.param == ZelShaPath::Extensions       ? "ShaExtensions"
                                    : info.param == ZelShaPath::VectorSchedule ? "VectorSchedule"
                                                                               : "Portable";
                         });

// The published FIPS 180 examples, independent of any tool on this machine.
TEST(ShaKnownAnswer, PublishedExamples) {
    const u8 abc[] = {'a', 'b', 'c'};
    SHA1Context sha;
    sha.input(abc, 3);
    ASSERT_TRUE(sha.result());
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", sha1Hex(sha));
    u8 out[32];
    sha256(abc, 3, out);
    EXPECT_EQ("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", hexOf(out, 32));
    sha256(nullptr, 0, out);
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hexOf(out, 32));
}

// A copy of a digest goes on from where the original stood (a PDF's
// signatures fork from one pass over their common prefix): each fork, and
// the original after them, gives the digest of its whole input, for a
// prefix that ends inside a block and one that ends on a block boundary.
TEST(ZelDigestCopy, ForksGiveTheDigestOfTheirWholeInput) {
    const Bytes data = pseudoRandom(200000, 7);
    auto whole = [&](bool sha256, size_t prefix, size_t from, size_t length) {
        ZelDigest d(sha256);
        d.update(data.data(), static_cast<u32>(prefix));
        d.update(data.data() + from, static_cast<u32>(length));
        u8 out[32];
        return hexOf(out, d.finish(out));
    };
    for (bool sha256 : {false, true}) {
        for (size_t prefix : {size_t(100003), size_t(131072)}) {
            SCOPED_TRACE(std::to_string(sha256) + " " + std::to_string(prefix));
            ZelDigest pass(sha256);
            pass.update(data.data(), static_cast<u32>(prefix));
            ZelDigest first(pass), second(pass);
            first.update(data.data() + 150000, 777);
            second.update(data.data() + 190000, 10000);
            u8 out[32];
            EXPECT_EQ(whole(sha256, prefix, 150000, 777), hexOf(out, first.finish(out)));
            EXPECT_EQ(whole(sha256, prefix, 190000, 10000), hexOf(out, second.finish(out)));
            EXPECT_EQ(whole(sha256, prefix, 0, 0), hexOf(out, pass.finish(out)));
        }
    }
}

TEST(Sha1Context, ResultIsIdempotentAndLaterInputCorrupts) {
    const u8 abc[] = {'a', 'b', 'c'};
    SHA1Context sha;
    sha.reset();
    sha.input(abc, 3);
    ASSERT_TRUE(sha.result());
    const std::string first = sha1Hex(sha);
    ASSERT_TRUE(sha.result());
    EXPECT_EQ(first, sha1Hex(sha));

    sha.input(nullptr, 0);  // nothing fed: still fine
    EXPECT_TRUE(sha.result());
    sha.input(abc, 1);
    EXPECT_EQ(1, sha.corrupted);
    EXPECT_FALSE(sha.result());

    sha.reset();  // reset makes the context usable again
    sha.input(abc, 3);
    ASSERT_TRUE(sha.result());
    EXPECT_EQ(first, sha1Hex(sha));
}

TEST(Sha1Context, BitLengthOverflowCorrupts) {
    SHA1Context sha;
    sha.reset();
    sha.lengthHigh = 0xFFFFFFFFu;
    sha.lengthLow = 0xFFFFFFEFu;  // room for two more bytes (16 bits) only
    const u8 data[3] = {1, 2, 3};
    sha.input(data, 2);
    EXPECT_EQ(0, sha.corrupted);
    EXPECT_EQ(0xFFFFFFFFu, sha.lengthHigh);
    EXPECT_EQ(0xFFFFFFFFu, sha.lengthLow);
    sha.input(data, 1);
    EXPECT_EQ(1, sha.corrupted);
    EXPECT_FALSE(sha.result());
}

}  // namespace
