// The verifier's one RSA key loader and one time parser, on hand-built
// values: what loads (a 4096-bit modulus with its sign octet among them) and
// what is refused.
#include <gtest/gtest.h>

#include <string>

#include "pki/Asn1Time.h"
#include "pki/RsaSignature.h"

namespace {

// Writes one DER element with a one-octet tag. The length is in short form below 128 and otherwise
// in long form: 0x80 ORed with the count of big-endian length octets, then those octets. For 513
// content octets, n is 0x201, so the header is tag, 0x82, 0x02, 0x01.
std::string tlv(unsigned char tag, const std::string& content) {
    std::string out(1, static_cast<char>(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        std::string len;
        while (n) {
            len.insert(len.begin(), static_cast<char>(n & 0xFF));
            n >>= 8;
        }
        out += static_cast<char>(0x80 | len.size());
        out += len;
    }
    return out + content;
}

// The two algorithm OIDs differ only in their last octet; the PSS one is the algorithm the refusal
// text below names.
const std::string kRsaEncryption = tlv(0x06, std::string("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9));
const std::string kRsaPss = tlv(0x06, std::string("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 9));
// An empty NULL, appended after the OID to form the usual parameters of `rsa`.
const std::string kNull = std::string("\x05\x00", 2);

// A modulus of `bytes` significant octets: top bit set, odd.
std::string modulus(size_t bytes) {
    // The front octet 0xC3 sets the top bit and is what the loader must place first in its
    // right-aligned buffer; the back octet 0x01 makes the value odd. Because the top bit is set,
    // the INTEGER needs a leading zero octet to stay positive.
    std::string m(bytes, '\x5a');
    m.front() = '\xc3';
    m.back() = '\x01';
    return m;
}

// Builds SEQUENCE { SEQUENCE { algorithm }, BIT STRING { unused-bits octet, SEQUENCE { integers }
// } }. Here `algorithm` is the raw AlgorithmIdentifier content, and `integers` the already encoded
// INTEGERs.
std::string spki(const std::string& algorithm, const std::string& integers, unsigned char unused = 0) {
    std::string key = tlv(0x30, integers);
    return tlv(0x30, tlv(0x30, algorithm) + tlv(0x03, std::string(1, static_cast<char>(unused)) + key));
}

// Adds no sign octet and no minimal-encoding trim; the caller prepends '\0' where the value must
// be positive.
std::string integer(const std::string& content) { return tlv(0x02, content); }

// Each refusal names its fault; the words are those of the error lines.
TEST(RsaKeyLoader, MagnitudeUpTo4096BitsAndSaneExponent) {
    // 65537 is three content octets.
    const std::string e65537 = integer(std::string("\x01\x00\x01", 3));
    // 512 octets, that is 4096 bits.
    const std::string m4096 = modulus(512);
    const std::string rsa = kRsaEncryption + kNull;
    // The 65-bit exponent is 0x01 followed by eight octets (1 + 64 bits). A 4096-bit exponent
    // fails on length before it is compared with the modulus, so the "not below the modulus"
    // refusal is reached with the one-octet modulus 0x0F.
    struct Case {
        const char* what;
        std::string der;
        const char* refusal;  // null: loads
        unsigned bits;
    } cases[] = {
        {"4096 bits, sign octet: 513 content octets", spki(rsa, integer('\0' + m4096) + e65537), nullptr, 4096},
        {"2048 bits", spki(rsa, integer('\0' + modulus(256)) + e65537), nullptr, 2048},
        {"parameters absent", spki(kRsaEncryption, integer('\0' + modulus(256)) + e65537), nullptr, 2048},
        {"redundant leading zero octets", spki(rsa, integer(std::string(3, '\0') + m4096) + e65537), nullptr, 4096},
        {"exponent 3", spki(rsa, integer('\0' + m4096) + integer("\x03")), nullptr, 4096},
        {"exponent of 64 bits", spki(rsa, integer('\0' + m4096) + integer('\0' + std::string(8, '\xff'))), nullptr,
         4096},
        {"exponent of 65 bits", spki(rsa, integer('\0' + m4096) + integer(std::string("\x01") + std::string(8, '\x01'))),
         "public exponent longer than 64 bits (65 bits)", 0},
        {"4104 bits", spki(rsa, integer('\0' + modulus(513)) + e65537), "modulus of 4104 bits; at most 4096 are supported",
         0},
        {"negative modulus (no sign octet)", spki(rsa, integer(m4096) + e65537), "malformed RSA public key", 0},
        {"even modulus", spki(rsa, integer('\0' + m4096.substr(0, 511) + '\x02') + e65537), "modulus is even", 0},
        {"exponent 1", spki(rsa, integer('\0' + m4096) + integer("\x01")), "public exponent is 1", 0},
        {"even exponent", spki(rsa, integer('\0' + m4096) + integer("\x02")), "public exponent is even", 0},
        {"exponent not below the modulus", spki(rsa, integer('\0' + m4096) + integer('\0' + m4096)),
         "public exponent longer than 64 bits", 0},
        {"exponent equal to a small modulus", spki(rsa, integer("\x0f") + integer("\x0f")),
         "public exponent is not below the modulus", 0},
        {"empty exponent", spki(rsa, integer('\0' + m4096) + integer("")), "malformed RSA public key", 0},
        {"RSASSA-PSS key", spki(kRsaPss, integer('\0' + m4096) + e65537),
         "public key algorithm 1.2.840.113549.1.1.10 is not supported (RSA only)", 0},
        {"parameters not NULL", spki(kRsaEncryption + kRsaEncryption, integer('\0' + m4096) + e65537),
         "malformed RSA public key (parameters other than NULL)", 0},
        {"unused bits 1", spki(rsa, integer('\0' + m4096) + e65537, 1), "malformed RSA public key", 0},
        {"three integers", spki(rsa, integer('\0' + m4096) + e65537 + e65537), "malformed RSA public key", 0},
        {"not a SEQUENCE inside", tlv(0x30, tlv(0x30, rsa) + tlv(0x03, std::string("\0\x05\x00", 3))),
         "malformed RSA public key", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wraps the hand-built DER as the SubjectPublicKeyInfo the loader receives.
        CSubjectPublicKeyInfo info{CASN1Object(reinterpret_cast<const u8*>(c.der.data()), static_cast<u32>(c.der.size()))};
        RSAPublicKeyRecord key{};
        const RsaKeyLoad loaded = loadRsaPublicKey(info, key);
        // The load result is true only on success, and the refusal text is streamed so a mismatch
        // shows why.
        ASSERT_EQ(static_cast<bool>(loaded), c.refusal == nullptr) << loaded.refusal();
        if (c.refusal) {
            // A substring match, so the loader may add detail around the expected words.
            EXPECT_NE(loaded.refusal().find(c.refusal), std::string::npos) << loaded.refusal();
            continue;
        }
        EXPECT_EQ(key.bits, c.bits);
        // Right-aligned magnitude, leading bytes zero.
        const u32 k = c.bits / 8;
        EXPECT_EQ(key.modulus[RSA_MAX_MODULUS_LEN - k], 0xC3);
        for (u32 i = 0; i < RSA_MAX_MODULUS_LEN - k; ++i) ASSERT_EQ(key.modulus[i], 0) << i;
        // Every exponent that loads here (65537, 3, 2^64 − 1) is odd, so its last octet has its
        // low bit set.
        EXPECT_EQ(key.exponent[RSA_MAX_MODULUS_LEN - 1] & 1, 1);
    }
}

// One parser for every time: UTCTime and GeneralizedTime, fractions kept.
TEST(Asn1TimeInstant, FractionsAndForms) {
    // Tag 0x18 is GeneralizedTime and 0x17 is UTCTime. A fraction after '.' or ',' becomes nanos
    // (".5" gives 500000000, ",25" gives 250000000). An empty fraction, a fraction in UTCTime, an
    // offset instead of Z, a missing Z and missing seconds are refused.
    struct Case {
        u8 tag;
        const char* text;
        bool ok;
        long long seconds;
        u32 nanos;
    } cases[] = {
        {0x18, "20240115103000Z", true, 1705314600LL, 0},
        {0x18, "20240115103000.5Z", true, 1705314600LL, 500000000},
        {0x18, "20240115103000.123456789Z", true, 1705314600LL, 123456789},
        {0x18, "20240115103000,25Z", true, 1705314600LL, 250000000},
        {0x17, "240115103000Z", true, 1705314600LL, 0},
        {0x18, "20240115103000.Z", false, 0, 0},
        {0x17, "240115103000.5Z", false, 0, 0},
        {0x18, "20240115103000+0100", false, 0, 0},
        {0x18, "20240115103000", false, 0, 0},
        {0x18, "202401151030Z", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The same object type carries both forms; only the tag is changed.
        CASN1UTCTime t(c.text);
        t.setTag(c.tag);
        Asn1Instant at;
        ASSERT_EQ(parseAsn1Time(t, at), c.ok);
        // Preset to 7 so that a successful parse is seen to overwrite it; the time_t overload
        // keeps only whole seconds.
        time_t whole = 7;
        EXPECT_EQ(parseAsn1Time(t, whole), c.ok);
        if (c.ok) {
            EXPECT_EQ(at.seconds, c.seconds);
            EXPECT_EQ(at.nanos, c.nanos);
            EXPECT_EQ(static_cast<long long>(whole), c.seconds);
        }
    }
    // Both texts fall in the same second, so the ordering must come from the nanos alone.
    Asn1Instant a, b;
    ASSERT_TRUE(parseTimeText("20240115103000.5Z", 17, true, a));
    ASSERT_TRUE(parseTimeText("20240115103000.6Z", 17, true, b));
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(a <= a);
    EXPECT_FALSE(b <= a);
}

}  // namespace
