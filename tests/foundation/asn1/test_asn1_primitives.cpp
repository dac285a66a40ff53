// The universal types, one table per class: openssl's encodings (generated
// with asn1parse -genconf) against the classes' encoders and readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "asn1_test_util.h"

using namespace asn1test;

namespace {

// Renders an object as dotted OID text through toString, and checks that the returned buffer ends
// with a NUL that its length counts. The std::string stops at that NUL.
std::string dottedOf(const CASN1Object& o) {
    ZelByteArray text;
    CASN1ObjectIdentifier(o).toString(text);
    EXPECT_GT(text.getLength(), 0u);
    EXPECT_EQ(text.getData()[text.getLength() - 1], 0);  // the NUL is counted
    return reinterpret_cast<const char*>(text.getData());
}

// Each openssl vector is decoded from its DER hex and printed. Only arcs that fit in 32 bits are
// encoded back from the dotted text and compared, both as hex and through equals.
TEST(CASN1ObjectIdentifier, OpensslTable) {
    for (const OidVector& v : kOidVectors) {
        SCOPED_TRACE(v.dotted);
        CASN1Object decoded{ZelByteArray(v.derHex)};
        EXPECT_EQ(decoded.getTag(), 0x06);
        // Whatever its arcs, a value read from a file prints as openssl
        // prints it (UUID arcs of X.667 included).
        EXPECT_EQ(dottedOf(decoded), v.dotted);
        if (!v.arcTooLarge) {
            EXPECT_EQ(encodeHex(CASN1ObjectIdentifier(v.dotted)), v.derHex);
            EXPECT_TRUE(CASN1ObjectIdentifier(v.dotted).equals(decoded));
        } else {
            // The library's own texts never hold an arc beyond 32 bits.
            EXPECT_THROW(CASN1ObjectIdentifier{v.dotted}, int);
        }
    }
}

// A dotted text paired with the content octets it should encode to, as hex without the tag and
// length.
struct OidTextCase {
    const char* text;
    const char* content;  // null: refused with ZEL_ERROR_INVALID
};

TEST(CASN1ObjectIdentifier, TextTable) {
    // Empty components are skipped, so "1..2" and ".1.2." both give 0x2A (40 * 1 + 2). A component
    // that does not start with a digit reads as 0, and "7abc" reads its leading digits. Long arcs
    // split into 7-bit groups: 128 = 1 * 128 + 0 gives 81 00, and 16384 = 2^14 gives 81 80 00.
    // These texts are refused: a first arc of 3, a second arc of 40 or more under 0 or 1, a single
    // arc, no arcs, and arcs past 32 bits.
    const OidTextCase cases[] = {
        {"1.2.840.113549", "2A864886F70D"},
        {"1.3.14.3.2.26", "2B0E03021A"},
        {"2.16.840.1.101.3.4.2.1", "608648016503040201"},
        {"1.2.128", "2A8100"},
        {"1.2.256", "2A8200"},
        {"1.2.16384", "2A818000"},
        {"1.2.16512", "2A818100"},
        {"1..2", "2A"},
        {".1.2.", "2A"},
        {"1.2.x", "2A00"},
        {"1.2.7abc", "2A07"},
        {"1.2.-5", "2A00"},
        {"3.300", nullptr},
        {"3.0", nullptr},
        {"1.40", nullptr},
        {"0.40", nullptr},
        {"1", nullptr},
        {"", nullptr},
        {"...", nullptr},
        {"1.2.4294967296", nullptr},
        {"1.2.99999999999999999999999", nullptr},
    };
    for (const OidTextCase& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.content) {
            CASN1ObjectIdentifier oid(c.text);
            EXPECT_EQ(oid.getTag(), 0x06);
            EXPECT_EQ(hexOf(oid.value), c.content);
        } else {
            try {
                CASN1ObjectIdentifier oid(c.text);
                ADD_FAILURE() << "accepted";
            } catch (int code) {
                EXPECT_EQ(code, ZEL_ERROR_INVALID);
            }
        }
    }
    // A null text is refused with an int code, like the other invalid texts.
    EXPECT_THROW(CASN1ObjectIdentifier{static_cast<const char*>(nullptr)}, int);
}

// Raw content octets as hex, and the dotted text toString should produce for them.
struct OidContentCase {
    const char* content;
    const char* dotted;
};

TEST(CASN1ObjectIdentifier, ContentTable) {
    // The first subidentifier holds two arcs, and from 80 upward it reads as arc 2. For example,
    // 8F FF FF FF 7F is 15 * 2^28 + (2^28 - 1) = 2^32 - 1, and 4294967295 - 80 = 4294967215. A
    // trailing group whose high bit is set ends nothing, so it adds no arc.
    const OidContentCase cases[] = {
        {"", ""},
        {"2A864886F70D01010B", "1.2.840.113549.1.1.11"},
        {"550403", "2.5.4.3"},
        {"2A86", "1.2"},              // an unfinished last subidentifier adds nothing
        {"86", ""},
        {"2A8080808080808080808080", "1.2"},
        {"2A80808001", "1.2.1"},      // non-minimal groups read as their value
        {"8FFFFFFF7F", "2.4294967215"},
        {"908080804F", "2.4294967295"},
        {"9080808050", "2.4294967296"},
        {"2A9080808000", "1.2.4294967296"},
        {"2A8180808080808080808000", "1.2.1180591620717411303424"},
        // Around the native 64-bit reading: 2^63 - 1, 2^63, 2^64 - 1, and in
        // the first subidentifier 2^63 + 79 (its arc2 is 2^63 - 1).
        {"2AFFFFFFFFFFFFFFFF7F", "1.2.9223372036854775807"},
        {"2A8180808080808080800001", "1.2.9223372036854775808.1"},
        {"2A81FFFFFFFFFFFFFFFF7F", "1.2.18446744073709551615"},
        {"8180808080808080804F", "2.9223372036854775807"},
        {"8180808080808080805007", "2.9223372036854775808.7"},
        // Leading 0x80 groups (not minimal) add nothing to the value.
        {"2A80808080808080808080808080808081FFFFFFFFFFFFFFFF7F", "1.2.18446744073709551615"},
        // UUID arcs (X.667, 2.25 and 128 bits): 2^128 - 1, and 2^128.
        {"6983FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF7F", "2.25.340282366920938463463374607431768211455"},
        {"6984808080808080808080808080808080808000", "2.25.340282366920938463463374607431768211456"},
        // An unfinished subidentifier after a long one adds nothing.
        {"2A8180808080808080800086", "1.2.9223372036854775808"},
    };
    // The content is set directly on a 0x06 object from the hex text, bypassing the encoder, so
    // malformed or non-minimal octets reach the reader as they are.
    for (const OidContentCase& c : cases) {
        SCOPED_TRACE(c.content);
        CASN1Object o(0x06);
        o.value = ZelByteArray(c.content);
        ZelByteArray text;
        CASN1ObjectIdentifier(o).toString(text);
        // The reported length is the text plus its terminating NUL.
        EXPECT_EQ(text.getLength(), std::strlen(c.dotted) + 1);
        EXPECT_STREQ(reinterpret_cast<const char*>(text.getData()), c.dotted);
    }
}

// Arcs around the longest one written in decimal (1024 bits) and far beyond
// it: an elided arc costs no more than reading its octets, so a megabyte arc
// renders at once where digit-by-digit division would run for days.
TEST(CASN1ObjectIdentifier, LongArcsAreBoundedAndElided) {
    // 2^1024 - 1 (python3: 2**1024 - 1).
    const std::string max1024 =
        "17976931348623159077293051907890247336179769789423065727343008115773267580550096313270847732240753602112"
        "01138798713933576587897688144166224928474306394741243777678934248654852763022196012460941194530829520850"
        "05768838150682342462881473913110540827237163350510684586298239947245938479716304835356329624224137215";
    // Concatenates unit n times, to build long runs of base-128 groups.
    auto repeat = [](const std::string& unit, size_t n) {
        std::string r;
        while (n--) r += unit;
        return r;
    };
    // 0x83 carries 2 bits (binary 11). The 145 groups of 0xFF carry 1015 bits and the final 0x7F
    // carries 7, for 1024 one-bits in all. In pow1024, 0x84 carries binary 100 and 146 zero groups
    // follow, which makes 2^2 * 2^1022 = 2^1024.
    const std::string ones1024 = "83" + repeat("FF", 145) + "7F";  // 2^1024 - 1: 1024 bits
    const std::string pow1024 = "84" + repeat("80", 145) + "00";   // 2^1024: 1025 bits
    // This is the text that stands for any arc of 2^1024 or more, as the cases below show.
    const std::string ellipsis = CASN1ObjectIdentifier::kElidedArc;
    const struct {
        std::string content;
        std::string dotted;
    } cases[] = {
        {"2A" + ones1024, "1.2." + max1024},
        {"2A" + pow1024, "1.2." + ellipsis},
        {"2A" + pow1024 + "03", "1.2." + ellipsis + ".3"},
        // The first subidentifier: 40 * 2 + arc2.
        {pow1024 + "03", "2." + ellipsis + ".3"},
        {ones1024, "2." + max1024.substr(0, max1024.size() - 3) + "135"},  // 2^1024 - 1 - 80
        // Leading zero groups do not count: 2000 of them before 127.
        {"2A" + repeat("80", 2000) + "7F", "1.2.127"},
    };
    // toText and toString must agree. Only the first 40 hex digits are traced, so the message
    // stays short.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        CASN1Object o(0x06);
        o.value = ZelByteArray(c.content.c_str());
        EXPECT_EQ(CASN1ObjectIdentifier(o).toText(), c.dotted);
        ZelByteArray text;
        CASN1ObjectIdentifier(o).toString(text);
        EXPECT_EQ(text.getLength(), c.dotted.size() + 1);
    }

    // A megabyte arc, and a megabyte of the longest arcs written in full.
    CASN1Object huge(0x06);
    // 0x2A, then about a million 0xFF continuation groups, then 0x7F: this is one arc of over
    // seven million bits, and it prints elided.
    std::vector<u8> octets(1u << 20, 0xFF);
    octets.front() = 0x2A;
    octets.back() = 0x7F;
    huge.value = ZelByteArray(octets.data(), static_cast<u32>(octets.size()));
    EXPECT_EQ(CASN1ObjectIdentifier(huge).toText(), "1.2." + ellipsis);

    // Appends the 147-octet encoding of 2^1024 - 1 until the content reaches 1 MiB, so every arc
    // is the longest one still printed in full.
    std::vector<u8> many{0x2A};
    const ZelByteArray arc(ones1024.c_str());
    while (many.size() < (1u << 20)) many.insert(many.end(), arc.getData(), arc.getData() + arc.getLength());
    // Counts whole arcs after the leading 0x2A. The loop appends only whole encodings, so the
    // division is exact.
    const size_t arcs = (many.size() - 1) / arc.getLength();
    CASN1Object full(0x06);
    full.value = ZelByteArray(many.data(), static_cast<u32>(many.size()));
    const std::string text = CASN1ObjectIdentifier(full).toText();
    // "1.2" is three characters, and each arc adds a dot and the 309 digits of 2^1024 - 1.
    EXPECT_EQ(text.size(), 3 + arcs * (1 + max1024.size()));
    EXPECT_EQ(text.substr(0, 4 + max1024.size()), "1.2." + max1024);
    EXPECT_EQ(text.substr(text.size() - max1024.size() - 1), "." + max1024);
}

// equals looks only at the content octets. operator== is false here, where the tags differ (0x06
// against 0x80).
TEST(CASN1ObjectIdentifier, EqualsComparesContentOnly) {
    CASN1ObjectIdentifier oid("1.3.14.3.2.26");
    CASN1Object other(0x80);
    other.value = oid.value;
    EXPECT_TRUE(oid.equals(other));
    EXPECT_FALSE(oid == other);
    EXPECT_FALSE(oid.equals(CASN1ObjectIdentifier("1.3.14.3.2.27")));
    CASN1ObjectIdentifier copy(other);
    EXPECT_EQ(copy.getTag(), 0x80);  // the copy keeps the tag
}

// Encoding from an int is checked only where the vector's value fits in an int. getValue either
// returns the expected value or, where the vector marks it undefined, throws
// CASN1ParsingException.
TEST(CASN1Integer, OpensslTable) {
    for (const IntegerVector& v : kIntegerVectors) {
        SCOPED_TRACE(v.text);
        CASN1Object decoded{ZelByteArray(v.derHex)};
        if (v.fitsInt) {
            EXPECT_EQ(encodeHex(CASN1Integer(static_cast<int>(v.asInt))), v.derHex);
        }
        CASN1Integer integer(decoded);
        if (v.getValueDefined) {
            EXPECT_EQ(integer.getValue(), v.getValue);
        } else {
            EXPECT_THROW(integer.getValue(), CASN1ParsingException);
        }
    }
}

// Building from any object forces tag 0x02. Content reads as unsigned: empty gives 0, FF gives
// 255, and leading zero octets are ignored, so 0000000001 is 1.
TEST(CASN1Integer, ValuesAndTags) {
    struct Case {
        const char* content;
        u32 value;
    } cases[] = {{"", 0}, {"01", 1}, {"0080", 128}, {"010001", 65537}, {"FF", 255},
                 {"FFFFFFFF", 0xFFFFFFFFu}, {"0000000001", 1}, {"00FFFFFFFF", 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        CASN1Object o(0x80);
        o.value = ZelByteArray(c.content);
        CASN1Integer integer(o);
        EXPECT_EQ(integer.getTag(), 0x02) << c.content;  // the tag is set
        EXPECT_EQ(integer.getValue(), c.value) << c.content;
    }
    // Tag 02, length 01, content 01.
    EXPECT_EQ(encodeHex(CASN1Integer(1)), "020101");
}

TEST(CASN1UTCTime, OpensslTable) {
    for (const TimeVector& v : kTimeVectors) {
        SCOPED_TRACE(v.text);
        CASN1UTCTime time{CASN1Object(ZelByteArray(v.derHex))};
        size_t n = std::strlen(v.text);
        // A 13-character text (YYMMDDHHMMSSZ) is a UTCTime, tag 0x17. Longer texts come from
        // GeneralizedTime vectors, and their 0x18 tag is kept.
        EXPECT_EQ(time.getTag(), n == 13 ? 0x17 : 0x18);  // a GeneralizedTime keeps its tag
        char buffer[32];
        time.getTime(buffer, sizeof buffer);
        EXPECT_STREQ(buffer, v.text);
        if (n == 13) {
            // Only UTCTime texts are encoded back, because the text constructor is compared
            // against the 0x17 encodings.
            EXPECT_EQ(encodeHex(CASN1UTCTime(v.text)), v.derHex);
        }
    }
}

TEST(CASN1UTCTime, BufferSizesAndEmptyValues) {
    CASN1UTCTime time("261213190618Z");
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    // getTime writes at most size - 1 characters and then a NUL. Size 5 gives four characters, and
    // size 14 fits all 13.
    time.getTime(buffer, 5);
    EXPECT_STREQ(buffer, "2612");
    time.getTime(buffer, 14);
    EXPECT_STREQ(buffer, "261213190618Z");
    std::memset(buffer, 'x', sizeof buffer);
    // A size of 0 leaves the buffer untouched, and a null buffer is accepted without writing.
    time.getTime(buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
    time.getTime(nullptr, 10);

    // 17 00 is a UTCTime with empty content, and it reads as the empty string. A null text encodes
    // to that same empty value.
    CASN1UTCTime empty{CASN1Object(ZelByteArray("1700"))};
    empty.getTime(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
    CASN1UTCTime fromNull(static_cast<const char*>(nullptr));
    EXPECT_EQ(encodeHex(fromNull), "1700");
    CASN1UTCTime untagged{CASN1Object()};
    untagged.getTime(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "");
}

TEST(CASN1Boolean, OpensslTable) {
    EXPECT_EQ(encodeHex(CASN1Boolean(true)), encodingOf("boolean_true"));
    EXPECT_EQ(encodeHex(CASN1Boolean(false)), encodingOf("boolean_false"));
    EXPECT_TRUE(CASN1Boolean(CASN1Object(ZelByteArray(encodingOf("boolean_true")))).getValue());
    EXPECT_FALSE(CASN1Boolean(CASN1Object(ZelByteArray(encodingOf("boolean_false")))).getValue());
    // A content octet of 0x01 reads as true, as well as openssl's 0xFF.
    EXPECT_TRUE(CASN1Boolean(CASN1Object(ZelByteArray("010101"))).getValue());
    EXPECT_FALSE(CASN1Boolean(CASN1Object(ZelByteArray("0100"))).getValue());
}

TEST(CASN1Null, OpensslTable) {
    EXPECT_EQ(encodeHex(CASN1Null()), encodingOf("null"));
    // A decoded NULL keeps tag 0x05 and empty content.
    CASN1Null copy{CASN1Object(ZelByteArray(encodingOf("null")))};
    EXPECT_EQ(copy.getTag(), 0x05);
    EXPECT_EQ(copy.value.getLength(), 0u);
}

TEST(CASN1OctetString, OpensslTable) {
    // The octet string is built both from a copied array and from a moved one, and both must match
    // openssl's encoding.
    ZelByteArray hello(reinterpret_cast<const u8*>("hello"), 5);
    EXPECT_EQ(encodeHex(CASN1OctetString(hello)), encodingOf("octets_hello"));
    EXPECT_EQ(encodeHex(CASN1OctetString(ZelByteArray(hello))), encodingOf("octets_hello"));
    EXPECT_EQ(encodeHex(CASN1OctetString(ZelByteArray())), encodingOf("octets_empty"));
    CASN1Object decoded{ZelByteArray(encodingOf("octets_hello"))};
    EXPECT_EQ(encodeHex(CASN1OctetString(decoded.value)), encodingOf("octets_hello"));
    CASN1OctetString copy(decoded);
    // Building from a decoded object points at the same bytes as its source.
    EXPECT_EQ(copy.value.getData(), decoded.value.getData());  // shared, not copied
    CASN1Object implicitTagged(0x80);
    implicitTagged.value = hello;
    EXPECT_EQ(CASN1OctetString(implicitTagged).getTag(), 0x80);  // the copy keeps the tag
}

TEST(CASN1BitString, OpensslTable) {
    CASN1BitString bits{CASN1Object(ZelByteArray(encodingOf("bitstring_0102")))};
    EXPECT_EQ(bits.getTag(), 0x03);
    // The value keeps the leading unused-bits octet (00 here), so callers drop it with remove(0)
    // before reading the bits.
    EXPECT_EQ(hexOf(bits.value), "000102");
    bits.value.remove(0);
    EXPECT_EQ(hexOf(bits.value), "0102");
}

TEST(CAlgorithmIdentifier, OpensslTable) {
    struct Case {
        const char* oid;
        const char* vector;
    } cases[] = {{"1.3.14.3.2.26", "algid_sha1"},
                 {"2.16.840.1.101.3.4.2.1", "algid_sha256"},
                 {"1.2.840.113549.1.1.1", "algid_rsa"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        // An identifier built from dotted text always carries NULL parameters (05 00), which
        // matches openssl's encodings for these three algorithms.
        CAlgorithmIdentifier built(c.oid);
        EXPECT_EQ(encodeHex(built), encodingOf(c.vector));
        CAlgorithmIdentifier parsed{CASN1Object(ZelByteArray(encodingOf(c.vector)))};
        EXPECT_EQ(parsed.getCount(), 2u);
        EXPECT_EQ(dottedOf(parsed.getAlgorithm()), c.oid);
        EXPECT_EQ(encodeHex(parsed.getParameters()), "0500");
    }
    EXPECT_EQ(encodeHex(CAlgorithmIdentifier("1.3.14.3.2.26")), "300906052B0E03021A0500");
    // Parameters absent: an empty value with tag 0.
    CAlgorithmIdentifier noParameters{CASN1Object(ZelByteArray("300706052B0E03021A"))};
    EXPECT_EQ(noParameters.getParameters().getTag(), 0);
    EXPECT_EQ(noParameters.getParameters().value.getLength(), 0u);
    // Read from an [n] field: re-labelled SEQUENCE.
    CAlgorithmIdentifier relabelled{CASN1Object(ZelByteArray("A00906052B0E03021A0500"))};
    EXPECT_EQ(relabelled.getTag(), 0x30);
    // A first arc of 9 is refused, like the other invalid dotted texts, with an int code.
    EXPECT_THROW(CAlgorithmIdentifier("9.9"), int);
}

}  // namespace
