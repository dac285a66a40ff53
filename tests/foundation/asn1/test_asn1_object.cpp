// DER values: decoding (BER lengths, indefinite forms, bounds), encoding,
// the content storage, and the layer's exceptions.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "asn1_test_util.h"
#include "foundation/asn1/DerCodec.h"

using namespace asn1test;

namespace {

// Which way a decode ends: OK returns a value, NOT_FOUND throws CASN1ObjectNotFoundException,
// PARSING throws CASN1ParsingException.
enum Outcome { OK, NOT_FOUND, PARSING };

// One row of the decode table, given in hex; the expected tag, content, length octets and
// re-encoding are checked only when the outcome is OK.
struct DecodeCase {
    const char* input;
    Outcome outcome;
    int tag;
    const char* content;
    // Octets after a long-form 0x8n byte: 0481 03 gives 1; short-form and indefinite (0x80)
    // headers give 0.
    int lengthOctets;
    u32 consumed;
    const char* reencoded;  // null: same as the input's first value
};

// Worked row: 0481030A0B0C has one length octet (03), so the content is 0A0B0C, 6 bytes are
// consumed, and it re-encodes minimally as 04030A0B0C. Trailing bytes after the first value are
// left unread (020105FFFF consumes 3). 04850000000001 00 holds its one content byte yet is
// refused, so five length octets alone fail.
const DecodeCase kDecodeCases[] = {
    {"020105", OK, 0x02, "05", 0, 3, "020105"},
    {"0481030A0B0C", OK, 0x04, "0A0B0C", 1, 6, "04030A0B0C"},
    {"048400000003010203", OK, 0x04, "010203", 4, 9, "0403010203"},
    {"0500", OK, 0x05, "", 0, 2, "0500"},
    {"020105FFFF", OK, 0x02, "05", 0, 3, "020105"},
    {"0000", OK, 0x00, "", 0, 2, "0000"},
    // Indefinite lengths are re-made definite, nested ones too.
    {"3080020101040000" "00", OK, 0x30, "0201010400", 0, 9, "30050201010400"},
    {"30800000", OK, 0x30, "", 0, 4, "3000"},
    {"3080308002010500000000", OK, 0x30, "3003020105", 0, 11, "30053003020105"},
    {"248004020AAB0481010C0000", OK, 0x24, "04020AAB04010C", 0, 12, "240704020AAB04010C"},
    {"3080300302010500001122", OK, 0x30, "3003020105", 0, 9, "30053003020105"},
    // Exhausted before a tag.
    {"", NOT_FOUND, 0, "", 0, 0, nullptr},
    // Input that ends inside a value.
    {"04", PARSING, 0, "", 0, 0, nullptr},
    {"0405010203", PARSING, 0, "", 0, 0, nullptr},
    {"0481", PARSING, 0, "", 0, 0, nullptr},
    {"048200", PARSING, 0, "", 0, 0, nullptr},
    {"04840100000000", PARSING, 0, "", 0, 0, nullptr},
    {"0484FFFFFFFF", PARSING, 0, "", 0, 0, nullptr},
    {"04850000000001" "00", PARSING, 0, "", 0, 0, nullptr},
    {"3080", PARSING, 0, "", 0, 0, nullptr},
    {"308002010100", PARSING, 0, "", 0, 0, nullptr},
    {"3080020101", PARSING, 0, "", 0, 0, nullptr},
    {"308030800000", PARSING, 0, "", 0, 0, nullptr},
    {"30800405010203", PARSING, 0, "", 0, 0, nullptr},
};

// Runs decode inside the expectation, so the checks in the lambda run only when decoding succeeds;
// failing rows check only the exception type.
void expectOutcome(const DecodeCase& c, const std::function<void()>& decode) {
    switch (c.outcome) {
        case OK: EXPECT_NO_THROW(decode()); break;
        case NOT_FOUND: EXPECT_THROW(decode(), CASN1ObjectNotFoundException); break;
        case PARSING: EXPECT_THROW(decode(), CASN1ParsingException); break;
    }
}

// Decodes each row from a byte array and compares every field, including the re-encoding.
TEST(CASN1Object, DecodeTableFromByteArray) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.input);
        ZelByteArray in(c.input);
        expectOutcome(c, [&] {
            CASN1Object o(in);
            EXPECT_EQ(o.getTag(), c.tag);
            EXPECT_EQ(hexOf(o.value), c.content);
            EXPECT_EQ(o.getLengthOctets(), c.lengthOctets);
            EXPECT_EQ(encodeHex(o), c.reencoded);
        });
    }
}

// The same table through a reader, a pointer and length, a content view and a moved temporary
// array; each must give the same content. A failed decode leaves the reader at 0, not partway
// through the header.
TEST(CASN1Object, DecodeTableFromReaderPointerAndContent) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.input);
        ZelByteArray in(c.input);
        ZelBufferedReader reader(in);
        expectOutcome(c, [&] {
            CASN1Object o(reader);
            EXPECT_EQ(hexOf(o.value), c.content);
        });
        // The reader is left just behind the value, or where it was.
        EXPECT_EQ(reader.getPosition(), c.outcome == OK ? c.consumed : 0u);
        expectOutcome(c, [&] {
            CASN1Object o(in.getData(), in.getLength());
            EXPECT_EQ(hexOf(o.value), c.content);
        });
        CASN1Content content(in);
        expectOutcome(c, [&] {
            CASN1Object o(content);
            EXPECT_EQ(hexOf(o.value), c.content);
        });
        expectOutcome(c, [&] {
            CASN1Object o{ZelByteArray(in)};
            EXPECT_EQ(hexOf(o.value), c.content);
        });
    }
}

// Prefilling value with EEEE and tag and lengthOctets with 0xFF shows that decode appends rather
// than replaces and really writes both outputs. The return is the content length, e.g. 3 for
// 0481030A0B0C.
TEST(CASN1Object, StaticDecodeAppendsContentAndReportsLength) {
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.input);
        ZelByteArray in(c.input);
        ZelBufferedReader reader(in);
        ZelByteArray value("EEEE");
        u8 tag = 0xFF, lengthOctets = 0xFF;
        expectOutcome(c, [&] {
            u32 n = CASN1Object::decode(reader, &tag, &value, &lengthOctets);
            EXPECT_EQ(n, std::strlen(c.content) / 2);
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(lengthOctets, c.lengthOctets);
        });
        if (c.outcome == OK) {
            EXPECT_EQ(hexOf(value), std::string("EEEE") + c.content);
            EXPECT_EQ(reader.getPosition(), c.consumed);
        } else {
            EXPECT_EQ(hexOf(value), "EEEE");
            EXPECT_EQ(reader.getPosition(), 0u);
        }
    }
}

// The reader moves past each value in turn: the indefinite b takes 3080 020102 0000, 7 bytes. A
// clean end then gives NotFound, not a parsing error, which tells a finished stream from a
// truncated one.
TEST(CASN1Object, ReaderDecodesConsecutiveValuesThenReportsExhaustion) {
    ZelByteArray in("020101" "3080020102" "0000" "04820003414243");
    ZelBufferedReader reader(in);
    CASN1Object a(reader), b(reader), c(reader);
    EXPECT_EQ(encodeHex(a), "020101");
    EXPECT_EQ(encodeHex(b), "3003020102");
    EXPECT_EQ(encodeHex(c), "0403414243");
    EXPECT_THROW(CASN1Object{reader}, CASN1ObjectNotFoundException);
}

// Nesting of indefinite-length values is capped at 64 levels.
TEST(CASN1Object, IndefiniteNestingCap) {
    // Depths either side of der::kMaxIndefiniteDepth; depth 2 builds 3080 3080 020105 0000 0000.
    for (int depth : {1, 2, 63, 64, 65, 200}) {
        SCOPED_TRACE(depth);
        ZelByteArray in;
        for (int i = 0; i < depth; ++i) in.appendHex("3080");
        in.appendHex("020105");
        for (int i = 0; i < depth; ++i) in.appendHex("0000");
        if (depth <= der::kMaxIndefiniteDepth) {
            CASN1Object o(in);
            EXPECT_EQ(o.getTag(), 0x30);
            // Re-made definite all the way down: one SEQUENCE per level.
            CASN1Object inner = o;
            // Steps down depth-1 levels to the innermost SEQUENCE, which must hold just the
            // INTEGER 5.
            for (int i = 1; i < depth; ++i) inner = CASN1Sequence(inner).elementAt(0);
            EXPECT_EQ(encodeHex(inner), "3003020105");
        } else {
            EXPECT_THROW(CASN1Object{in}, CASN1ParsingException);
        }
    }
}

// Definite values may nest deeply: their content is kept as it is.
TEST(CASN1Object, DeepDefiniteNestingDecodesLazily) {
    // Each pass wraps the previous encoding in a SEQUENCE, giving 2000 levels around a NULL.
    ZelByteArray inner("0500");
    for (int i = 0; i < 2000; ++i) {
        ZelByteArray outer;
        CASN1Object wrap(0x30);
        wrap.value = inner;
        wrap.toByteArray(outer);
        inner = outer;
    }
    CASN1Object o(inner);
    EXPECT_EQ(o.getTag(), 0x30);
    // Only the outermost header is read: the content is over 255 bytes but under 65536, so the
    // header is 30 82 LL LL, 4 bytes.
    EXPECT_EQ(o.value.getLength() + 4, inner.getLength());
}

struct LengthCase {
    u32 length;
    const char* header;
};

// Lengths at each point where the header gains an octet (127/128, 255/256, 65535/65536,
// 16777215/16777216); 300 is 0x012C, so 04 82 01 2C.
TEST(CASN1Object, EncodesMinimalDefiniteLengths) {
    const LengthCase cases[] = {
        {0, "0400"},         {1, "0401"},           {127, "047F"},         {128, "048180"},
        {200, "0481C8"},     {255, "0481FF"},       {256, "04820100"},     {300, "0482012C"},
        {65535, "0482FFFF"}, {65536, "0483010000"}, {16777215, "0483FFFFFF"}, {16777216, "048401000000"},
    };
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.length);
        CASN1Object o(0x04);
        std::vector<u8> content(c.length);
        for (u32 i = 0; i < c.length; ++i) content[i] = static_cast<u8>(i);
        o.value = ZelByteArray(content.data(), c.length);
        ZelByteArray out;
        o.toByteArray(out);
        size_t hl = std::strlen(c.header) / 2;
        ASSERT_EQ(out.getLength(), hl + c.length);
        ZelByteArray header(out.getData(), static_cast<u32>(hl));
        EXPECT_EQ(hexOf(header), c.header);
        // And back.
        CASN1Object back(out);
        EXPECT_TRUE(back == o);
        // Length octets are the header minus tag and first length byte: 048180 gives 1, 0401 gives
        // 0.
        EXPECT_EQ(back.getLengthOctets(), hl - 2);
    }
}

// toByteArray adds after bytes already in out; AA stays first.
TEST(CASN1Object, ToByteArrayAppends) {
    ZelByteArray out("AA");
    CASN1Object(ZelByteArray("020105")).toByteArray(out);
    CASN1Object(ZelByteArray("0500")).toByteArray(out);
    EXPECT_EQ(hexOf(out), "AA0201050500");
}

// A default object has tag 0 and no content, so it encodes as 0000.
TEST(CASN1Object, ConstructorsAndEquality) {
    CASN1Object empty;
    EXPECT_EQ(empty.getTag(), 0);
    EXPECT_EQ(empty.value.getLength(), 0u);
    EXPECT_EQ(encodeHex(empty), "0000");
    CASN1Object tagged(static_cast<u8>(0x31));
    EXPECT_EQ(encodeHex(tagged), "3100");

    CASN1Object a(ZelByteArray("04020102"));
    CASN1Object b(ZelByteArray("0481020102"));
    CASN1Object c(ZelByteArray("24020102"));
    CASN1Object d(ZelByteArray("04020103"));
    // Equality compares tag and content, not the encoding: b's long-form length still equals a,
    // while c differs only by its constructed tag 0x24.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == d);
    EXPECT_TRUE(a != d);

    CASN1Object copy(a);
    EXPECT_TRUE(copy == a);
    // Appending to the copy leaves a's content as it was.
    copy.value.append(static_cast<u8>(9));
    EXPECT_EQ(hexOf(a.value), "0102");
    EXPECT_EQ(hexOf(copy.value), "010209");

    CASN1Object assigned;
    assigned = a;
    EXPECT_TRUE(assigned == a);
    // setTag changes only the tag; the content 0102 stays.
    assigned.setTag(0x80);
    EXPECT_EQ(encodeHex(assigned), "80020102");
}

// A copy of a context-tagged field is a plain value carrying 0xA0 | n.
TEST(CASN1Object, CopyOfOptionalFieldKeepsItsTag) {
    CASN1OptionalField field(CASN1Integer(5), 3);
    CASN1Object plain(field);
    EXPECT_EQ(plain.getTag(), 0xA3);
    CASN1Object assigned;
    assigned = field;
    EXPECT_EQ(assigned.getTag(), 0xA3);
    EXPECT_TRUE(plain == field);
}

// A value decoded out of a larger encoding views it; changes copy first.
TEST(CASN1Content, ViewsAreSharedAndCopiedOnWrite) {
    // Offsets: seq's content starts after 30 09 (base+2), the first child's after 04 03 (base+4),
    // and the second's after 3 more bytes and 04 02 (base+9).
    ZelByteArray encoding("3009" "0403AABBCC" "0402DDEE");
    const u8* base = encoding.getData();
    CASN1Sequence seq(std::move(encoding));
    EXPECT_EQ(seq.value.getData(), base + 2);
    CASN1Object first = seq.elementAt(0);
    CASN1Object second = seq.elementAt(1);
    EXPECT_EQ(first.value.getData(), base + 4);
    EXPECT_EQ(second.value.getData(), base + 9);

    CASN1Object copy(first);
    EXPECT_EQ(copy.value.getData(), first.value.getData());
    // The first change moves the copy off the shared encoding, so first and seq still read the
    // original bytes.
    copy.value.append(static_cast<u8>(0x11));
    EXPECT_NE(copy.value.getData(), first.value.getData());
    EXPECT_EQ(hexOf(copy.value), "AABBCC11");
    EXPECT_EQ(hexOf(first.value), "AABBCC");
    EXPECT_EQ(hexOf(seq.value), "0403AABBCC0402DDEE");

    // Changing the parent leaves the fetched children as they were.
    seq.addElement(CASN1Null());
    EXPECT_EQ(seq.getCount(), 3u);
    EXPECT_EQ(hexOf(first.value), "AABBCC");
    EXPECT_EQ(hexOf(second.value), "DDEE");
}

// Removing the first byte advances the view's start instead of moving bytes; a middle removal
// gives 0103. An index past the end throws a long.
TEST(CASN1Content, RemovingFirstOrLastByteNarrowsTheView) {
    ZelByteArray encoding("30070305" "0001020304");
    CASN1Sequence seq(std::move(encoding));
    CASN1BitString bits(seq.elementAt(0));
    const u8* before = bits.value.getData();
    bits.value.remove(0);
    EXPECT_EQ(bits.value.getData(), before + 1);
    EXPECT_EQ(hexOf(bits.value), "01020304");
    bits.value.remove(3);
    EXPECT_EQ(hexOf(bits.value), "010203");
    bits.value.remove(1);
    EXPECT_EQ(hexOf(bits.value), "0103");
    EXPECT_THROW(bits.value.remove(2), long);
    // Fetching the element again shows the edits never wrote into the parent's encoding.
    EXPECT_EQ(hexOf(CASN1BitString(seq.elementAt(0)).value), "0001020304");

    CASN1Content owned(ZelByteArray("0081"));
    owned.remove(0);
    EXPECT_EQ(hexOf(owned), "81");
    // An empty content refuses remove(0) with ZEL_ERROR_INDEX_OUT_OF_RANGE, thrown as a long.
    CASN1Content none;
    try {
        none.remove(0);
        ADD_FAILURE() << "no throw";
    } catch (long code) {
        EXPECT_EQ(code, ZEL_ERROR_INDEX_OUT_OF_RANGE);
    }
}

TEST(CASN1Content, ByteArrayOperations) {
    CASN1Content c;
    EXPECT_EQ(c.getLength(), 0u);
    // Even empty, the data pointer is not null.
    EXPECT_NE(c.getData(), nullptr);
    EXPECT_STREQ(c.toHexString(), "");
    c.appendHex("00ff1A");
    EXPECT_STREQ(c.toHexString(), "00FF1A");
    c.append(static_cast<u8>(2));
    EXPECT_STREQ(c.toHexString(), "00FF1A02");
    EXPECT_EQ(c.get(1), 0xFF);
    EXPECT_THROW(c.get(4), long);
    // Bad hex throws an int and leaves the content unchanged; hex is read in either case and
    // written upper case.
    EXPECT_THROW(c.appendHex("0G"), int);
    EXPECT_STREQ(c.toHexString(), "00FF1A02");
    c.append(c);
    EXPECT_STREQ(c.toHexString(), "00FF1A0200FF1A02");
    // Appending from the content's own bytes, itself or a pointer into it, still copies the right
    // data (FF1A).
    c.append(c.getData() + 1, 2);
    EXPECT_STREQ(c.toHexString(), "00FF1A0200FF1A02FF1A");
    c.reverse();
    EXPECT_STREQ(c.toHexString(), "1AFF021AFF00021AFF00");
    c.loadHex("0A1b");
    EXPECT_TRUE(c == ZelByteArray("0A1B"));
    EXPECT_TRUE(c != ZelByteArray("0A1C"));
    // Changes made through edit() show in the content.
    ZelByteArray& raw = c.edit();
    raw.append(static_cast<u8>(0xCC));
    EXPECT_EQ(c.getLength(), 3u);
    EXPECT_STREQ(c.toHexString(), "0A1BCC");
    c.clear();
    EXPECT_EQ(c.getLength(), 0u);
    c = ZelByteArray("01");
    EXPECT_STREQ(c.toHexString(), "01");
}

// A child fetched from a moved encoding is handed out as a byte array whose data pointer is the
// child's own.
TEST(CASN1Content, ByteArrayViewOfAPartialView) {
    ZelByteArray encoding("30050403414243");
    CASN1Sequence seq(std::move(encoding));
    CASN1Object child = seq.elementAt(0);
    const ZelByteArray& bytes = child.value;  // moved into a block of its own
    EXPECT_EQ(bytes.getLength(), 3u);
    EXPECT_EQ(bytes.getData(), child.value.getData());
    EXPECT_EQ(hexOf(bytes), "414243");
    ZelByteArray copy = child.value;
    EXPECT_EQ(hexOf(copy), "414243");
    // The whole view of a block is handed out as it is.
    const ZelByteArray& whole = seq.value;
    EXPECT_EQ(whole.getData(), seq.value.getData());
    EXPECT_EQ(whole.getLength(), 5u);
}

// getMessage(buffer, size) needs room for the text and its terminator: the 21-character text fails
// at 21 and leaves the buffer untouched, and succeeds at 22.
TEST(CASN1Exception, MessagesAndBufferSizes) {
    CASN1ParsingException parsing;
    EXPECT_STREQ(parsing.getMessage(), "Bad ASN1Object parsed");
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(parsing.getMessage(buffer, 21));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(parsing.getMessage(buffer, 22));
    EXPECT_STREQ(buffer, "Bad ASN1Object parsed");

    CASN1ObjectNotFoundException notFound;
    EXPECT_STREQ(notFound.getMessage(), "");
    EXPECT_FALSE(notFound.getMessage(buffer, 0));
    EXPECT_TRUE(notFound.getMessage(buffer, 1));
    EXPECT_STREQ(buffer, "");

    CASN1Exception base("abc");
    EXPECT_FALSE(base.getMessage(buffer, 3));
    EXPECT_TRUE(base.getMessage(buffer, 4));
    EXPECT_STREQ(buffer, "abc");

    // The decoder's exceptions are caught through the base class.
    try {
        // 0405 promises five content bytes and has none, so decoding fails with a parsing
        // exception, caught here through CASN1Exception.
        CASN1Object o(ZelByteArray("0405"));
        ADD_FAILURE() << "no throw";
    } catch (const CASN1Exception& e) {
        EXPECT_STREQ(e.getMessage(), "Bad ASN1Object parsed");
    }
}

}  // namespace
