// RSA PKCS#1 v1.5 block type 1 against values computed by openssl (and, for
// the raw modular exponentiation, python3 pow) by
// tests/tools/gen_crypto_vectors.py.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <tuple>

#include "crypto_vectors.h"
#include "foundation/crypto/ZelMpArith.h"
#include "foundation/crypto/ZelRSA.h"
#include "mp_codes.h"

using cv::Bytes;
using cv::hex;

namespace {

u16 bitLength(const std::string& h) {
    Bytes b = hex(h);
    size_t i = 0;
    while (i < b.size() && b[i] == 0) ++i;
    if (i == b.size()) return 0;
    int bits = (int)(b.size() - i) * 8;
    for (unsigned char top = b[i]; !(top & 0x80); top <<= 1) --bits;
    return (u16)bits;
}

struct Key {
    std::string file;
    u32 k = 0;
    std::unique_ptr<RSAPublicKeyRecord> pub{new RSAPublicKeyRecord()};
    std::unique_ptr<RSAPrivateKeyRecord> priv{new RSAPrivateKeyRecord()};
    Bytes n;

    explicit Key(const std::string& f) : file(f) {
        std::string nh = cv::field(f, "n");
        pub->bits = priv->bits = bitLength(nh);
        k = (pub->bits + 7) / 8;
        n = hex(nh);
        cv::place(pub->modulus, RSA_MAX_MODULUS_LEN, nh);
        cv::place(pub->exponent, RSA_MAX_MODULUS_LEN, cv::field(f, "e"));
        cv::place(priv->modulus, RSA_MAX_MODULUS_LEN, nh);
        cv::place(priv->publicExponent, RSA_MAX_MODULUS_LEN, cv::field(f, "e"));
        cv::place(priv->exponent, RSA_MAX_MODULUS_LEN, cv::field(f, "d"));
        cv::place(priv->prime[0], RSA_MAX_PRIME_LEN, cv::field(f, "p"));
        cv::place(priv->prime[1], RSA_MAX_PRIME_LEN, cv::field(f, "q"));
        cv::place(priv->primeExponent[0], RSA_MAX_PRIME_LEN, cv::field(f, "dp"));
        cv::place(priv->primeExponent[1], RSA_MAX_PRIME_LEN, cv::field(f, "dq"));
        cv::place(priv->coefficient, RSA_MAX_PRIME_LEN, cv::field(f, "qinv"));
    }
};

Bytes sign(const Key& key, const Bytes& data, u32* rc) {
    Bytes out(key.k + 1, 0xEE);
    u32 len = 0;
    *rc = RSAPrivateEncrypt(out.data(), &len, data.data(), (u32)data.size(), key.priv.get());
    if (*rc == 0) out.resize(len);
    return out;
}

Bytes recover(const Key& key, const Bytes& sig, u32* rc) {
    Bytes out(key.k, 0xEE);
    u32 len = 0xFFFF;
    *rc = RSAPublicDecrypt(out.data(), &len, sig.data(), (u32)sig.size(), key.pub.get());
    if (*rc == 0) out.resize(len);
    return out;
}

// ---- Known answers for every key size, including a key with q > p ----

// Every known answer runs on each code this CPU has: the AVX-512 IFMA
// private operation, the mulx/adcx/adox rows, and the portable code.
class RsaKeyTest : public ::testing::TestWithParam<std::tuple<const char*, zelmp::Code>> {
protected:
    void SetUp() override { mpcodes::select(std::get<1>(GetParam())); }
    void TearDown() override { mpcodes::automatic(); }
    static const char* keyFile() { return std::get<0>(GetParam()); }
};

TEST_P(RsaKeyTest, SignAndRecoverMatchOpenssl) {
    Key key(keyFile());
    ASSERT_GT(key.k, 0u);
    auto cases = cv::records(key.file, "sign");
    ASSERT_EQ(cases.size(), 4u);
    for (const auto& c : cases) {
        Bytes data = hex(c[0]);
        Bytes sig = hex(c[1]);
        u32 rc = 1;
        EXPECT_EQ(sign(key, data, &rc), sig) << "data " << c[0];
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(recover(key, sig, &rc), data);
        EXPECT_EQ(rc, 0u);
    }
}

TEST_P(RsaKeyTest, RawBlocksMatchOpenssl) {
    Key key(keyFile());
    auto pubs = cv::records(key.file, "public");
    auto privs = cv::records(key.file, "private");
    ASSERT_GE(pubs.size(), 8u);
    ASSERT_GE(privs.size(), 10u);  // includes results whose value mod q is at least p
    Bytes out(key.k);
    u32 len = 0;
    for (const auto& c : pubs) {
        Bytes x = hex(c[0]);
        ASSERT_EQ(RSAPublicBlock(out.data(), &len, x.data(), (u32)x.size(), key.pub.get()), 0u);
        EXPECT_EQ(len, key.k);
        EXPECT_EQ(out, hex(c[1])) << "x^e for x = " << c[0];
    }
    for (const auto& c : privs) {
        Bytes x = hex(c[0]);
        ASSERT_EQ(RSAPrivateBlock(out.data(), &len, x.data(), (u32)x.size(), key.priv.get()), 0u);
        EXPECT_EQ(len, key.k);
        EXPECT_EQ(out, hex(c[1])) << "x^d for x = " << c[0];
    }
}

TEST_P(RsaKeyTest, LengthLimitsAndValuesNotBelowModulus) {
    Key key(keyFile());
    u32 rc = 0;
    // k - 11 data bytes fit (8 FF bytes), one more does not.
    Bytes data(key.k - 11, 0x5A);
    Bytes sig = sign(key, data, &rc);
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(recover(key, sig, &rc), data);
    data.push_back(0x5A);
    sign(key, data, &rc);
    EXPECT_EQ(rc, RSA_ERROR_LEN);

    // The modulus itself and anything above it.
    Bytes n = key.n;
    Bytes above(key.k, 0xFF);
    for (const Bytes& v : {n, above}) {
        Bytes out(key.k, 0xEE);
        u32 len = 0;
        EXPECT_EQ(RSAPublicBlock(out.data(), &len, v.data(), (u32)v.size(), key.pub.get()), RSA_ERROR_PUBLIC_DATA);
        EXPECT_EQ(RSAPrivateBlock(out.data(), &len, v.data(), (u32)v.size(), key.priv.get()), RSA_ERROR_PRIVATE_DATA);
        recover(key, v, &rc);
        EXPECT_EQ(rc, RSA_ERROR_PUBLIC_DATA);
    }
    // One byte too many for the public decryption, even with a zero lead.
    Bytes longer(key.k + 1, 0);
    longer.back() = 1;
    Bytes out = recover(key, longer, &rc);
    EXPECT_EQ(rc, RSA_ERROR_LEN);
    EXPECT_EQ(out, Bytes(key.k, 0xEE));
}

TEST_P(RsaKeyTest, StrictCheckAcceptsOnlyTheExactBlock) {
    Key key(keyFile());
    auto c = cv::records(key.file, "sign")[0];  // a SHA-256 DigestInfo
    Bytes info = hex(c[0]);
    Bytes sig = hex(c[1]);
    ASSERT_EQ(info.size(), 51u);
    EXPECT_EQ(RSAVerifyDigestInfo(sig.data(), (u32)sig.size(), info.data(), (u32)info.size(), key.pub.get()), 0u);
    EXPECT_EQ(RSAVerifyDigest(sig.data(), (u32)sig.size(), RSA_DIGEST_SHA256, info.data() + 19, 32, key.pub.get()), 0u);

    Bytes other = info;
    other.back() ^= 1;
    EXPECT_EQ(RSAVerifyDigestInfo(sig.data(), (u32)sig.size(), other.data(), (u32)other.size(), key.pub.get()),
              RSA_ERROR_SIGNATURE);
    Bytes badSig = sig;
    badSig[badSig.size() / 2] ^= 0x10;
    EXPECT_EQ(RSAVerifyDigestInfo(badSig.data(), (u32)badSig.size(), info.data(), (u32)info.size(), key.pub.get()),
              RSA_ERROR_SIGNATURE);
    // RFC 8017 §8.2.2 step 1: the signature is exactly k bytes.
    Bytes padded = sig;
    padded.insert(padded.begin(), 0);
    EXPECT_EQ(RSAVerifyDigestInfo(padded.data(), (u32)padded.size(), info.data(), (u32)info.size(), key.pub.get()),
              RSA_ERROR_LEN);
}

// The blinded operation gives openssl's signature (PKCS#1 v1.5 is
// deterministic, so a random factor that is not removed exactly shows), and
// gives it again with another random factor.
TEST_P(RsaKeyTest, BlindedSignatureEqualsOpenssl) {
    Key key(keyFile());
    for (const auto& c : cv::records(key.file, "sign")) {
        Bytes data = hex(c[0]);
        for (int round = 0; round < 2; ++round) {
            Bytes out(key.k, 0xEE);
            u32 len = 0;
            ASSERT_EQ(RSAPrivateEncryptBlinded(out.data(), &len, data.data(), (u32)data.size(), key.priv.get()), 0u);
            EXPECT_EQ(len, key.k);
            EXPECT_EQ(out, hex(c[1])) << "data " << c[0];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, RsaKeyTest,
                         ::testing::Combine(::testing::Values("rsa1024.txt", "rsa2048.txt", "rsa2048_qgtp.txt",
                                                              "rsa3072.txt", "rsa4096.txt"),
                                            mpcodes::all()),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, zelmp::Code>>& i) {
                             std::string s = std::get<0>(i.param);
                             return s.substr(0, s.find('.')) + "_" + mpcodes::name(std::get<1>(i.param));
                         });

// The IFMA private operation against the portable one on random inputs
// below n (and 0, 1, n - 1), for every key size and the key with q > p;
// each result also gives the input back with e.
TEST(RsaIfma, PrivateBlockAgreesWithPortableOnRandomInputs) {
    if (!zelmp::ifmaAvailable()) GTEST_SKIP() << "CPU or OS without AVX-512 IFMA";
    std::mt19937 rng(109);
    for (const char* file : {"rsa1024.txt", "rsa2048.txt", "rsa2048_qgtp.txt", "rsa3072.txt", "rsa4096.txt"}) {
        SCOPED_TRACE(file);
        Key key(file);
        std::vector<Bytes> inputs = {Bytes(key.k, 0), Bytes(key.k, 0), key.n};
        inputs[1].back() = 1;
        inputs[2].back() -= 1;  // n is odd
        for (int i = 0; i < 12; ++i) {
            Bytes x(key.k);
            for (u8& b : x) b = (u8)rng();
            x[0] = (u8)(x[0] % key.n[0]);  // below n
            inputs.push_back(x);
        }
        for (const Bytes& x : inputs) {
            Bytes ours(key.k), portable(key.k), back(key.k);
            u32 len = 0;
            zelmp::limitCode(zelmp::Code::Ifma);
            ASSERT_EQ(RSAPrivateBlock(ours.data(), &len, x.data(), (u32)x.size(), key.priv.get()), 0u);
            ASSERT_EQ(RSAPublicBlock(back.data(), &len, ours.data(), (u32)ours.size(), key.pub.get()), 0u);
            zelmp::limitCode(zelmp::Code::Portable);
            ASSERT_EQ(RSAPrivateBlock(portable.data(), &len, x.data(), (u32)x.size(), key.priv.get()), 0u);
            zelmp::limitCode(zelmp::Code::Ifma);
            EXPECT_EQ(ours, portable);
            EXPECT_EQ(back, x);
        }
    }
}

TEST(RsaKeyFile, SwappedKeyReallyHasQAboveP) {
    Bytes p = hex(cv::field("rsa2048_qgtp.txt", "p"));
    Bytes q = hex(cv::field("rsa2048_qgtp.txt", "q"));
    ASSERT_EQ(p.size(), q.size());
    EXPECT_LT(p, q);
}

// ---- Blocks with faulty padding (2048-bit key, blocks raw-signed by openssl) ----

struct BlockCase {
    const char* name;
    u32 decryptRc;      // RSAPublicDecrypt
    int dataLength;     // expected outLength, -1 when not set
    bool strictPasses;  // against the SHA-256 DigestInfo of the file
};

TEST(RsaBlocks, PaddingErrorsAndStrictCheck) {
    Key key("rsa2048.txt");
    Bytes digest = hex(cv::field("rsa_blocks.txt", "sha256digest"));
    ZelByteArray info;
    ASSERT_TRUE(RSABuildDigestInfo(info, RSA_DIGEST_SHA256, digest.data(), (u32)digest.size()));
    const BlockCase cases[] = {
        {"type2", RSA_ERROR_BLOCK_TYPE, -1, false},
        {"noend", RSA_ERROR_BLOCK_END, -1, false},
        {"noend_last", RSA_ERROR_BLOCK_END, -1, false},
        {"seven_ff", RSA_ERROR_BLOCK_PADDING, 256 - 10, false},
        {"eight_ff", 0, 256 - 11, false},
        {"trailing", 0, 51 + 4, false},      // loose decryption returns the garbage too
        {"short_digest", 0, 51 - 4, false},  // the DigestInfo lengths no longer match
        {"exact", 0, 51, true},
    };
    auto blocks = cv::records("rsa_blocks.txt", "block");
    ASSERT_EQ(blocks.size(), sizeof cases / sizeof cases[0]);
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string>* rec = nullptr;
        for (const auto& b : blocks)
            if (b[0] == c.name) rec = &b;
        ASSERT_NE(rec, nullptr);
        Bytes block = hex((*rec)[1]);
        Bytes sig = hex((*rec)[2]);

        Bytes raw(key.k);
        u32 len = 0;
        ASSERT_EQ(RSAPublicBlock(raw.data(), &len, sig.data(), (u32)sig.size(), key.pub.get()), 0u);
        EXPECT_EQ(raw, block);

        Bytes out(key.k, 0xEE);
        u32 outLen = 0xFFFF;
        u32 rc = RSAPublicDecrypt(out.data(), &outLen, sig.data(), (u32)sig.size(), key.pub.get());
        EXPECT_EQ(rc, c.decryptRc);
        if (c.dataLength >= 0) {
            EXPECT_EQ(outLen, (u32)c.dataLength);
        }
        if (rc == 0) {
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + outLen, block.end() - outLen));
        } else {
            EXPECT_EQ(out, Bytes(key.k, 0xEE)) << "out written on failure";
        }
        u32 strict = RSAVerifyDigestInfo(sig.data(), (u32)sig.size(), info.getData(), info.getLength(), key.pub.get());
        EXPECT_EQ(strict == 0, c.strictPasses) << std::hex << strict;
    }
}

// Signatures made by openssl over a digest (it builds the DigestInfo).
TEST(RsaBlocks, DigestInfoOfEveryAlgorithmMatchesOpenssl) {
    Key key("rsa2048.txt");
    const struct {
        const char* name;
        RSADigestAlgorithm alg;
    } algs[] = {{"sha1", RSA_DIGEST_SHA1},
                {"sha224", RSA_DIGEST_SHA224},
                {"sha256", RSA_DIGEST_SHA256},
                {"sha384", RSA_DIGEST_SHA384},
                {"sha512", RSA_DIGEST_SHA512}};
    auto digests = cv::records("rsa_blocks.txt", "digest");
    auto recovered = cv::records("rsa_blocks.txt", "recovered");
    ASSERT_EQ(digests.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(algs[i].name);
        ASSERT_EQ(digests[i][0], algs[i].name);
        Bytes dg = hex(digests[i][1]);
        Bytes sig = hex(digests[i][2]);
        EXPECT_EQ(RSAVerifyDigest(sig.data(), (u32)sig.size(), algs[i].alg, dg.data(), (u32)dg.size(), key.pub.get()),
                  0u);
        ZelByteArray info;
        ASSERT_TRUE(RSABuildDigestInfo(info, algs[i].alg, dg.data(), (u32)dg.size()));
        EXPECT_EQ(Bytes(info.getData(), info.getData() + info.getLength()), hex(recovered[i][1]));

        Bytes wrong = dg;
        wrong[0] ^= 0x80;
        EXPECT_EQ(RSAVerifyDigest(sig.data(), (u32)sig.size(), algs[i].alg, wrong.data(), (u32)wrong.size(),
                                  key.pub.get()),
                  RSA_ERROR_SIGNATURE);
        // A digest of another length than the algorithm's never verifies.
        EXPECT_EQ(RSAVerifyDigest(sig.data(), (u32)sig.size(), algs[i].alg, dg.data(), (u32)dg.size() - 1,
                                  key.pub.get()),
                  RSA_ERROR_LEN);
    }
}

// ---- Key records that do not describe a usable key ----

TEST(RsaRecords, MalformedRecordsAreRefused) {
    Key key("rsa1024.txt");
    Bytes x(key.k, 0);
    x.back() = 2;
    Bytes out(RSA_MAX_MODULUS_LEN + 8, 0xEE);
    const Bytes untouched = out;
    u32 len = 0;

    // k above 512 bytes.
    RSAPublicKeyRecord pub = *key.pub;
    RSAPrivateKeyRecord priv = *key.priv;
    pub.bits = priv.bits = 4097;
    EXPECT_EQ(RSAPublicBlock(out.data(), &len, x.data(), (u32)x.size(), &pub), RSA_ERROR_LEN);
    EXPECT_EQ(RSAPublicDecrypt(out.data(), &len, x.data(), (u32)x.size(), &pub), RSA_ERROR_LEN);
    EXPECT_EQ(RSAPrivateBlock(out.data(), &len, x.data(), (u32)x.size(), &priv), RSA_ERROR_LEN);
    EXPECT_EQ(RSAPrivateEncrypt(out.data(), &len, x.data(), 5, &priv), RSA_ERROR_LEN);

    // bits smaller than the modulus stored: the result would not fit k bytes.
    pub.bits = priv.bits = 1000;
    EXPECT_EQ(RSAPublicBlock(out.data(), &len, x.data(), (u32)x.size(), &pub), RSA_ERROR_LEN);
    EXPECT_EQ(RSAPrivateBlock(out.data(), &len, x.data(), (u32)x.size(), &priv), RSA_ERROR_LEN);

    // A zero modulus.
    pub = *key.pub;
    std::memset(pub.modulus, 0, sizeof pub.modulus);
    EXPECT_EQ(RSAPublicBlock(out.data(), &len, x.data(), (u32)x.size(), &pub), RSA_ERROR_PUBLIC_DATA);
    EXPECT_EQ(RSAPublicDecrypt(out.data(), &len, x.data(), (u32)x.size(), &pub), RSA_ERROR_PUBLIC_DATA);
    pub.bits = 0;
    EXPECT_EQ(RSAPublicDecrypt(out.data(), &len, x.data(), 0, &pub), RSA_ERROR_PUBLIC_DATA);

    // Primes that are zero, or that do not multiply to n.
    priv = *key.priv;
    std::memset(priv.prime[1], 0, sizeof priv.prime[1]);
    EXPECT_EQ(RSAPrivateBlock(out.data(), &len, x.data(), (u32)x.size(), &priv), RSA_ERROR_PRIVATE_DATA);
    priv = *key.priv;
    std::memset(priv.prime[1] + RSA_MAX_PRIME_LEN - key.k, 0xFF, key.k);  // q as wide as n
    EXPECT_EQ(RSAPrivateBlock(out.data(), &len, x.data(), (u32)x.size(), &priv), RSA_ERROR_PRIVATE_DATA);
    EXPECT_EQ(out, untouched);
}

// A CRT value that is wrong (a fault in memory or in the computation) gives a
// value that is not a signature and would reveal a prime (Boneh, DeMillo,
// Lipton): the blinded operation checks with e and releases nothing. Without
// e it cannot blind or check and refuses.
TEST(RsaRecords, BlindedOperationReleasesNoFaultyResult) {
    Key key("rsa2048.txt");
    Bytes data(51, 0x3C);
    Bytes out(key.k, 0xEE);
    const Bytes untouched = out;
    u32 len = 0;
    struct Fault {
        const char* name;
        u8* byte;
    };
    RSAPrivateKeyRecord priv = *key.priv;
    const Fault faults[] = {
        {"dP", &priv.primeExponent[0][RSA_MAX_PRIME_LEN - 1]},
        {"dQ", &priv.primeExponent[1][RSA_MAX_PRIME_LEN - 7]},
        {"qInv", &priv.coefficient[RSA_MAX_PRIME_LEN - 2]},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        priv = *key.priv;
        *f.byte ^= 0x01;
        EXPECT_EQ(RSAPrivateEncryptBlinded(out.data(), &len, data.data(), (u32)data.size(), &priv), RSA_ERROR_FAULT);
        EXPECT_EQ(out, untouched);
        // The unchecked operation does release it.
        EXPECT_EQ(RSAPrivateEncrypt(out.data(), &len, data.data(), (u32)data.size(), &priv), 0u);
        out = untouched;
    }
    priv = *key.priv;
    std::memset(priv.publicExponent, 0, sizeof priv.publicExponent);
    EXPECT_EQ(RSAPrivateEncryptBlinded(out.data(), &len, data.data(), (u32)data.size(), &priv),
              RSA_ERROR_PRIVATE_DATA);
    EXPECT_EQ(out, untouched);
}

// ---- Modular exponentiation for moduli of every size, odd and even ----

class RsaModExp : public ::testing::TestWithParam<zelmp::Code> {
protected:
    void SetUp() override { mpcodes::select(GetParam()); }
    void TearDown() override { mpcodes::automatic(); }
};

TEST_P(RsaModExp, RawPublicBlockEqualsPythonPow) {
    auto cases = cv::records("modexp.txt", "modexp");
    ASSERT_GT(cases.size(), 100u);
    std::unique_ptr<RSAPublicKeyRecord> key(new RSAPublicKeyRecord());
    for (const auto& c : cases) {
        key->bits = (u16)std::stoi(c[0]);
        cv::place(key->modulus, RSA_MAX_MODULUS_LEN, c[1]);
        cv::place(key->exponent, RSA_MAX_MODULUS_LEN, c[2]);
        u32 k = (key->bits + 7) / 8;
        Bytes x = hex(c[3]);
        Bytes expected(k, 0);
        Bytes r = hex(c[4]);
        while (r.size() > k) r.erase(r.begin());
        std::copy(r.begin(), r.end(), expected.end() - r.size());
        Bytes out(k);
        u32 len = 0;
        ASSERT_EQ(RSAPublicBlock(out.data(), &len, x.data(), (u32)x.size(), key.get()), 0u) << c[1];
        EXPECT_EQ(out, expected) << "bits " << c[0] << " m " << c[1] << " e " << c[2];
    }
}

INSTANTIATE_TEST_SUITE_P(Arithmetic, RsaModExp, mpcodes::all(),
                         [](const ::testing::TestParamInfo<zelmp::Code>& i) { return mpcodes::name(i.param); });

}  // namespace
