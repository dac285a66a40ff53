// RC2 CBC decryption against openssl enc -d -nopad (legacy provider) and
// the RFC 2268 test vectors.
#include <gtest/gtest.h>

#include "crypto_vectors.h"
#include "foundation/crypto/ZelRC2.h"

using cv::Bytes;
using cv::hex;

namespace {

// iv is taken by value because RC2CBCDecrypt advances the chain through that pointer; each call of
// this helper therefore starts from the record's IV. ct is fed in chunk-sized pieces into an
// output prefilled with 0xEE.
Bytes decrypt(const RC2KeySchedule& ks, Bytes iv, const Bytes& ct, u32 chunk) {
    Bytes out(ct.size(), 0xEE);
    for (u32 off = 0; off < ct.size(); off += chunk) {
        u32 n = std::min<u32>(chunk, (u32)ct.size() - off);
        EXPECT_EQ(RC2CBCDecrypt(ct.data() + off, out.data() + off, n, ks, iv.data()), 0u);
    }
    return out;
}

// openssl's rc2-40-cbc, rc2-64-cbc and rc2-cbc: 5, 8 and 16 key bytes with
// as many effective bits as key bits.
TEST(Rc2Cbc, MatchesOpensslForEveryKeySize) {
    for (const char* cipher : {"rc2-40-cbc", "rc2-64-cbc", "rc2-cbc"}) {
        SCOPED_TRACE(cipher);
        auto rs = cv::records("ciphers.txt", cipher);
        ASSERT_EQ(rs.size(), 4u);
        for (const auto& r : rs) {
            Bytes key = hex(r[0]), iv = hex(r[1]), ct = hex(r[2]), pt = hex(r[3]);
            RC2KeySchedule ks;
            // Five-byte keys use the short RC2ExpandKey form. Other sizes give 8 bits per key byte
            // explicitly, for example 8 bytes give 64 effective bits and 16 bytes give 128.
            if (key.size() == 5) {
                RC2ExpandKey(ks, key.data());
            } else {
                ASSERT_TRUE(RC2ExpandKey(ks, key.data(), (u32)key.size(), 8 * (u32)key.size()));
            }
            EXPECT_EQ(decrypt(ks, iv, ct, (u32)ct.size()), pt);
            // Block-by-block decryption checks that the chain kept in the helper's IV copy links
            // the calls.
            EXPECT_EQ(decrypt(ks, iv, ct, 8), pt);
        }
    }
}

// RFC 2268 §5: key, effective bits, plaintext, ciphertext.
TEST(Rc2Block, Rfc2268Vectors) {
    // These cases cover key lengths of 1, 7, 8 and 16 bytes and effective bits of 63, 64 and 128,
    // which the key expansion treats separately.
    const struct {
        const char* key;
        u32 bits;
        const char* pt;
        const char* ct;
    } cases[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88", 64, "0000000000000000", "61a8a244adacccf0"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Bytes key = hex(c.key);
        RC2KeySchedule ks;
        ASSERT_TRUE(RC2ExpandKey(ks, key.data(), (u32)key.size(), c.bits));
        Bytes out(8);
        // Runs the listed ciphertext backwards to the listed plaintext, because only decryption is
        // exercised.
        RC2DecryptBlock(hex(c.ct).data(), out.data(), ks);
        EXPECT_EQ(out, hex(c.pt));
    }
}

TEST(Rc2Cbc, TrailingPartialBlockIsRefused) {
    auto r = cv::records("ciphers.txt", "rc2-40-cbc")[1];  // two blocks
    Bytes key = hex(r[0]), iv = hex(r[1]), ct = hex(r[2]), pt = hex(r[3]);
    RC2KeySchedule ks;
    RC2ExpandKey(ks, key.data());
    // chain is a copy of the IV so the test can see whether refused calls moved it.
    Bytes chain = iv;
    Bytes out(16, 0xEE);
    // 13 and 7 are not multiples of 8, so both calls fail with RC2_ERROR_LEN and leave out and
    // chain untouched.
    EXPECT_EQ(RC2CBCDecrypt(ct.data(), out.data(), 13, ks, chain.data()), RC2_ERROR_LEN);
    EXPECT_EQ(RC2CBCDecrypt(ct.data(), out.data(), 7, ks, chain.data()), RC2_ERROR_LEN);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    EXPECT_EQ(chain, iv);
    // A zero length succeeds without touching the chain.
    EXPECT_EQ(RC2CBCDecrypt(ct.data(), out.data(), 0, ks, chain.data()), 0u);
    EXPECT_EQ(chain, iv);
    EXPECT_EQ(RC2CBCDecrypt(ct.data(), out.data(), 16, ks, chain.data()), 0u);
    EXPECT_EQ(out, pt);
    // After two blocks the chain holds the last ciphertext block, bytes 8 to 15.
    EXPECT_EQ(chain, Bytes(ct.begin() + 8, ct.end()));
}

TEST(Rc2Key, OutOfRangeParametersAreRefused) {
    // Only the first key byte is 1 and the rest are zero; the key bytes do not matter here, only
    // the lengths.
    u8 key[129] = {1};
    RC2KeySchedule ks;
    // Key lengths 0 and 129 and effective bits 0 and 1025 are refused, while 128 bytes with 1024
    // bits, the largest values tried, are accepted.
    EXPECT_FALSE(RC2ExpandKey(ks, key, 0, 40));
    EXPECT_FALSE(RC2ExpandKey(ks, key, 129, 40));
    EXPECT_FALSE(RC2ExpandKey(ks, key, 5, 0));
    EXPECT_FALSE(RC2ExpandKey(ks, key, 5, 1025));
    EXPECT_TRUE(RC2ExpandKey(ks, key, 128, 1024));
}

}  // namespace
