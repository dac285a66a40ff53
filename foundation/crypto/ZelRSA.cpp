#include "foundation/crypto/ZelRSA.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <sys/types.h>

#include "foundation/ZelSecret.h"
#include "foundation/crypto/ZelMpArith.h"

using zelmp::limb;

namespace {

const int MOD_LIMBS = zelmp::MAX_LIMBS;       // 4096 bits
const int PRIME_LIMBS = zelmp::MAX_LIMBS / 2;  // 2048 bits

// Wipes fixed-size arrays of key material before their frame is left.
template <typename... Arrays>
void wipe(Arrays&... arrays) {
    (zelWipe(arrays, sizeof arrays), ...);
}

// Modulus length in bytes, or 0 when bits gives more than the record holds.
u32 modulusLength(u16 bits) {
    u32 k = ((u32)bits + 7) / 8;
    return k <= RSA_MAX_MODULUS_LEN ? k : 0;
}

// Reads the modulus field; false when the value is wider than k bytes
// (a record whose bits do not match its modulus).
bool readModulus(limb* n, const u8* field, u32 k) {
    for (u32 i = 0; i < RSA_MAX_MODULUS_LEN - k; ++i)
        if (field[i] != 0) return false;
    return zelmp::fromBytes(n, MOD_LIMBS, field, RSA_MAX_MODULUS_LEN);
}

// The input as a number below n; false otherwise (leading zero bytes of
// any length are accepted, like any other representation of the number).
bool readInput(limb* x, const u8* in, u32 inLength, const limb* n) {
    if (inLength > 0 && in == nullptr) return false;
    if (inLength == 0) {
        for (int i = 0; i < MOD_LIMBS; ++i) x[i] = 0;
    } else if (!zelmp::fromBytes(x, MOD_LIMBS, in, inLength)) {
        return false;
    }
    return zelmp::compare(x, n, MOD_LIMBS) < 0;
}

// m (MOD_LIMBS + 1 limbs) = mq + q ((mp - mq) qInv mod p): the CRT
// recombination (RFC 8017 §5.1.2 step 2b) of mp < p and mq < q.
void crtCombine(limb* m, const limb* mp, const limb* mq, const limb* p, int pl, const limb* q, int ql,
                const limb* qInv) {
    // h = (mp - mq) qInv mod p. mq is reduced mod p first: with q > p it
    // can exceed p, and mp + p - mq would then go negative.
    limb mqp[PRIME_LIMBS], qInvP[PRIME_LIMBS], diff[PRIME_LIMBS];
    zelmp::modReduce(mqp, mq, ql, p, pl);
    zelmp::modReduce(qInvP, qInv, PRIME_LIMBS, p, pl);
    limb borrow = 0;
    for (int i = 0; i < pl; ++i) {
        zelmp::dlimb d = (zelmp::dlimb)mp[i] - mqp[i] - borrow;
        diff[i] = (limb)d;
        borrow = (limb)(d >> 64) & 1;
    }
    if (borrow) {
        limb c = 0;
        for (int i = 0; i < pl; ++i) {
            zelmp::dlimb s = (zelmp::dlimb)diff[i] + p[i] + c;
            diff[i] = (limb)s;
            c = (limb)(s >> 64);
        }
    }
    limb prod[2 * PRIME_LIMBS];
    limb h[PRIME_LIMBS];
    zelmp::multiply(prod, diff, pl, qInvP, pl);
    zelmp::modReduce(h, prod, 2 * pl, p, pl);

    for (int i = 0; i <= MOD_LIMBS; ++i) m[i] = 0;
    zelmp::multiply(m, h, pl, q, ql);
    limb c = 0;
    for (int i = 0; i <= MOD_LIMBS; ++i) {
        zelmp::dlimb s = (zelmp::dlimb)m[i] + (i < ql ? mq[i] : 0) + c;
        m[i] = (limb)s;
        c = (limb)(s >> 64);
    }
    wipe(mqp, qInvP, diff, prod, h);
}

// Block type 1 (RFC 8017 §9.2 steps 4-5): 00 01 FF..FF 00 || data in k
// bytes; the caller has checked that inLength + 11 <= k.
void padBlockType1(u8* block, u32 k, const u8* in, u32 inLength) {
    block[0] = 0x00;
    block[1] = 0x01;
    std::memset(block + 2, 0xFF, k - inLength - 3);
    block[k - inLength - 1] = 0x00;
    if (inLength > 0) std::memcpy(block + k - inLength, in, inLength);
}

}  // namespace

u32 RSAPublicBlock(u8* out, u32* outLength, const u8* in, u32 inLength,
                   const RSAPublicKeyRecord* key) {
    const u32 k = modulusLength(key->bits);
    if (k == 0 && key->bits != 0) return RSA_ERROR_LEN;
    limb n[MOD_LIMBS];
    limb e[MOD_LIMBS];
    limb x[MOD_LIMBS];
    if (!readModulus(n, key->modulus, k)) return RSA_ERROR_LEN;
    if (zelmp::significantLimbs(n, MOD_LIMBS) == 0) return RSA_ERROR_PUBLIC_DATA;
    if (!readInput(x, in, inLength, n)) return RSA_ERROR_PUBLIC_DATA;
    zelmp::fromBytes(e, MOD_LIMBS, key->exponent, RSA_MAX_MODULUS_LEN);

    limb y[MOD_LIMBS];
    zelmp::modExp(y, x, e, MOD_LIMBS, n, MOD_LIMBS);
    zelmp::toBytes(out, k, y, MOD_LIMBS);  // y < n fits in k bytes
    *outLength = k;
    return 0;
}

u32 RSAPrivateBlock(u8* out, u32* outLength, const u8* in, u32 inLength,
                    const RSAPrivateKeyRecord* key) {
    const u32 k = modulusLength(key->bits);
    if (k == 0 && key->bits != 0) return RSA_ERROR_LEN;
    limb n[MOD_LIMBS];
    limb x[MOD_LIMBS];
    if (!readModulus(n, key->modulus, k)) return RSA_ERROR_LEN;
    if (zelmp::significantLimbs(n, MOD_LIMBS) == 0) return RSA_ERROR_PRIVATE_DATA;
    if (!readInput(x, in, inLength, n)) return RSA_ERROR_PRIVATE_DATA;

    limb p[PRIME_LIMBS], q[PRIME_LIMBS], dp[PRIME_LIMBS], dq[PRIME_LIMBS], qInv[PRIME_LIMBS];
    zelmp::fromBytes(p, PRIME_LIMBS, key->prime[0], RSA_MAX_PRIME_LEN);
    zelmp::fromBytes(q, PRIME_LIMBS, key->prime[1], RSA_MAX_PRIME_LEN);
    zelmp::fromBytes(dp, PRIME_LIMBS, key->primeExponent[0], RSA_MAX_PRIME_LEN);
    zelmp::fromBytes(dq, PRIME_LIMBS, key->primeExponent[1], RSA_MAX_PRIME_LEN);
    zelmp::fromBytes(qInv, PRIME_LIMBS, key->coefficient, RSA_MAX_PRIME_LEN);
    const int pl = zelmp::significantLimbs(p, PRIME_LIMBS);
    const int ql = zelmp::significantLimbs(q, PRIME_LIMBS);
    if (pl == 0 || ql == 0) return RSA_ERROR_PRIVATE_DATA;

    // mp = (x mod p)^dP mod p, mq = (x mod q)^dQ mod q, side by side.
    const int hl = pl > ql ? pl : ql;
    limb mp[PRIME_LIMBS] = {}, mq[PRIME_LIMBS] = {};
    zelmp::modReduce(mp, x, MOD_LIMBS, p, pl);
    zelmp::modReduce(mq, x, MOD_LIMBS, q, ql);
    zelmp::modExpPair(mp, mp, dp, p, mq, mq, dq, q, hl, PRIME_LIMBS);

    limb m[MOD_LIMBS + 1];
    crtCombine(m, mp, mq, p, pl, q, ql, qInv);
    // With p q = n the result is below n; anything else means the primes do
    // not belong to the modulus, and the value would not be a signature.
    const bool inRange = m[MOD_LIMBS] == 0 && zelmp::compare(m, n, MOD_LIMBS) < 0;
    if (inRange) {
        zelmp::toBytes(out, k, m, MOD_LIMBS);
        *outLength = k;
    }
    // The copies of the key and the half results must not stay on the stack.
    wipe(p, q, dp, dq, qInv, mp, mq, m);
    return inRange ? 0 : RSA_ERROR_PRIVATE_DATA;
}

u32 RSAPublicDecrypt(u8* out, u32* outLength, const u8* in, u32 inLength,
                     const RSAPublicKeyRecord* key) {
    const u32 k = modulusLength(key->bits);
    if (k == 0 && key->bits != 0) return RSA_ERROR_LEN;
    if (inLength > k) return RSA_ERROR_LEN;
    u8 block[RSA_MAX_MODULUS_LEN];
    u32 blockLength = 0;
    u32 rc = RSAPublicBlock(block, &blockLength, in, inLength, key);
    if (rc != 0) return rc;
    if (blockLength != k || k < 2) return RSA_ERROR_LEN;
    if (block[0] != 0x00 || block[1] != 0x01) return RSA_ERROR_BLOCK_TYPE;
    u32 i = 2;
    while (i < k - 1 && block[i] == 0xFF) ++i;
    if (block[i] != 0x00) return RSA_ERROR_BLOCK_END;
    *outLength = k - (i + 1);
    if (*outLength + 11 > k) return RSA_ERROR_BLOCK_PADDING;
    std::memcpy(out, block + i + 1, *outLength);
    return 0;
}

u32 RSAPrivateEncrypt(u8* out, u32* outLength, const u8* in, u32 inLength,
                      const RSAPrivateKeyRecord* key) {
    const u32 k = modulusLength(key->bits);
    if (k == 0 && key->bits != 0) return RSA_ERROR_LEN;
    if ((uint64_t)inLength + 11 > k) return RSA_ERROR_LEN;
    u8 block[RSA_MAX_MODULUS_LEN];
    padBlockType1(block, k, in, inLength);
    return RSAPrivateBlock(out, outLength, block, k, key);
}

namespace {

// k random bytes from the kernel (getrandom, blocking only until the pool
// is first initialised); false when it cannot give them.
bool randomBytes(u8* out, u32 k) {
    u32 done = 0;
    while (done < k) {
        ssize_t got = getrandom(out + done, k - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<u32>(got);
    }
    return true;
}

// r = a b mod n (all MOD_LIMBS limbs).
void mulMod(limb* r, const limb* a, const limb* b, const limb* n) {
    limb prod[2 * MOD_LIMBS];
    zelmp::multiply(prod, a, MOD_LIMBS, b, MOD_LIMBS);
    zelmp::modReduce(r, prod, 2 * MOD_LIMBS, n, MOD_LIMBS);
    zelWipe(prod, sizeof prod);
}

// p - 2 for an odd prime p of pl limbs (the Fermat inverse exponent).
void minusTwo(limb* r, const limb* p, int pl) {
    limb borrow = 2;
    for (int i = 0; i < PRIME_LIMBS; ++i) {
        limb v = i < pl ? p[i] : 0;
        r[i] = v - borrow;
        borrow = v < borrow ? 1 : 0;
    }
}

// The blinding pair (RFC 8017 §5.1.2 note, after Kocher): a random r with
// gcd(r, n) = 1, re = r^e mod n and rInv = r^-1 mod n. The inverse is taken
// by Fermat modulo each prime and recombined, so no further arithmetic is
// needed. False when no random bytes are to be had.
bool blindingPair(limb* re, limb* rInv, const limb* n, u32 k, const limb* e, const RSAPrivateKeyRecord* key) {
    limb p[PRIME_LIMBS], q[PRIME_LIMBS], qInv[PRIME_LIMBS];
    zelmp::fromBytes(p, PRIME_LIMBS, key->prime[0], RSA_MAX_PRIME_LEN);
    zelmp::fromBytes(q, PRIME_LIMBS, key->prime[1], RSA_MAX_PRIME_LEN);
    zelmp::fromBytes(qInv, PRIME_LIMBS, key->coefficient, RSA_MAX_PRIME_LEN);
    const int pl = zelmp::significantLimbs(p, PRIME_LIMBS);
    const int ql = zelmp::significantLimbs(q, PRIME_LIMBS);
    bool ok = pl > 0 && ql > 0;
    limb r[MOD_LIMBS], raw[MOD_LIMBS], rp[PRIME_LIMBS] = {}, rq[PRIME_LIMBS] = {}, ex[PRIME_LIMBS], exq[PRIME_LIMBS];
    limb inv[MOD_LIMBS + 1];
    u8 bytes[RSA_MAX_MODULUS_LEN];
    bool found = false;
    // A draw that shares a factor with n (or is 0 or 1) is drawn again; with
    // real primes that happens with negligible probability, so a few tries
    // suffice and a key whose primes are not primes cannot loop for ever.
    for (int attempt = 0; ok && !found && attempt < 16; ++attempt) {
        if (!randomBytes(bytes, k)) {
            ok = false;
            break;
        }
        zelmp::fromBytes(raw, MOD_LIMBS, bytes, k);
        zelmp::modReduce(r, raw, MOD_LIMBS, n, MOD_LIMBS);
        zelmp::modReduce(rp, r, MOD_LIMBS, p, pl);
        zelmp::modReduce(rq, r, MOD_LIMBS, q, ql);
        found = zelmp::significantLimbs(rp, pl) > 0 && zelmp::significantLimbs(rq, ql) > 0 &&
                (zelmp::significantLimbs(r, MOD_LIMBS) > 1 || r[0] > 1);
    }
    if (ok && found) {
        minusTwo(ex, p, pl);
        minusTwo(exq, q, ql);
        zelmp::modExpPair(rp, rp, ex, p, rq, rq, exq, q, pl > ql ? pl : ql, PRIME_LIMBS);
        crtCombine(inv, rp, rq, p, pl, q, ql, qInv);
        zelmp::modReduce(rInv, inv, MOD_LIMBS + 1, n, MOD_LIMBS);
        zelmp::modExp(re, r, e, MOD_LIMBS, n, MOD_LIMBS);
    }
    wipe(p, q, qInv, r, raw, rp, rq, ex, exq, inv, bytes);
    return ok && found;
}

}  // namespace

u32 RSAPrivateEncryptBlinded(u8* out, u32* outLength, const u8* in, u32 inLength,
                             const RSAPrivateKeyRecord* key) {
    const u32 k = modulusLength(key->bits);
    if (k == 0) return RSA_ERROR_LEN;
    if ((uint64_t)inLength + 11 > k) return RSA_ERROR_LEN;
    u8 block[RSA_MAX_MODULUS_LEN];
    padBlockType1(block, k, in, inLength);

    limb n[MOD_LIMBS], e[MOD_LIMBS], x[MOD_LIMBS];
    if (!readModulus(n, key->modulus, k)) return RSA_ERROR_LEN;
    if (zelmp::significantLimbs(n, MOD_LIMBS) == 0) return RSA_ERROR_PRIVATE_DATA;
    if (!readInput(x, block, k, n)) return RSA_ERROR_PRIVATE_DATA;
    zelmp::fromBytes(e, MOD_LIMBS, key->publicExponent, RSA_MAX_MODULUS_LEN);
    if (zelmp::significantLimbs(e, MOD_LIMBS) == 0) return RSA_ERROR_PRIVATE_DATA;

    limb re[MOD_LIMBS], rInv[MOD_LIMBS], t[MOD_LIMBS];
    u8 blinded[RSA_MAX_MODULUS_LEN];
    u32 rc = blindingPair(re, rInv, n, k, e, key) ? 0 : RSA_ERROR_RANDOM;
    if (rc == 0) {
        // s = ((x r^e)^d) r^-1 = x^d r r^-1 mod n.
        mulMod(t, x, re, n);
        zelmp::toBytes(blinded, k, t, MOD_LIMBS);
        u32 length = 0;
        rc = RSAPrivateBlock(blinded, &length, blinded, k, key);
    }
    if (rc == 0) {
        zelmp::fromBytes(t, MOD_LIMBS, blinded, k);
        mulMod(t, t, rInv, n);
        // RFC 8017 §5.2.2 in reverse, as a fault check (Boneh, DeMillo,
        // Lipton): a CRT half computed wrongly would release a value from
        // which the primes follow; s^e mod n must give the block back.
        limb check[MOD_LIMBS];
        zelmp::modExp(check, t, e, MOD_LIMBS, n, MOD_LIMBS);
        if (zelmp::compare(check, x, MOD_LIMBS) != 0) rc = RSA_ERROR_FAULT;
    }
    if (rc == 0) {
        zelmp::toBytes(out, k, t, MOD_LIMBS);
        *outLength = k;
    }
    wipe(re, rInv, t, blinded);
    return rc;
}

u32 RSAVerifyDigestInfo(const u8* signature, u32 signatureLength, const u8* digestInfo,
                        u32 digestInfoLength, const RSAPublicKeyRecord* key) {
    const u32 k = modulusLength(key->bits);
    if (k == 0) return RSA_ERROR_LEN;
    if (signatureLength != k) return RSA_ERROR_LEN;
    if ((uint64_t)digestInfoLength + 11 > k) return RSA_ERROR_LEN;
    u8 block[RSA_MAX_MODULUS_LEN];
    u32 blockLength = 0;
    u32 rc = RSAPublicBlock(block, &blockLength, signature, signatureLength, key);
    if (rc != 0) return rc;
    u8 expected[RSA_MAX_MODULUS_LEN];
    expected[0] = 0x00;
    expected[1] = 0x01;
    std::memset(expected + 2, 0xFF, k - digestInfoLength - 3);
    expected[k - digestInfoLength - 1] = 0x00;
    if (digestInfoLength > 0) std::memcpy(expected + k - digestInfoLength, digestInfo, digestInfoLength);
    u8 diff = 0;
    for (u32 i = 0; i < k; ++i) diff |= block[i] ^ expected[i];
    return diff == 0 ? 0 : RSA_ERROR_SIGNATURE;
}

namespace {

struct DigestInfoPrefix {
    u32 digestLength;
    u8 prefixLength;
    u8 prefix[19];
};

// RFC 8017 §9.2, note 1.
const DigestInfoPrefix kPrefixes[] = {
    {20, 15, {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e, 0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14}},
    {28, 19, {0x30, 0x2d, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04, 0x05, 0x00, 0x04, 0x1c}},
    {32, 19, {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20}},
    {48, 19, {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30}},
    {64, 19, {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40}},
};

}  // namespace

bool RSABuildDigestInfo(ZelByteArray& out, RSADigestAlgorithm algorithm, const u8* digest,
                        u32 digestLength) {
    if ((unsigned)algorithm >= sizeof kPrefixes / sizeof kPrefixes[0]) return false;
    const DigestInfoPrefix& p = kPrefixes[algorithm];
    if (digestLength != p.digestLength || digest == nullptr) return false;
    out.clear();
    out.append(p.prefix, p.prefixLength);
    out.append(digest, digestLength);
    return true;
}

u32 RSAVerifyDigest(const u8* signature, u32 signatureLength, RSADigestAlgorithm algorithm,
                    const u8* digest, u32 digestLength, const RSAPublicKeyRecord* key) {
    ZelByteArray info;
    if (!RSABuildDigestInfo(info, algorithm, digest, digestLength)) return RSA_ERROR_LEN;
    return RSAVerifyDigestInfo(signature, signatureLength, info.getData(), info.getLength(), key);
}
