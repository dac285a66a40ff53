// One DER value: an identifier octet and its content octets.
#pragma once

#include <memory>

#include "foundation/ZelByteArray.h"
#include "foundation/asn1/CASN1Content.h"
#include "foundation/asn1/CASN1Exception.h"

// CASN1Object: a DER value (tag, content octets) and the decoder and encoder
// of the layer. Decoding accepts BER lengths (short, long forms of up to four
// octets, minimal or not, and indefinite lengths, which are re-made definite)
// and checks every length against the bytes that remain before reading or
// allocating. Encoding always writes DER definite lengths.
//
// Tags are single octets: the octet after the tag is always the first length
// octet. A value decoded out of a larger encoding held in memory (a child of
// a sequence, a value decoded from a CASN1Content or from a ZelByteArray
// handed over by move) views that encoding instead of copying it; see
// CASN1Content.
class CASN1Object {
public:
    // Empty value, tag 0.
    CASN1Object();
    // Copy: tag = source.getTag(), content shared with the source.
    CASN1Object(const CASN1Object& source);
    CASN1Object(CASN1Object&& source) noexcept;
    // Empty value with this tag.
    explicit CASN1Object(u8 tag);
    // Decodes the next value of the reader and leaves it just behind it.
    explicit CASN1Object(ZelBufferedReader& reader);
    // Decode the first value of the bytes; bytes behind it are ignored. The
    // content is copied once, except from a ZelByteArray handed over by move
    // or from a CASN1Content, which the value then views.
    explicit CASN1Object(const ZelByteArray& bytes);
    explicit CASN1Object(ZelByteArray&& bytes);
    explicit CASN1Object(const CASN1Content& bytes);
    CASN1Object(const u8* data, u32 length);
    virtual ~CASN1Object();

    // tag = source.getTag(), content shared with the source.
    CASN1Object& operator=(const CASN1Object& source);
    CASN1Object& operator=(CASN1Object&& source) noexcept;

    virtual u8 getTag() const { return tag; }
    void setTag(u8 t) { tag = t; }
    // Long-form length octets the value was decoded with (k of 0x8k); 0 for
    // the short and indefinite forms and for values built in memory.
    u8 getLengthOctets() const { return lengthOctets; }

    // Appends the DER encoding (getTag, definite length, content) to out.
    void toByteArray(ZelByteArray& out) const;

    // The DER encoding toByteArray would append is these bytes, compared
    // where the content lies (no copy is made, however large the value).
    bool encodes(const u8* der, u32 length) const;

    // Equal getTag results and equal content bytes.
    bool operator==(const CASN1Object& other) const;
    bool operator!=(const CASN1Object& other) const { return !(*this == other); }

    // Decodes one value from the reader: appends its content octets to value,
    // stores its tag and long-form length-octet count, leaves the reader
    // behind it and returns the content length. On an exception nothing is
    // appended and the reader does not move.
    static u32 decode(ZelBufferedReader& reader, u8* tag, ZelByteArray* value, u8* lengthOctets);

    // The content octets.
    CASN1Content value;

protected:
    u8 tag = 0;
    u8 lengthOctets = 0;

private:
    // Decodes the value at data[0..size) into tag, value and lengthOctets and
    // returns the bytes it takes. When block is given, data lies inside it
    // and a definite-length content becomes a view of the block.
    u32 decodeFrom(const u8* data, u32 size, const std::shared_ptr<const ZelByteArray>* block);
};
