#include "foundation/crypto/PKCS12KDF.h"

#include <cstring>

#include "foundation/ZelSecret.h"
#include "foundation/crypto/ZelDigest.h"

namespace {

const u32 kV = 64;  // the block of SHA-1 and of SHA-256

// Fills a multiple of v bytes with copies of the source (B.2 step 2/3).
void repeatInto(u8* out, u32 outLength, const u8* source, u32 sourceLength) {
    for (u32 i = 0; i < outLength; ++i) out[i] = source[i % sourceLength];
}

}  // namespace

void deriveKeyPKCS12(u8 id, u32 n, const u8* password, u32 passwordLength, const u8* salt, u32 saltLength,
                     u32 iterations, u8* out, bool sha256) {
    const u32 u = sha256 ? 32 : 20;  // the hash's output
    // B.2 steps 1-4: D = v copies of id; I = S || P, each the input repeated
    // to a whole number of v-byte blocks.
    u8 D[kV];
    std::memset(D, id, kV);
    const u32 sLength = kV * ((saltLength + kV - 1) / kV);
    const u32 pLength = kV * ((passwordLength + kV - 1) / kV);
    ZelSecretBytes I(sLength + pLength);
    if (sLength) repeatInto(I.data(), sLength, salt, saltLength);
    if (pLength) repeatInto(I.data() + sLength, pLength, password, passwordLength);

    u8 A[32];  // the first u bytes are used
    u8 B[kV];
    for (u32 done = 0; done < n;) {
        // Step 6a: A = H^c(D || I).
        ZelDigest first(sha256);
        first.update(D, kV);
        first.update(I.data(), static_cast<u32>(I.size()));
        first.finish(A);
        zelWipe(&first, sizeof first);
        for (u32 k = 1; k < iterations; ++k) {
            ZelDigest again(sha256);
            again.update(A, u);
            again.finish(A);
            zelWipe(&again, sizeof again);
        }
        const u32 take = n - done < u ? n - done : u;
        std::memcpy(out + done, A, take);
        done += take;
        if (done >= n) break;
        // Steps 6b/6c: B = A repeated to v bytes; each v-byte block Ij of I
        // becomes (Ij + B + 1) mod 2^(8v), big-endian.
        repeatInto(B, kV, A, u);
        for (size_t j = 0; j < I.size(); j += kV) {
            unsigned carry = 1;
            for (int b = static_cast<int>(kV) - 1; b >= 0; --b) {
                carry += static_cast<unsigned>(I.data()[j + b]) + B[b];
                I.data()[j + b] = static_cast<u8>(carry);
                carry >>= 8;
            }
        }
    }
    zelWipe(A, sizeof A);
    zelWipe(B, sizeof B);
}
