#include "foundation/asn1/CASN1Primitives.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

CASN1Integer::CASN1Integer(int v) : CASN1Object(kIntegerTag) {
    u8 octets[sizeof(int)];
    unsigned int bits = static_cast<unsigned int>(v);
    for (size_t i = 0; i < sizeof(int); ++i) octets[i] = static_cast<u8>(bits >> (8 * (sizeof(int) - 1 - i)));
    // Drop leading octets that only repeat the sign of the next one.
    size_t first = 0;
    while (first + 1 < sizeof(int) &&
           ((octets[first] == 0x00 && !(octets[first + 1] & 0x80)) ||
            (octets[first] == 0xFF && (octets[first + 1] & 0x80))))
        ++first;
    value = CASN1Content(octets + first, static_cast<u32>(sizeof(int) - first));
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

void CASN1ObjectIdentifier::toString(ZelByteArray& out) const {
    std::string text;
    const u8* d = value.getData();
    u32 n = value.getLength();
    uint64_t acc = 0;
    bool first = true;
    for (u32 i = 0; i < n; ++i) {
        // The first subidentifier carries two arcs: allow 80 more for it.
        uint64_t limit = first ? kMaxArc + 80 : kMaxArc;
        acc = (acc << 7) | (d[i] & 0x7F);
        if (acc > limit) {
            // Too large for an arc, unless this is an unfinished last one,
            // which adds nothing in any case.
            u32 j = i;
            while (j < n && (d[j] & 0x80)) ++j;
            if (j == n) break;
            throw CASN1ParsingException();
        }
        if (d[i] & 0x80) continue;
        if (first) {
            uint64_t top = acc / 40 > 2 ? 2 : acc / 40;
            text += std::to_string(top);
            text += '.';
            text += std::to_string(acc - 40 * top);
            first = false;
        } else {
            text += '.';
            text += std::to_string(acc);
        }
        acc = 0;
    }
    out.append(reinterpret_cast<const u8*>(text.c_str()), static_cast<u32>(text.size() + 1));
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
