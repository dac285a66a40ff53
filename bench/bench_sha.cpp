// SHA-256 (and SHA-1) throughput over 16 KB blocks: ours against OpenSSL's
// libcrypto on the same data in the same run.
#include "foundation/crypto/SHA1.h"
#include "foundation/crypto/SHA256.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

namespace {

// Each iteration hashes one 16384-byte block, and the bytes-processed count uses this same size.
const size_t kBlock = 16 * 1024;

// Built lazily once and shared by all benchmarks; byte i is the low 8 bits of i*131+7, so 7, 138,
// 13, ...
const std::vector<u8>& block16k() {
    static const std::vector<u8> data = [] {
        std::vector<u8> d(kBlock);
        for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<u8>(i * 131 + 7);
        return d;
    }();
    return data;
}

void oursSha256(benchmark::State& state) {
    const std::vector<u8>& data = block16k();
    u8 out[32];
    for (auto _ : state) {
        sha256(data.data(), static_cast<u32>(data.size()), out);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}

// The context is allocated once, but init, update and final all run per iteration, so both sides
// time a full digest. The SHA-256 and SHA-1 variants differ only in md.
void opensslDigest(benchmark::State& state, const EVP_MD* md) {
    const std::vector<u8>& data = block16k();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLen = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), data.size());
        EVP_DigestFinal_ex(ctx, out, &outLen);
        benchmark::DoNotOptimize(out);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}

void opensslSha256(benchmark::State& state) { opensslDigest(state, EVP_sha256()); }

void oursSha1(benchmark::State& state) {
    const std::vector<u8>& data = block16k();
    for (auto _ : state) {
        // A fresh context is reset, fed and finalised each iteration; H holds the state that
        // result() leaves.
        SHA1Context sha;
        sha.reset();
        sha.input(data.data(), static_cast<u32>(data.size()));
        sha.result();
        benchmark::DoNotOptimize(sha.H);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBlock));
}

void opensslSha1(benchmark::State& state) { opensslDigest(state, EVP_sha1()); }

}  // namespace

// Matching names pair each of ours with OpenSSL's for the ratio lines.
BENCHMARK(oursSha256)->Name("ours/sha256_16k");
BENCHMARK(opensslSha256)->Name("openssl/sha256_16k");
BENCHMARK(oursSha1)->Name("ours/sha1_16k");
BENCHMARK(opensslSha1)->Name("openssl/sha1_16k");
