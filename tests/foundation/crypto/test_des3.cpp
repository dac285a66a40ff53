// Triple DES CBC decryption against openssl enc -d -nopad (vectors written
// by tests/tools/gen_crypto_vectors.py).
#include <gtest/gtest.h>

#include "crypto_vectors.h"
#include "foundation/crypto/ZelDES.h"

using cv::Bytes;
using cv::hex;

namespace {

// One record of ciphers.txt, with its hex fields in file order: key, IV, ciphertext and plaintext.
struct Vec {
    Bytes key, iv, ct, pt;
};

// Collects every record tagged with cipher and decodes its four fields; a field written "-"
// decodes to an empty buffer.
std::vector<Vec> vectors(const std::string& cipher) {
    std::vector<Vec> out;
    for (const auto& r : cv::records("ciphers.txt", cipher)) out.push_back({hex(r[0]), hex(r[1]), hex(r[2]), hex(r[3])});
    return out;
}

// Feeds ct through one context in pieces of chunk bytes, so the CBC chain must carry across calls;
// for example, 24 bytes with chunk 16 go in as 16 then 8. out starts as 0xEE so any byte left
// unwritten shows as a mismatch.
Bytes decrypt(const Bytes& key, const Bytes& iv, const Bytes& ct, u32 chunk) {
    DES3CBCContext ctx;
    DES3CBCDecryptInit(ctx, key.data(), iv.data());
    Bytes out(ct.size(), 0xEE);
    for (u32 off = 0; off < ct.size(); off += chunk) {
        u32 n = std::min<u32>(chunk, (u32)ct.size() - off);
        EXPECT_EQ(DES3CBCUpdate(ctx, out.data() + off, ct.data() + off, n), 0u);
    }
    return out;
}

TEST(Des3Cbc, MatchesOpensslInOneCallAndBlockByBlock) {
    auto vs = vectors("des-ede3-cbc");
    // The vector file holds four des-ede3-cbc records; a different count means it no longer
    // matches these tests.
    ASSERT_EQ(vs.size(), 4u);
    for (const Vec& v : vs) {
        EXPECT_EQ(decrypt(v.key, v.iv, v.ct, (u32)v.ct.size()), v.pt);
        // Chunks of 8 and 16 bytes check that the chain state kept in ctx joins the pieces the
        // same way one call does.
        EXPECT_EQ(decrypt(v.key, v.iv, v.ct, 8), v.pt);
        EXPECT_EQ(decrypt(v.key, v.iv, v.ct, 16), v.pt);
    }
}

// With K1 = K2 = K3 the EDE construction is single DES.
TEST(Des3Cbc, EqualThirdsGiveSingleDes) {
    auto vs = vectors("des-cbc");
    ASSERT_EQ(vs.size(), 4u);
    for (const Vec& v : vs) {
        // Repeats the 8-byte single-DES key three times to make the 24-byte K1 K2 K3 key.
        Bytes key = v.key;
        key.insert(key.end(), v.key.begin(), v.key.end());
        key.insert(key.end(), v.key.begin(), v.key.end());
        EXPECT_EQ(decrypt(key, v.iv, v.ct, (u32)v.ct.size()), v.pt);
    }
}

TEST(Des3Cbc, ParityBitsAreIgnored) {
    Vec v = vectors("des-ede3-cbc")[1];
    Bytes key = v.key;
    // XOR with 0x01 flips only the low bit of each byte, the parity bit, so the result must not
    // change.
    for (auto& b : key) b ^= 0x01;
    EXPECT_EQ(decrypt(key, v.iv, v.ct, (u32)v.ct.size()), v.pt);
}

// FIPS 46-3 / SP 800-17 style known answer: key 0123456789ABCDEF,
// "Now is t" encrypts to 3FA40E8A984D4815 (the classic DES example).
TEST(Des3Cbc, ClassicDesExample) {
    Bytes k1 = hex("0123456789abcdef");
    Bytes key = k1;
    key.insert(key.end(), k1.begin(), k1.end());
    key.insert(key.end(), k1.begin(), k1.end());
    // With a zero IV, CBC over one block is plain DES decryption of that block.
    Bytes iv(8, 0);
    EXPECT_EQ(decrypt(key, iv, hex("3fa40e8a984d4815"), 8), Bytes({'N', 'o', 'w', ' ', 'i', 's', ' ', 't'}));
}

TEST(Des3Cbc, LengthsThatAreNotWholeBlocks) {
    Vec v = vectors("des-ede3-cbc")[1];  // two blocks
    DES3CBCContext ctx;
    DES3CBCDecryptInit(ctx, v.key.data(), v.iv.data());
    Bytes out(16, 0xEE);
    EXPECT_EQ(DES3CBCUpdate(ctx, out.data(), v.ct.data(), 0), 0u);
    // Lengths 15 and 9 are not whole 8-byte blocks and are refused; the check on out below shows
    // nothing was written.
    EXPECT_EQ(DES3CBCUpdate(ctx, out.data(), v.ct.data(), 15), DES3_ERROR_LEN);
    EXPECT_EQ(DES3CBCUpdate(ctx, out.data(), v.ct.data(), 9), DES3_ERROR_LEN);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    // The refused calls left the chain where it was.
    EXPECT_EQ(DES3CBCUpdate(ctx, out.data(), v.ct.data(), 16), 0u);
    // The 16-byte call started from the original IV, which shows the earlier calls did not move
    // the chain.
    EXPECT_EQ(out, v.pt);
}

TEST(Des3Cbc, InPlaceDecryption) {
    Vec v = vectors("des-ede3-cbc")[3];
    DES3CBCContext ctx;
    DES3CBCDecryptInit(ctx, v.key.data(), v.iv.data());
    Bytes buf = v.ct;
    // Passes the same buffer as both input and output.
    EXPECT_EQ(DES3CBCUpdate(ctx, buf.data(), buf.data(), (u32)buf.size()), 0u);
    EXPECT_EQ(buf, v.pt);
}

}  // namespace
