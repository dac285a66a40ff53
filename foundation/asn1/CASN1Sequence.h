// Constructed DER values: SEQUENCE, SET OF and context-tagged fields.
#pragma once

#include <initializer_list>
#include <vector>

#include "foundation/asn1/CASN1Object.h"

// CASN1GenericSequence: a constructed value that keeps its children encoded
// in its content octets, with an index of where each child starts. Children
// are read by position (elementAt decodes one, viewing the parent's bytes
// without copying them) and changed by re-assembling the content (add,
// insert, remove), after which the index is rebuilt. The index steps over
// each child by the bytes its encoding actually takes, so a child that
// arrived in indefinite-length form does not shift the ones behind it; a
// malformed child ends the index at the last good one. Built only through
// CASN1Sequence and CASN1SetOf.
class CASN1GenericSequence : public CASN1Object {
public:
    // Number of children found by the last index build.
    u32 getCount() const { return m_count; }
    u32 size() const { return m_count; }

    // Child i, decoded; i >= getCount() gives an empty value with tag 0.
    // Changing the returned value never changes this one.
    CASN1Object elementAt(u32 i) const;

    // Appends the child's encoding behind the last child.
    void addElement(const CASN1Object& child);
    // Puts the child's encoding in front of child i (0 <= i <= getCount(),
    // i = getCount() appends); any other i throws ZEL_ERROR_INVALID (int).
    void insertElementAt(const CASN1Object& child, int i);
    // Removes child i (0 <= i < getCount()) up to the start of the next one,
    // or to the end of the content for the last; any other i throws
    // ZEL_ERROR_INVALID (int).
    void removeElementAt(int i);
    // Empties the content; no children.
    void removeAll();

    // Rebuilds the index from the content and returns the child count.
    u32 buildIndex();

    // Content shared with the source, tag = source.getTag(), index rebuilt.
    CASN1GenericSequence& operator=(const CASN1Object& source);

protected:
    explicit CASN1GenericSequence(u8 tag);
    // Copy of the source's content, keeping its tag or with the given one;
    // index built.
    explicit CASN1GenericSequence(const CASN1Object& source);
    CASN1GenericSequence(const CASN1Object& source, u8 tag);

private:
    // Start of child k within the content, k < m_count.
    std::vector<u32> m_offsets;
    u32 m_count = 0;
};

// CASN1Sequence: SEQUENCE, tag 0x30. Also the way to read any constructed
// value by position: built from a fetched child (an implicitly or explicitly
// tagged [n] among them) it is re-labelled 0x30 and indexes that child's
// content.
class CASN1Sequence : public CASN1GenericSequence {
public:
    CASN1Sequence();
    // Decodes the next value of the reader; the tag becomes 0x30.
    explicit CASN1Sequence(ZelBufferedReader& reader);
    // Copy of the source's content; the tag becomes 0x30.
    CASN1Sequence(const CASN1Object& source);
    // Decode the first value of the bytes and keep its tag (copying, viewing
    // or taking over the bytes as the CASN1Object constructors do).
    explicit CASN1Sequence(const ZelByteArray& bytes);
    explicit CASN1Sequence(ZelByteArray&& bytes);
    explicit CASN1Sequence(const CASN1Content& bytes);

    using CASN1GenericSequence::operator=;
};

// CASN1SetOf: SET OF, tag 0x31. Children keep the order in which they were
// added; the set is sorted only by sortDer.
class CASN1SetOf : public CASN1GenericSequence {
public:
    CASN1SetOf();
    // Copy of the source's content; the tag becomes 0x31.
    CASN1SetOf(const CASN1Object& source);

    // Reorders the children as DER requires of a SET OF (X.690 §11.6): by
    // their encodings, compared as octet strings. Children with equal
    // encodings keep their order.
    void sortDer();

    using CASN1GenericSequence::operator=;
};

// CASN1OptionalField: a context-specific constructed value [n]; getTag is
// always 0xA0 | n. Over a SEQUENCE or SET OF it writes an implicitly tagged
// field ([n] and the children's encodings); for an explicitly tagged field,
// put the inner value into a CASN1Sequence as its only child and build the
// field over that sequence.
class CASN1OptionalField : public CASN1Object {
public:
    // Copy of the inner value's content, tagged [n].
    CASN1OptionalField(const CASN1Object& inner, u8 n);

    u8 getTag() const override { return static_cast<u8>(0xA0 | number); }
    u8 getNumber() const { return number; }

protected:
    u8 number;
};

// One component of a SEQUENCE as its ASN.1 module defines it: the tag it
// carries (or either of two, for a CHOICE of two; other is 0 otherwise) and
// whether it may be absent.
struct FieldShape {
    u8 tag;
    u8 other;
    bool optional;
};

// The sequence holds its components in their order, each optional one
// present or absent by its tag, and nothing after the last (X.680 §25: a
// SEQUENCE without an extension marker holds only its components; where a
// structure is extensible, its extensions field is). DER tells adjacent
// optional components apart by their tags, which this relies on.
bool hasFields(const CASN1GenericSequence& sequence, std::initializer_list<FieldShape> fields);
