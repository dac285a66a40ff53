// RSA 2048 PKCS#1 v1.5 block type 1: our CRT private operation and public
// operation against OpenSSL's libcrypto on the same key in the same run.
#include <benchmark/benchmark.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <vector>

#include "foundation/crypto/ZelRSA.h"

namespace {

// Generates a single key, copies it into our record types and makes one signature, checked against
// OpenSSL's. ok is true only if our signing succeeded and OpenSSL produced the same bytes.
struct Fixture {
    EVP_PKEY* pkey = nullptr;
    RSAPublicKeyRecord pub{};
    RSAPrivateKeyRecord priv{};
    std::vector<u8> digestInfo;
    std::vector<u8> signature;
    bool ok = false;

    // Writes the named key parameter big-endian into field, left-padded with zeros to exactly len
    // bytes.
    static void put(EVP_PKEY* k, const char* name, u8* field, size_t len) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(k, name, &bn);
        BN_bn2binpad(bn, field, (int)len);
        BN_free(bn);
    }

    Fixture() {
        // If key generation fails, ok stays false and every benchmark skips.
        pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", (size_t)2048);
        if (!pkey) return;
        pub.bits = priv.bits = 2048;
        put(pkey, OSSL_PKEY_PARAM_RSA_N, pub.modulus, sizeof pub.modulus);
        put(pkey, OSSL_PKEY_PARAM_RSA_E, pub.exponent, sizeof pub.exponent);
        // The private record takes its modulus and public exponent straight from the public
        // record's buffers.
        std::memcpy(priv.modulus, pub.modulus, sizeof pub.modulus);
        std::memcpy(priv.publicExponent, pub.exponent, sizeof pub.exponent);
        put(pkey, OSSL_PKEY_PARAM_RSA_D, priv.exponent, sizeof priv.exponent);
        put(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, priv.prime[0], sizeof priv.prime[0]);
        put(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, priv.prime[1], sizeof priv.prime[1]);
        put(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1, priv.primeExponent[0], sizeof priv.primeExponent[0]);
        put(pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2, priv.primeExponent[1], sizeof priv.primeExponent[1]);
        put(pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, priv.coefficient, sizeof priv.coefficient);
        // A fixed 19-byte prefix, then the 32 bytes below, makes a 51-byte input.
        static const u8 prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                    0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        digestInfo.assign(prefix, prefix + sizeof prefix);
        // The bytes run 1, 8, 15, ... up to 218 for i = 31.
        for (int i = 0; i < 32; ++i) digestInfo.push_back((u8)(i * 7 + 1));
        // 256 bytes is the size of a 2048-bit modulus.
        signature.resize(256);
        u32 len = 0;
        ok = RSAPrivateEncrypt(signature.data(), &len, digestInfo.data(), (u32)digestInfo.size(), &priv) == 0;
        // PKCS#1 v1.5 signing is deterministic: both sides must agree.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
        std::vector<u8> theirs(256);
        size_t tlen = theirs.size();
        // The chain short-circuits, so OpenSSL signs only if ours did; the last test compares all
        // 256 bytes of both buffers.
        ok = ok && EVP_PKEY_sign_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
             EVP_PKEY_sign(ctx, theirs.data(), &tlen, digestInfo.data(), digestInfo.size()) == 1 &&
             theirs == signature;
        EVP_PKEY_CTX_free(ctx);
    }
    ~Fixture() { EVP_PKEY_free(pkey); }
};

// A function-local static is built on first use and shared by all four benchmarks, so key
// generation stays outside the timed loops.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void ours_sign(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("key setup or cross-check failed");
    u8 out[512];
    u32 len = 0;
    for (auto _ : state) {
        u32 rc = RSAPrivateEncrypt(out, &len, f.digestInfo.data(), (u32)f.digestInfo.size(), &f.priv);
        // Passing rc and out to DoNotOptimize keeps the call from being optimised away.
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
    }
    // Counting one item per iteration gives main.cpp an items_per_second rate to compare.
    state.SetItemsProcessed(state.iterations());
}

void openssl_sign(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("key setup or cross-check failed");
    // The context is created and configured once, so only EVP_PKEY_sign is inside the timed loop.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    u8 out[512];
    for (auto _ : state) {
        // len is in/out, so it is reset to the buffer size before every call.
        size_t len = sizeof out;
        int rc = EVP_PKEY_sign(ctx, out, &len, f.digestInfo.data(), f.digestInfo.size());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

void ours_verify(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("key setup or cross-check failed");
    u8 out[512];
    u32 len = 0;
    for (auto _ : state) {
        // This recovers the signed input from the signature with the public key only.
        u32 rc = RSAPublicDecrypt(out, &len, f.signature.data(), (u32)f.signature.size(), &f.pub);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}

void openssl_verify(benchmark::State& state) {
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("key setup or cross-check failed");
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(f.pkey, nullptr);
    // Recover mode returns the recovered data, as RSAPublicDecrypt does, rather than only a yes or
    // no.
    EVP_PKEY_verify_recover_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    u8 out[512];
    for (auto _ : state) {
        size_t len = sizeof out;
        int rc = EVP_PKEY_verify_recover(ctx, out, &len, f.signature.data(), f.signature.size());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(out);
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

// The "ours/<figure>" and "openssl/<figure>" names let main.cpp pair each run with its
// counterpart.
BENCHMARK(ours_sign)->Name("ours/rsa2048_sign");
BENCHMARK(openssl_sign)->Name("openssl/rsa2048_sign");
BENCHMARK(ours_verify)->Name("ours/rsa2048_verify");
BENCHMARK(openssl_verify)->Name("openssl/rsa2048_verify");
