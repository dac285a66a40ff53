// The PKCS#12 key derivation (RFC 7292 appendix B, over SHA-1 and SHA-256)
// against `openssl kdf PKCS12KDF`, HMAC-SHA1 and HMAC-SHA256 against the RFC
// 2202 and RFC 4231 known answers, the BMPString password and the DES key
// parity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "crypto_vectors.h"
#include "foundation/crypto/PKCS12KDF.h"
#include "foundation/crypto/ZelHMAC.h"
#include "pki/PFX.h"
#include "support/test_support.h"

using cv::Bytes;
using cv::hex;

namespace {

std::string toHex(const Bytes& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// openssl's PKCS12KDF takes the password bytes as given: pass it the
// BMPString, as the derivation's callers do.
Bytes opensslKdf(u8 id, u32 n, const Bytes& bmp, const Bytes& salt, u32 iterations, bool sha256) {
    std::string cmd = "openssl kdf -keylen " + std::to_string(n) + " -kdfopt digest:" +
                      (sha256 ? "SHA256" : "SHA1") + " -kdfopt hexpass:" +
                      toHex(bmp) + " -kdfopt hexsalt:" + toHex(salt) + " -kdfopt iter:" + std::to_string(iterations) +
                      " -kdfopt id:" + std::to_string(id) + " PKCS12KDF";
    std::string out;
    EXPECT_EQ(0, vt::run(cmd, &out)) << cmd;
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == ':' || c == '\n'; }), out.end());
    return hex(out);
}

Bytes bmpOf(const std::string& password) {
    Bytes out(2 * (password.size() + 1));
    u32 length = 0;
    toBMPString(password.c_str(), out.data(), length);
    EXPECT_EQ(length, out.size());
    return out;
}

}  // namespace

TEST(PKCS12Password, BMPStringWithoutCharacterSetConversion) {
    EXPECT_EQ(bmpOf(""), hex("0000"));
    EXPECT_EQ(bmpOf("a"), hex("00610000"));
    EXPECT_EQ(bmpOf("test1234"), hex("007400650073007400310032003300340000"));
    // A Latin-1 byte stays one 16-bit unit (00 E9), as OpenSSL encodes a
    // password that is not UTF-8; the signing tests open such a file.
    EXPECT_EQ(bmpOf("caf\xe9"), hex("00630061006600e90000"));
}

// Rows cross the places where the derivation could go wrong: one and
// several 20-byte rounds (the I update between them, with carries through
// 64-byte blocks), salt and password of 0, 1, 64 and 65 bytes, the three
// IDs, one and many iterations; each row over SHA-1 and over SHA-256 (32-byte
// rounds: the key of a SHA-256 MAC is one round, 24 or 100 bytes one or more).
TEST(PKCS12KeyDerivation, EqualsOpenssl) {
    struct Case {
        const char* name;
        u8 id;
        u32 n;
        std::string password;
        Bytes salt;
        u32 iterations;
    };
    Bytes salt8 = hex("0102030405060708");
    Bytes salt64(64, 0xFF), salt65(65, 0xFE);
    const Case cases[] = {
        {"3DES key: 5 characters, 8-byte salt, 2048 iterations", PKCS12_ID_KEY, 24, "smeg1", salt8, 2048},
        {"IV", PKCS12_ID_IV, 8, "smeg1", salt8, 2048},
        {"MAC key", PKCS12_ID_MAC, 20, "test1234", salt8, 2048},
        {"RC2-40 key", PKCS12_ID_KEY, 5, "test1234", salt8, 1},
        {"empty password", PKCS12_ID_KEY, 24, "", salt8, 3},
        {"empty salt", PKCS12_ID_KEY, 24, "abc", Bytes(), 3},
        {"salt of 64 FF bytes, carries through the block", PKCS12_ID_KEY, 60, "pw", salt64, 2},
        {"salt of 65 bytes, two blocks", PKCS12_ID_IV, 41, "pw", salt65, 2},
        {"63 characters (128-byte BMPString)", PKCS12_ID_KEY, 100, std::string(63, 'z'), salt8, 5},
        {"Latin-1 byte", PKCS12_ID_MAC, 20, "caf\xe9", salt8, 7},
    };
    for (const Case& c : cases) {
        for (bool sha256 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sha256 ? ", SHA-256" : ", SHA-1"));
            Bytes bmp = bmpOf(c.password);
            Bytes ours(c.n, 0xEE);
            deriveKeyPKCS12(c.id, c.n, bmp.data(), (u32)bmp.size(), c.salt.data(), (u32)c.salt.size(),
                            c.iterations, ours.data(), sha256);
            EXPECT_EQ(ours, opensslKdf(c.id, c.n, bmp, c.salt, c.iterations, sha256));
        }
    }
}

// RFC 2202 §3 (HMAC-SHA1) and RFC 4231 §4 (HMAC-SHA256) test cases 1, 2, 3
// and 6 (a key longer than the block is hashed first).
TEST(Hmac, KnownAnswers) {
    struct Case {
        bool sha256;
        Bytes key;
        std::string data;
        const char* mac;
    };
    const std::string longKeyText = "Test Using Larger Than Block-Size Key - Hash Key First";
    const Case cases[] = {
        {false, Bytes(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {false, Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {false, Bytes(20, 0xaa), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {false, Bytes(80, 0xaa), longKeyText, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {true, Bytes(20, 0x0b), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {true, Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {true, Bytes(20, 0xaa), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {true, Bytes(131, 0xaa), longKeyText, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sha256 ? "SHA-256: " : "SHA-1: ") + c.data);
        u8 out[HMAC_SHA256_LENGTH];
        const u8* data = reinterpret_cast<const u8*>(c.data.data());
        if (c.sha256)
            hmacSha256(c.key.data(), (u32)c.key.size(), data, (u32)c.data.size(), out);
        else
            hmacSha1(c.key.data(), (u32)c.key.size(), data, (u32)c.data.size(), out);
        EXPECT_EQ(Bytes(out, out + (c.sha256 ? HMAC_SHA256_LENGTH : HMAC_SHA1_LENGTH)), hex(c.mac));
    }
}

// FIPS 46-3: the low bit of each key byte makes its count of ones odd.
TEST(PKCS12Password, OddParityOfTheDesKey) {
    u8 key[24] = {0x00, 0x01, 0x02, 0x03, 0xFE, 0xFF, 0x80, 0x7F, 0x10, 0x11, 0xEE, 0xEF};
    setOddParity(key);
    EXPECT_EQ(Bytes(key, key + 24), hex("01010202fefe807f1010efef010101010101010101010101"));
}
