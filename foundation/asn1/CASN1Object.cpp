/*
 * Builds, decodes and encodes one tag-length-content value. Each decoding constructor goes through
 * decodeFrom, which reads the header with der::readHeader and then either rebuilds an
 * indefinite-length content into a fresh array or views the definite content inside a shared block
 * when one is passed, copying it otherwise. toByteArray and encodes both regenerate the header
 * with der::writeHeader, so encodes matches exactly what toByteArray appends.
 */
#include "foundation/asn1/CASN1Object.h"

#include <cstring>
#include <utility>

#include "foundation/asn1/DerCodec.h"

CASN1Object::CASN1Object() = default;

// The tag is read through the virtual getTag, so copying a subclass that overrides it stores the
// overridden tag.
CASN1Object::CASN1Object(const CASN1Object& source)
    : value(source.value), tag(source.getTag()), lengthOctets(source.lengthOctets) {}

CASN1Object::CASN1Object(CASN1Object&& source) noexcept
    : value(std::move(source.value)), tag(source.getTag()), lengthOctets(source.lengthOctets) {}

CASN1Object::CASN1Object(u8 t) : tag(t) {}

CASN1Object::CASN1Object(ZelBufferedReader& reader) {
    // The reader moves only after decodeFrom returns, so a throwing decode leaves its position
    // unchanged.
    u32 consumed = decodeFrom(reader.current(), reader.remaining(), nullptr);
    reader.setPosition(reader.getPosition() + consumed);
}

CASN1Object::CASN1Object(const ZelByteArray& bytes) { decodeFrom(bytes.getData(), bytes.getLength(), nullptr); }

CASN1Object::CASN1Object(ZelByteArray&& bytes) {
    // Moving the bytes into a shared block lets the content view them instead of copying them.
    std::shared_ptr<const ZelByteArray> block = std::make_shared<const ZelByteArray>(std::move(bytes));
    decodeFrom(block->getData(), block->getLength(), &block);
}

CASN1Object::CASN1Object(const CASN1Content& bytes) { decodeFrom(bytes.getData(), bytes.getLength(), &bytes.block()); }

CASN1Object::CASN1Object(const u8* data, u32 length) { decodeFrom(data, length, nullptr); }

CASN1Object::~CASN1Object() = default;

CASN1Object& CASN1Object::operator=(const CASN1Object& source) {
    if (this != &source) {
        value = source.value;
        tag = source.getTag();
        lengthOctets = source.lengthOctets;
    }
    return *this;
}

CASN1Object& CASN1Object::operator=(CASN1Object&& source) noexcept {
    if (this != &source) {
        value = std::move(source.value);
        tag = source.getTag();
        lengthOctets = source.lengthOctets;
    }
    return *this;
}

u32 CASN1Object::decodeFrom(const u8* data, u32 size, const std::shared_ptr<const ZelByteArray>* block) {
    der::Header h = der::readHeader(data, size);
    u32 consumed;
    // An indefinite-length content is rebuilt into a fresh array, never a view; remakeIndefinite
    // also returns the bytes taken.
    if (h.indefinite) {
        ZelByteArray content(static_cast<const u8*>(nullptr), 0);
        consumed = der::remakeIndefinite(data, size, h, content);
        value = std::move(content);
    } else {
        consumed = h.headerSize + h.length;
        if (block && *block && h.length) {
            // The offset comes from the pointers: a value at block start + 10 with a two-octet
            // header gives 12.
            u32 offset = static_cast<u32>(data + h.headerSize - (*block)->getData());
            value = CASN1Content(*block, offset, h.length);
        } else {
            value = CASN1Content(data + h.headerSize, h.length);
        }
    }
    tag = h.tag;
    lengthOctets = h.lengthOctets;
    return consumed;
}

u32 CASN1Object::decode(ZelBufferedReader& reader, u8* tag, ZelByteArray* value, u8* lengthOctets) {
    const u8* data = reader.current();
    u32 size = reader.remaining();
    der::Header h = der::readHeader(data, size);
    u32 before = value->getLength();
    u32 consumed;
    if (h.indefinite) {
        consumed = der::remakeIndefinite(data, size, h, *value);
    } else {
        value->append(data + h.headerSize, h.length);
        consumed = h.headerSize + h.length;
    }
    *tag = h.tag;
    *lengthOctets = h.lengthOctets;
    reader.setPosition(reader.getPosition() + consumed);
    return value->getLength() - before;
}

void CASN1Object::toByteArray(ZelByteArray& out) const {
    u32 n = value.getLength();
    u8 hdr[6];
    u32 hl = der::writeHeader(getTag(), n, hdr);
    // A fresh array gets exactly the encoding's size; an array that collects
    // several encodings keeps its geometric growth.
    if (out.getLength() == 0 && n <= 0xFFFFFFFFu - hl) out.reserve(hl + n);
    out.append(hdr, hl);
    out.append(value.getData(), n);
}

bool CASN1Object::encodes(const u8* der, u32 length) const {
    const u32 n = value.getLength();
    u8 hdr[6];
    const u32 hl = der::writeHeader(getTag(), n, hdr);
    // The length is compared in 64 bits so that hl + n cannot wrap; an empty content skips its
    // memcmp.
    return static_cast<uint64_t>(length) == static_cast<uint64_t>(hl) + n && std::memcmp(der, hdr, hl) == 0 &&
           (n == 0 || std::memcmp(der + hl, value.getData(), n) == 0);
}

// lengthOctets is not compared, so one value decoded with short- and long-form lengths compares
// equal.
bool CASN1Object::operator==(const CASN1Object& other) const {
    return getTag() == other.getTag() && value == other.value;
}
