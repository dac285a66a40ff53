// Constructed values: the child index, reading children by position,
// changing them, SET OF, context-tagged fields.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "asn1_test_util.h"
#include "foundation/asn1/DerCodec.h"

using namespace asn1test;

namespace {

CASN1Sequence sequenceWithContent(const char* hex) {
    CASN1Sequence seq;
    CASN1Object wrapped(0x30);
    wrapped.value = ZelByteArray(hex);
    seq = wrapped;
    return seq;
}

struct IndexCase {
    const char* content;
    u32 count;
    const char* children[4];
};

// The index steps over each child by the bytes it takes; a malformed or
// truncated child ends it at the last good one.
const IndexCase kIndexCases[] = {
    {"", 0, {}},
    {"020101", 1, {"020101"}},
    {"020101020102FF", 2, {"020101", "020102"}},
    {"020101020102", 2, {"020101", "020102"}},
    {"0201010405AABB", 1, {"020101"}},
    {"0481020A0B0500", 2, {"04020A0B", "0500"}},
    // An indefinite-length child does not shift the ones behind it.
    {"0401AA" "3080020101248004012204013300000000" "020107", 3,
     {"0401AA", "300B0201012406040122040133", "020107"}},
    {"3080020101" "0000" "3080" "0000" "0500", 3, {"3003020101", "3000", "0500"}},
    // Unterminated indefinite child: the index ends before it.
    {"020101" "3080020101", 1, {"020101"}},
    {"0500" "3080" "3080" "0000" "0000", 2, {"0500", "30023000"}},
};

TEST(CASN1GenericSequence, IndexTable) {
    for (const IndexCase& c : kIndexCases) {
        SCOPED_TRACE(c.content);
        CASN1Sequence seq = sequenceWithContent(c.content);
        EXPECT_EQ(seq.getCount(), c.count);
        EXPECT_EQ(seq.size(), c.count);
        EXPECT_EQ(seq.buildIndex(), c.count);
        for (u32 i = 0; i < c.count; ++i) EXPECT_EQ(encodeHex(seq.elementAt(i)), c.children[i]) << i;
        CASN1Object beyond = seq.elementAt(c.count);
        EXPECT_EQ(beyond.getTag(), 0);
        EXPECT_EQ(beyond.value.getLength(), 0u);
        EXPECT_EQ(seq.elementAt(0xFFFFFFFFu).getTag(), 0);
    }
}

TEST(CASN1GenericSequence, ChildNestedBeyondTheCapEndsTheIndex) {
    std::string content = "0500";
    for (int i = 0; i <= der::kMaxIndefiniteDepth; ++i) content += "3080";
    for (int i = 0; i <= der::kMaxIndefiniteDepth; ++i) content += "0000";
    content += "0500";
    CASN1Sequence seq = sequenceWithContent(content.c_str());
    EXPECT_EQ(seq.getCount(), 1u);
}

// X.690 §8.1.1: the content of a constructed value is a series of whole
// values, at every level. The check that opened documents and certificates
// go through refuses any value that runs past its parent, down to
// kMaxNestingDepth levels; a definite-length value deeper is taken whole
// (its insides are checked by whoever reads them), an indefinite-length one
// is refused with words naming the bound.
TEST(CASN1GenericSequence, StructureCheckWalksEveryConstructedLevel) {
    struct Case {
        const char* der;
        bool wellFormed;
    } cases[] = {
        {"3006" "3004" "0402" "3005", true},          // an OCTET STRING's content is not looked into
        {"3008" "A006" "3004" "020101" "05", false},  // three levels down, a child runs past its parent
        {"3007" "A005" "3003" "020202", false},       // the innermost INTEGER runs past its SEQUENCE
        {"3080" "A080" "020101" "0000" "0000", true},
        {"3080" "A080" "020105" "0000", false},       // the outer value is never ended
        {"3003" "020101" "FFFF", true},               // bytes behind the value are not its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        ZelByteArray bytes(c.der);
        if (c.wellFormed) {
            EXPECT_NO_THROW(der::checkStructure(bytes.getData(), bytes.getLength()));
        } else {
            EXPECT_THROW(der::checkStructure(bytes.getData(), bytes.getLength()), CASN1ParsingException);
        }
    }
    std::string deep;
    for (int i = 0; i <= der::kMaxNestingDepth; ++i) deep += "3080";
    for (int i = 0; i <= der::kMaxNestingDepth; ++i) deep += "0000";
    ZelByteArray bytes(deep.c_str());
    try {
        der::checkStructure(bytes.getData(), bytes.getLength());
        ADD_FAILURE() << "indefinite lengths nested past the bound accepted";
    } catch (const CASN1ParsingException& e) {
        EXPECT_NE(std::string(e.getMessage()).find("nested deeper than 128 levels"), std::string::npos)
            << e.getMessage();
    }

    // 200 definite SEQUENCEs around a NULL, and the same with the innermost
    // NULL's length running past its parent: below the bound nothing is
    // looked into, and the outer lengths are whole.
    for (const char* inner : {"0500", "0501"}) {
        ZelByteArray value(inner);
        for (int i = 0; i < 200; ++i) {
            u8 header[6];
            ZelByteArray wrapped(header, der::writeHeader(0x30, value.getLength(), header));
            wrapped.append(value);
            value = wrapped;
        }
        EXPECT_EQ(der::checkStructure(value.getData(), value.getLength()), value.getLength()) << inner;
    }
}

TEST(CASN1GenericSequence, AddInsertRemove) {
    CASN1Sequence seq;
    EXPECT_EQ(encodeHex(seq), "3000");
    seq.addElement(CASN1Integer(1));
    seq.addElement(CASN1Integer(2));
    seq.addElement(CASN1Integer(3));
    EXPECT_EQ(encodeHex(seq), encodingOf("seq_three_ints"));

    seq.removeElementAt(2);
    EXPECT_EQ(encodeHex(seq), encodingOf("seq_two_ints"));
    seq.insertElementAt(CASN1Integer(3), 2);  // at count: appends
    EXPECT_EQ(encodeHex(seq), encodingOf("seq_three_ints"));
    seq.insertElementAt(CASN1Null(), 0);
    EXPECT_EQ(encodeHex(seq), "300B0500020101020102020103");
    seq.insertElementAt(CASN1Boolean(true), 2);
    EXPECT_EQ(encodeHex(seq), "300E05000201010101FF020102020103");
    EXPECT_EQ(seq.getCount(), 5u);
    seq.removeElementAt(0);
    seq.removeElementAt(1);
    EXPECT_EQ(encodeHex(seq), encodingOf("seq_three_ints"));
    seq.removeElementAt(1);
    EXPECT_EQ(encodeHex(seq), "3006020101020103");

    for (int bad : {-1, 3, 100}) {
        try {
            seq.insertElementAt(CASN1Null(), bad);
            ADD_FAILURE() << "insert " << bad;
        } catch (int code) {
            EXPECT_EQ(code, ZEL_ERROR_INVALID);
        }
    }
    for (int bad : {-1, 2, 100}) EXPECT_THROW(seq.removeElementAt(bad), int) << bad;
    EXPECT_EQ(encodeHex(seq), "3006020101020103");

    seq.removeAll();
    EXPECT_EQ(seq.getCount(), 0u);
    EXPECT_EQ(encodeHex(seq), "3000");
    seq.addElement(CASN1Null());
    EXPECT_EQ(encodeHex(seq), "30020500");
}

TEST(CASN1GenericSequence, ChangingADecodedSequenceLeavesItsSourceAlone) {
    ZelByteArray der(encodingOf("seq_three_ints"));
    CASN1Sequence source(der);
    CASN1Sequence copy(source);
    copy.removeElementAt(0);
    copy.addElement(CASN1Null());
    EXPECT_EQ(encodeHex(source), encodingOf("seq_three_ints"));
    EXPECT_EQ(encodeHex(copy), "3008020102020103" "0500");
    EXPECT_EQ(source.getCount(), 3u);
    EXPECT_EQ(copy.getCount(), 3u);
}

TEST(CASN1GenericSequence, AssignmentTakesTagAndRebuildsIndex) {
    CASN1Sequence seq;
    seq = CASN1Object(ZelByteArray(encodingOf("implicit_0_set_two_ints")));
    EXPECT_EQ(seq.getTag(), 0xA0);
    EXPECT_EQ(seq.getCount(), 2u);
    EXPECT_EQ(encodeHex(seq.elementAt(1)), "020102");
    CASN1SetOf set;
    set = CASN1Null();
    EXPECT_EQ(set.getTag(), 0x05);
    EXPECT_EQ(set.getCount(), 0u);
}

TEST(CASN1Sequence, ConstructorsAndTags) {
    ZelByteArray implicitSet(encodingOf("implicit_0_set_two_ints"));
    // From bytes: the decoded tag is kept.
    CASN1Sequence fromBytes(implicitSet);
    EXPECT_EQ(fromBytes.getTag(), 0xA0);
    EXPECT_EQ(fromBytes.getCount(), 2u);
    CASN1Sequence fromContent{CASN1Content(implicitSet)};
    EXPECT_EQ(fromContent.getTag(), 0xA0);
    CASN1Sequence fromMoved{ZelByteArray(implicitSet)};
    EXPECT_EQ(fromMoved.getTag(), 0xA0);
    EXPECT_EQ(fromMoved.getCount(), 2u);
    // From a reader or from a value: re-labelled SEQUENCE.
    ZelBufferedReader reader(implicitSet);
    CASN1Sequence fromReader(reader);
    EXPECT_EQ(fromReader.getTag(), 0x30);
    EXPECT_EQ(reader.getPosition(), implicitSet.getLength());
    EXPECT_EQ(fromReader.getCount(), 2u);
    CASN1Sequence relabelled{CASN1Object(implicitSet)};
    EXPECT_EQ(encodeHex(relabelled), "3006020101020102");
    CASN1SetOf set(relabelled);
    EXPECT_EQ(encodeHex(set), "3106020101020102");
    EXPECT_EQ(set.getCount(), 2u);
    // A copy is faithful.
    CASN1Sequence copy(fromBytes);
    EXPECT_EQ(copy.getTag(), 0xA0);
    EXPECT_EQ(copy.getCount(), 2u);
    EXPECT_THROW(CASN1Sequence{ZelByteArray("3005020101")}, CASN1ParsingException);
    EXPECT_THROW(CASN1Sequence{ZelByteArray()}, CASN1ObjectNotFoundException);
}

TEST(CASN1SetOf, KeepsTheOrderOfAddition) {
    CASN1SetOf set;
    EXPECT_EQ(encodeHex(set), "3100");
    set.addElement(CASN1Integer(2));
    set.addElement(CASN1Integer(1));
    EXPECT_EQ(encodeHex(set), "3106020102020101");
    EXPECT_EQ(set.getCount(), 2u);
}

// Implicit [n] over a SEQUENCE or SET OF; explicit [n] through a one-child
// SEQUENCE; both against openssl's encodings.
TEST(CASN1OptionalField, TaggingRecipes) {
    CASN1Sequence inner;
    inner.addElement(CASN1Integer(5));
    CASN1OptionalField implicit1(inner, 1);
    EXPECT_EQ(implicit1.getTag(), 0xA1);
    EXPECT_EQ(implicit1.getNumber(), 1);
    EXPECT_EQ(encodeHex(implicit1), "A103020105");
    EXPECT_EQ(encodeHex(implicit1), encodingOf("implicit_1_seq_int5"));

    CASN1SetOf two;
    two.addElement(CASN1Integer(1));
    two.addElement(CASN1Integer(2));
    EXPECT_EQ(encodeHex(CASN1OptionalField(two, 0)), encodingOf("implicit_0_set_two_ints"));

    CASN1Sequence holder;
    holder.addElement(CASN1Integer(5));
    EXPECT_EQ(encodeHex(CASN1OptionalField(holder, 0)), encodingOf("explicit_0_int5"));
    CASN1Sequence oidHolder;
    oidHolder.addElement(CASN1ObjectIdentifier("2.999.1"));
    EXPECT_EQ(encodeHex(CASN1OptionalField(oidHolder, 3)), encodingOf("explicit_3_oid"));

    // The tag field does not matter: getTag is always 0xA0 | n.
    CASN1OptionalField field(CASN1Integer(5), 2);
    field.setTag(0x04);
    EXPECT_EQ(encodeHex(field), "A20105");
}

// Reading [n]: a SEQUENCE built from the fetched child re-labels it and
// indexes its content.
TEST(CASN1OptionalField, ReadingTaggedFields) {
    CASN1Sequence outer;
    outer.addElement(CASN1Integer(1));
    outer.addElement(CASN1Object(ZelByteArray(encodingOf("explicit_3_oid"))));
    outer.addElement(CASN1Object(ZelByteArray(encodingOf("implicit_0_set_two_ints"))));
    CASN1Sequence decoded{ZelByteArray(encodeHex(outer).c_str())};
    ASSERT_EQ(decoded.getCount(), 3u);
    CASN1Object explicitField = decoded.elementAt(1);
    EXPECT_EQ(explicitField.getTag(), 0xA3);
    CASN1ObjectIdentifier oid(CASN1Sequence(explicitField).elementAt(0));
    ZelByteArray text;
    oid.toString(text);
    EXPECT_STREQ(reinterpret_cast<const char*>(text.getData()), "2.999.1");
    CASN1SetOf implicitSet(decoded.elementAt(2));
    EXPECT_EQ(implicitSet.getTag(), 0x31);
    EXPECT_EQ(implicitSet.getCount(), 2u);
    EXPECT_EQ(CASN1Integer(implicitSet.elementAt(1)).getValue(), 2u);
}

// Reaching each child of a large SET OF views the parent's bytes: walking
// it stays linear.
TEST(CASN1GenericSequence, WalkingALargeSetIsLinearAndCopiesNothing) {
    const u32 n = 200000;
    ZelByteArray content;
    for (u32 i = 0; i < n; ++i) CASN1Integer(static_cast<int>(i)).toByteArray(content);
    CASN1Object wrapper(0x31);
    wrapper.value = std::move(content);
    ZelByteArray der;
    wrapper.toByteArray(der);

    auto start = std::chrono::steady_clock::now();
    CASN1SetOf set{CASN1Object(std::move(der))};
    ASSERT_EQ(set.getCount(), n);
    const u8* lo = set.value.getData();
    const u8* hi = lo + set.value.getLength();
    for (u32 i = 0; i < n; ++i) {
        CASN1Integer child(set.elementAt(i));
        ASSERT_EQ(child.getValue(), i);
        ASSERT_TRUE(child.value.getData() >= lo && child.value.getData() < hi);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0);
}

}  // namespace
