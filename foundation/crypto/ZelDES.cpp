/*
 * Decrypts Triple DES in CBC mode. The key schedule expands each 8-byte DES key into 16 round
 * keys, stored reversed when that stage decrypts. desBlock runs the Feistel rounds, with the
 * S-boxes and the P permutation folded into lookup tables built on first use. DES3CBCDecryptInit
 * builds the three schedules and loads the chaining value. Each DES3CBCUpdate call then passes
 * every ciphertext block through the three stages, XORs in the previous ciphertext block and
 * carries the chain forward, so a context must see the ciphertext in order.
 */
#include "foundation/crypto/ZelDES.h"

#include <cstdint>
#include <cstring>

namespace {

// FIPS 46-3 tables; bit numbers count from 1 at the most significant bit.
const u8 IP[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7,
};

const u8 P[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25,
};

const u8 PC1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4,
};

const u8 PC2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32,
};

const u8 SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const u8 S[8][64] = {
    {14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13},
    {15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12},
    {7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14},
    {2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3},
    {12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13},
    {4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12},
    {13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11},
};

// Output bit j of width outBits is input bit table[j] of width inBits.
uint64_t permute(uint64_t in, const u8* table, int inBits, int outBits) {
    // Bits are taken one at a time and shifted in from the right, so table[0] ends up as the top
    // output bit. With inBits 64, a table entry of 64 selects the least significant input bit and
    // an entry of 1 the most significant.
    uint64_t out = 0;
    for (int j = 0; j < outBits; ++j) {
        out = (out << 1) | ((in >> (inBits - table[j])) & 1);
    }
    return out;
}

// The S-boxes followed by P: SP[i][v] = P(S_i(v) in bits 4i+1..4i+4).
struct Tables {
    u32 sp[8][64];
    u8 fp[64];
    Tables() {
        for (int i = 0; i < 8; ++i) {
            for (int v = 0; v < 64; ++v) {
                // The row is the outer two bits of the 6-bit input and the column the middle four.
                // Example: v = 33 (100001) gives row 3, column 0.
                int row = ((v >> 4) & 2) | (v & 1);
                int col = (v >> 1) & 15;
                // The 4-bit S-box output is placed in bits 4i+1..4i+4 from the top, where box i
                // sits in the input to f. P can then be applied to each box alone, and desBlock
                // XORs the eight results together.
                u32 s = (u32)S[i][row * 16 + col] << (28 - 4 * i);
                sp[i][v] = (u32)permute(s, P, 32, 32);
            }
        }
        // The final permutation is built as the inverse of IP: IP[0] is 58, so fp[57] is 1.
        for (int j = 0; j < 64; ++j) fp[IP[j] - 1] = (u8)(j + 1);
    }
};

const Tables& tables() {
    // The tables are built on first use; a function-local static is initialised once, even with
    // concurrent callers, in C++11 and later.
    static const Tables t;
    return t;
}

inline u32 rotr32(u32 x, int s) {
    // Reducing s mod 32 lets desBlock pass -1 for the last group, which becomes a rotation by 31.
    // The zero check avoids a shift by 32.
    s &= 31;
    return s ? (x >> s) | (x << (32 - s)) : x;
}

// 16 round keys in the order of application, two words per round.
void keySchedule(u32* sk, const u8* key, bool decrypt) {
    uint64_t k = 0;
    // Key bytes are read big-endian; PC1 never selects bits 8, 16, .., 64, so the parity bits drop
    // out here.
    for (int i = 0; i < 8; ++i) k = (k << 8) | key[i];
    uint64_t cd = permute(k, PC1, 64, 56);
    u32 c = (u32)(cd >> 28) & 0x0FFFFFFF;
    u32 d = (u32)cd & 0x0FFFFFFF;
    for (int r = 0; r < 16; ++r) {
        int s = SHIFTS[r];
        // Each half rotates left within 28 bits, carrying over from round to round, by one or two
        // places per round.
        c = ((c << s) | (c >> (28 - s))) & 0x0FFFFFFF;
        d = ((d << s) | (d >> (28 - s))) & 0x0FFFFFFF;
        uint64_t rk = permute(((uint64_t)c << 28) | d, PC2, 56, 48);
        // Decryption uses the same round keys in reverse order, so they are stored from the last
        // slot down and desBlock never needs to know the direction.
        int slot = decrypt ? 15 - r : r;
        // The 48-bit key is split into its top and bottom 24 bits, four 6-bit groups per word, to
        // match the lookups in desBlock.
        sk[2 * slot] = (u32)(rk >> 24) & 0xFFFFFF;
        sk[2 * slot + 1] = (u32)rk & 0xFFFFFF;
    }
}

uint64_t desBlock(uint64_t block, const u32* sk) {
    const Tables& t = tables();
    uint64_t x = permute(block, IP, 64, 64);
    u32 l = (u32)(x >> 32);
    u32 r = (u32)x;
    for (int round = 0; round < 16; ++round) {
        const u32 k0 = sk[2 * round];
        const u32 k1 = sk[2 * round + 1];
        // Example for i = 0: rotating right by 27 is rotating left by 5, which brings R bits 32,
        // 1, 2, 3, 4, 5 into the low six bits (the first E group), while k0 shifted right 18
        // supplies key group 0.
        u32 f = 0;
        // E(R) group i is R bits 4i .. 4i+5 (bit 0 meaning bit 32).
        for (int i = 0; i < 4; ++i)
            f ^= t.sp[i][(rotr32(r, 27 - 4 * i) ^ (k0 >> (18 - 6 * i))) & 63];
        for (int i = 4; i < 8; ++i)
            f ^= t.sp[i][(rotr32(r, 27 - 4 * i) ^ (k1 >> (18 - 6 * (i - 4)))) & 63];
        // Feistel step: the new L is the old R, and the new R is the old L XOR f(R, K).
        u32 nl = r;
        r = l ^ f;
        l = nl;
    }
    // The halves go in swapped, as R then L, undoing the swap of the last round before the final
    // permutation.
    uint64_t pre = ((uint64_t)r << 32) | l;
    return permute(pre, t.fp, 64, 64);
}

}  // namespace

void DES3CBCDecryptInit(DES3CBCContext& ctx, const u8 key[24], const u8 iv[8]) {
    // Stages are stored in the order they are applied: the first decrypts with K3, the second
    // encrypts with K2 and the third decrypts with K1.
    keySchedule(ctx.subkeys[0], key + 16, true);
    keySchedule(ctx.subkeys[1], key + 8, false);
    keySchedule(ctx.subkeys[2], key, true);
    ctx.iv[0] = (u32)iv[0] << 24 | (u32)iv[1] << 16 | (u32)iv[2] << 8 | iv[3];
    ctx.iv[1] = (u32)iv[4] << 24 | (u32)iv[5] << 16 | (u32)iv[6] << 8 | iv[7];
}

u32 DES3CBCUpdate(DES3CBCContext& ctx, u8* out, const u8* in, u32 length) {
    // A partial block is refused before any output is written or the chain moves.
    if (length % 8 != 0) return DES3_ERROR_LEN;
    for (u32 off = 0; off < length; off += 8) {
        uint64_t c = 0;
        // The ciphertext block is held in c before out is written, so in and out may share a
        // buffer and c can become the next chaining value.
        for (int i = 0; i < 8; ++i) c = (c << 8) | in[off + i];
        uint64_t x = c;
        for (int s = 0; s < 3; ++s) x = desBlock(x, ctx.subkeys[s]);
        // The block cipher output is XORed with the previous ciphertext block, which is the IV for
        // the first block.
        x ^= ((uint64_t)ctx.iv[0] << 32) | ctx.iv[1];
        for (int i = 0; i < 8; ++i) out[off + i] = (u8)(x >> (56 - 8 * i));
        ctx.iv[0] = (u32)(c >> 32);
        ctx.iv[1] = (u32)c;
    }
    return 0;
}
