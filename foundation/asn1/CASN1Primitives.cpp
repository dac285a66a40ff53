#include "foundation/asn1/CASN1Primitives.h"

#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include "foundation/ZelBigInteger.h"

namespace {

const u8 kIntegerTag = 0x02;
const u8 kOctetStringTag = 0x04;
const u8 kNullTag = 0x05;
const u8 kOidTag = 0x06;
const u8 kBooleanTag = 0x01;
const u8 kUtcTimeTag = 0x17;

const uint64_t kMaxArc = 0xFFFFFFFFull;

// Appends v in base 128, most significant group first, bit 8 set on every
// octet but the last.
void appendBase128(ZelByteArray& out, uint64_t v) {
    u8 groups[10];
    int n = 0;
    do {
        groups[n++] = static_cast<u8>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.append(static_cast<u8>(groups[--n] | 0x80));
    out.append(groups[0]);
}

}  // namespace

// INTEGER

CASN1Integer::CASN1Integer(const CASN1Object& source) : CASN1Object(source) { tag = kIntegerTag; }

namespace {

// The n big-endian octets of a two's-complement value, less the leading
// octets that only repeat the sign of the next one.
CASN1Content minimalTwosComplement(uint64_t bits, size_t n) {
    u8 octets[8];
    for (size_t i = 0; i < n; ++i) octets[i] = static_cast<u8>(bits >> (8 * (n - 1 - i)));
    size_t first = 0;
    while (first + 1 < n && ((octets[first] == 0x00 && !(octets[first + 1] & 0x80)) ||
                             (octets[first] == 0xFF && (octets[first + 1] & 0x80))))
        ++first;
    return CASN1Content(octets + first, static_cast<u32>(n - first));
}

}  // namespace

CASN1Integer::CASN1Integer(int v) : CASN1Object(kIntegerTag) {
    value = minimalTwosComplement(static_cast<uint64_t>(static_cast<int64_t>(v)), sizeof(int));
}

CASN1Integer CASN1Integer::fromInt64(int64_t v) {
    CASN1Integer integer(0);
    integer.value = minimalTwosComplement(static_cast<uint64_t>(v), sizeof(int64_t));
    return integer;
}

bool CASN1Integer::getInt64(int64_t& out) const {
    const u8* d = value.getData();
    const u32 n = value.getLength();
    if (n == 0 || n > 8) return false;
    uint64_t v = (d[0] & 0x80) ? ~uint64_t{0} : 0;
    for (u32 i = 0; i < n; ++i) v = (v << 8) | d[i];
    out = static_cast<int64_t>(v);
    return true;
}

u32 CASN1Integer::getValue() const {
    const u8* d = value.getData();
    u32 n = value.getLength();
    u32 i = 0;
    while (i < n && d[i] == 0) ++i;
    if (n - i > 4) throw CASN1ParsingException();
    u32 v = 0;
    for (; i < n; ++i) v = (v << 8) | d[i];
    return v;
}

// OBJECT IDENTIFIER

CASN1ObjectIdentifier::CASN1ObjectIdentifier(const CASN1Object& source) : CASN1Object(source) {}

CASN1ObjectIdentifier::CASN1ObjectIdentifier(const char* dottedText) : CASN1Object(kOidTag) {
    std::vector<uint64_t> arcs;
    const char* p = dottedText ? dottedText : "";
    while (*p) {
        if (*p == '.') {
            ++p;
            continue;
        }
        uint64_t arc = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            arc = arc * 10 + static_cast<uint64_t>(*p - '0');
            if (arc > kMaxArc) throw ZEL_ERROR_INVALID;
        }
        while (*p && *p != '.') ++p;
        arcs.push_back(arc);
    }
    if (arcs.size() < 2 || arcs[0] > 2 || (arcs[0] < 2 && arcs[1] > 39)) throw ZEL_ERROR_INVALID;
    ZelByteArray content(static_cast<const u8*>(nullptr), 0);
    appendBase128(content, 40 * arcs[0] + arcs[1]);
    for (size_t k = 2; k < arcs.size(); ++k) appendBase128(content, arcs[k]);
    value = std::move(content);
}

bool CASN1ObjectIdentifier::equals(const CASN1Object& other) const { return value == other.value; }

namespace {

// The decimal text of one subidentifier: its base-128 digit groups (bit 8
// ignored), most significant first, less subtract (0 or 80, never more than
// the value). Up to 64 bits it is read natively; up to
// CASN1ObjectIdentifier::kMaxArcBits through the big-integer code (an X.667
// UUID arc has 128); a longer arc is elided, so that its cost does not grow
// with its size.
std::string subidentifierText(const u8* groups, u32 count, u32 subtract) {
    while (count > 0 && (groups[0] & 0x7F) == 0) {
        ++groups;
        --count;
    }
    int top = 0;  // significant bits of the leading group
    for (u8 g = count > 0 ? groups[0] & 0x7F : 0; g; g >>= 1) ++top;
    const uint64_t bits = count > 0 ? uint64_t{count - 1} * 7 + static_cast<uint64_t>(top) : 0;
    if (bits > CASN1ObjectIdentifier::kMaxArcBits) return CASN1ObjectIdentifier::kElidedArc;
    if (bits <= 64) {
        uint64_t v = 0;
        for (u32 i = 0; i < count; ++i) v = (v << 7) | (groups[i] & 0x7F);
        return std::to_string(v - subtract);
    }
    std::vector<u32> blocks((count * 7 + 31) / 32, 0);
    u32 bit = 0;
    for (u32 i = count; i-- > 0;)
        for (int b = 0; b < 7; ++b, ++bit)
            if ((groups[i] >> b) & 1) blocks[bit / 32] |= 1u << (bit % 32);
    // Over 64 bits the value exceeds 80: the borrow ends in a higher block.
    for (size_t k = 0; subtract != 0; ++k) {
        const u32 before = blocks[k];
        blocks[k] = before - subtract;
        subtract = before < subtract ? 1 : 0;
    }
    return bigUnsignedToString(BigUnsigned(blocks.data(), static_cast<u32>(blocks.size())));
}

}  // namespace

void CASN1ObjectIdentifier::toString(ZelByteArray& out) const {
    const std::string text = toText();
    out.append(reinterpret_cast<const u8*>(text.c_str()), static_cast<u32>(text.size() + 1));
}

std::string CASN1ObjectIdentifier::toText() const {
    std::string text;
    const u8* d = value.getData();
    const u32 n = value.getLength();
    u32 start = 0;
    for (u32 i = 0; i < n; ++i) {
        if (d[i] & 0x80) continue;  // not the last group of its subidentifier
        const u8* groups = d + start;
        const u32 count = i + 1 - start;
        if (start == 0) {
            // X.690 §8.19.4: the first subidentifier is 40 * arc1 + arc2,
            // with arc1 at most 2 and arc2 unbounded under 2.
            uint64_t small = 0;
            bool fits = true;
            for (u32 k = 0; k < count && fits; ++k) {
                fits = small < (uint64_t{1} << 56);
                small = (small << 7) | (groups[k] & 0x7F);
            }
            const u32 top = !fits || small >= 80 ? 2 : static_cast<u32>(small / 40);
            text += std::to_string(top);
            text += '.';
            text += subidentifierText(groups, count, 40 * top);
        } else {
            text += '.';
            text += subidentifierText(groups, count, 0);
        }
        start = i + 1;
    }
    // An unfinished last subidentifier (bit 8 set on its last octet) adds
    // nothing.
    return text;
}

// OCTET STRING

CASN1OctetString::CASN1OctetString(const ZelByteArray& content) : CASN1Object(kOctetStringTag) { value = content; }

CASN1OctetString::CASN1OctetString(ZelByteArray&& content) : CASN1Object(kOctetStringTag) {
    value = std::move(content);
}

CASN1OctetString::CASN1OctetString(const CASN1Content& content) : CASN1Object(kOctetStringTag) { value = content; }

CASN1OctetString::CASN1OctetString(const CASN1Object& source) : CASN1Object(source) {}

// BIT STRING

CASN1BitString::CASN1BitString(const CASN1Object& source) : CASN1Object(source) {}

// BOOLEAN

CASN1Boolean::CASN1Boolean(bool v) : CASN1Object(kBooleanTag) {
    u8 octet = v ? 0xFF : 0x00;
    value = CASN1Content(&octet, 1);
}

CASN1Boolean::CASN1Boolean(const CASN1Object& source) : CASN1Object(source) {}

bool CASN1Boolean::getValue() const { return value.getLength() > 0 && value.get(0) != 0; }

// NULL

CASN1Null::CASN1Null() : CASN1Object(kNullTag) {}

CASN1Null::CASN1Null(const CASN1Object& source) : CASN1Object(source) {}

// UTCTime

CASN1UTCTime::CASN1UTCTime(const char* text) : CASN1Object(kUtcTimeTag) {
    if (text) value = CASN1Content(reinterpret_cast<const u8*>(text), static_cast<u32>(std::strlen(text)));
}

CASN1UTCTime::CASN1UTCTime(const CASN1Object& source) : CASN1Object(source) {}

void CASN1UTCTime::getTime(char* buffer, u32 size) const {
    if (!buffer || size == 0) return;
    u32 n = value.getLength();
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(buffer, value.getData(), n);
    buffer[n] = '\0';
}

// AlgorithmIdentifier

CAlgorithmIdentifier::CAlgorithmIdentifier(const CASN1Object& source) : CASN1Sequence(source) {}

CAlgorithmIdentifier::CAlgorithmIdentifier(const char* dottedOid) {
    addElement(CASN1ObjectIdentifier(dottedOid));
    addElement(CASN1Null());
}

CASN1ObjectIdentifier CAlgorithmIdentifier::getAlgorithm() const { return CASN1ObjectIdentifier(elementAt(0)); }

CASN1Object CAlgorithmIdentifier::getParameters() const { return elementAt(1); }
