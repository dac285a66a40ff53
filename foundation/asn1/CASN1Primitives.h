// The universal ASN.1 types as DER values: INTEGER, OBJECT IDENTIFIER, OCTET
// STRING, BIT STRING, BOOLEAN, NULL, UTCTime/GeneralizedTime, and the
// AlgorithmIdentifier SEQUENCE.
#pragma once

#include <string>

#include "foundation/asn1/CASN1Object.h"
#include "foundation/asn1/CASN1Sequence.h"

// CASN1Integer: INTEGER, tag 0x02; content in two's complement, big-endian.
class CASN1Integer : public CASN1Object {
public:
    // Copy of the content; the tag becomes 0x02.
    CASN1Integer(const CASN1Object& source);
    // The value in DER's minimal two's-complement form (1 gives 01, 128
    // gives 00 80, -1 gives FF).
    explicit CASN1Integer(int value);

    // The content read as an unsigned big-endian number, without sign
    // handling (FF gives 255). Leading zero octets are skipped; more than
    // four octets after them throw CASN1ParsingException. Empty gives 0.
    u32 getValue() const;

    // X.690 §8.3 in both directions for signed 64-bit values: the value in
    // its minimal two's-complement form, and the content read as one (false,
    // nothing stored, for an empty content or one of more than eight
    // octets).
    static CASN1Integer fromInt64(int64_t value);
    bool getInt64(int64_t& out) const;
};

// CASN1ObjectIdentifier: OBJECT IDENTIFIER, tag 0x06, with its dotted text
// form in both directions. The text read is the library's own (arcs of up to
// 32 bits); the text written renders every arc of up to kMaxArcBits exactly
// and elides a longer one, so that no OID found in a file costs more than
// time linear in its length.
class CASN1ObjectIdentifier : public CASN1Object {
public:
    // Longest arc written in decimal: 1024 bits (309 digits), far above the
    // 128 bits of an X.667 UUID arc (2.25.<UUID>), the longest in real use.
    static constexpr u32 kMaxArcBits = 1024;
    // What stands for a longer arc: U+2026 HORIZONTAL ELLIPSIS in UTF-8, so
    // that 1.2.<arc of 2000 bits> reads "1.2.…". It is not dotted-number text:
    // no OID the library names has such an arc, so it matches none of them.
    static constexpr const char* kElidedArc = "\xE2\x80\xA6";

    // Copy; the tag is kept.
    CASN1ObjectIdentifier(const CASN1Object& source);
    // Tag 0x06, content encoded from the dotted text. Empty parts are
    // skipped ("1..2" reads as 1.2); a part counts its leading decimal digits
    // (none: 0). Throws ZEL_ERROR_INVALID (int) for fewer than two arcs, a
    // first arc above 2, a second arc above 39 under a first arc 0 or 1, or
    // an arc above 4294967295.
    explicit CASN1ObjectIdentifier(const char* dottedText);

    // Equal content octets (the tag is not compared).
    bool equals(const CASN1Object& other) const;

    // Appends the dotted text and a NUL octet (counted in out's length). Every
    // arc of up to kMaxArcBits is written exactly in decimal (an X.667 UUID
    // arc 2.25.<128-bit number> included); a longer one as kElidedArc. The
    // bits counted are the subidentifier's, leading zero groups left out (for
    // the first one, 40 * arc1 + arc2). An unfinished last subidentifier adds
    // nothing. Time linear in the content's length; never throws but for
    // memory.
    void toString(ZelByteArray& out) const;
    // The same text as a string, without the NUL. Every dotted text the
    // library makes from a value comes from here.
    std::string toText() const;
};

// CASN1OctetString: OCTET STRING, tag 0x04.
class CASN1OctetString : public CASN1Object {
public:
    // Tag 0x04 with these bytes as content (copied, taken over by move, or
    // shared with the CASN1Content).
    explicit CASN1OctetString(const ZelByteArray& content);
    explicit CASN1OctetString(ZelByteArray&& content);
    explicit CASN1OctetString(const CASN1Content& content);
    // Copy; the tag is kept.
    CASN1OctetString(const CASN1Object& source);
};

// CASN1BitString: BIT STRING, tag 0x03. The content starts with the
// unused-bits octet; value.remove(0) drops it (without copying) before the
// bits are used.
class CASN1BitString : public CASN1Object {
public:
    // Copy; the tag is kept.
    CASN1BitString(const CASN1Object& source);
};

// CASN1Boolean: BOOLEAN, tag 0x01; TRUE is FF, FALSE 00.
class CASN1Boolean : public CASN1Object {
public:
    explicit CASN1Boolean(bool value);
    // Copy; the tag is kept.
    CASN1Boolean(const CASN1Object& source);

    // True when the first content octet is not zero.
    bool getValue() const;
};

// CASN1Null: NULL, tag 0x05, empty content (05 00).
class CASN1Null : public CASN1Object {
public:
    CASN1Null();
    // Copy; the tag is kept.
    CASN1Null(const CASN1Object& source);
};

// CASN1UTCTime: UTCTime, tag 0x17; a GeneralizedTime copied from a parsed
// value keeps its tag 0x18. The content is the time text as encoded.
class CASN1UTCTime : public CASN1Object {
public:
    // Tag 0x17, content = the text's characters without the NUL.
    explicit CASN1UTCTime(const char* text);
    // Copy; the tag is kept.
    CASN1UTCTime(const CASN1Object& source);

    // Copies the content characters (13 for a UTCTime, 15 for a
    // GeneralizedTime), at most size - 1 of them, and ends them with a NUL.
    // An empty value gives the empty text; size 0 writes nothing.
    void getTime(char* buffer, u32 size) const;
};

// CAlgorithmIdentifier: AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT
// IDENTIFIER, parameters ANY OPTIONAL }.
class CAlgorithmIdentifier : public CASN1Sequence {
public:
    // Copy; the tag becomes 0x30 and the index is built.
    CAlgorithmIdentifier(const CASN1Object& source);
    // The OID of the text and a NULL as parameters (always NULL).
    explicit CAlgorithmIdentifier(const char* dottedOid);

    // Child 0 as an OBJECT IDENTIFIER.
    CASN1ObjectIdentifier getAlgorithm() const;
    // Child 1; an empty value with tag 0 when absent.
    CASN1Object getParameters() const;
};
