/*
 * Keeps the children of a SEQUENCE or SET encoded back to back in value, with m_offsets holding
 * where each one starts. buildIndex rescans the content; elementAt decodes a child as a view of
 * the parent's block. addElement appends and extends the index by one when it can, while insert
 * and remove build a new content array and reindex. sortDer puts the children into DER set order,
 * and hasFields matches the children against a list of expected tags.
 */
#include "foundation/asn1/CASN1Sequence.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/asn1/DerCodec.h"

namespace {

const u8 kSequenceTag = 0x30;
const u8 kSetTag = 0x31;

}  // namespace

CASN1GenericSequence::CASN1GenericSequence(u8 t) : CASN1Object(t) {}

CASN1GenericSequence::CASN1GenericSequence(const CASN1Object& source) : CASN1Object(source) { buildIndex(); }

CASN1GenericSequence::CASN1GenericSequence(const CASN1Object& source, u8 t) : CASN1Object(source) {
    tag = t;
    buildIndex();
}

// Stops at the first child der::valueSize rejects, so bytes behind a malformed child stay
// unindexed and m_count counts only the children before it.
u32 CASN1GenericSequence::buildIndex() {
    m_offsets.clear();
    const u8* data = value.getData();
    u32 length = value.getLength();
    u32 offset = 0;
    while (offset < length) {
        u32 size;
        try {
            size = der::valueSize(data + offset, length - offset);
        } catch (const CASN1ParsingException&) {
            break;
        }
        m_offsets.push_back(offset);
        offset += size;
    }
    m_count = static_cast<u32>(m_offsets.size());
    return m_count;
}

CASN1Object CASN1GenericSequence::elementAt(u32 i) const {
    u32 length = value.getLength();
    if (i >= m_count || m_offsets[i] >= length) return CASN1Object();
    // Decode from a view of the rest of the content: nothing is copied.
    u32 start = m_offsets[i];
    // The view runs to the end of the content; decoding takes only its first value, sharing the
    // parent's block.
    return CASN1Object(CASN1Content(value.block(), value.offset() + start, length - start));
}

void CASN1GenericSequence::addElement(const CASN1Object& child) {
    const u32 at = value.getLength();
    // An index that reaches the end of the content grows by the one
    // element, so that adding n elements costs n, not n squared.
    bool indexed = m_count == 0 && at == 0;
    // With offsets {0, 5} and a last child of 3 octets, at = 8 and indexed holds. Trailing
    // unparsed bytes or a parse error leave it false and force a full rescan.
    if (m_count > 0 && m_offsets.back() < at) {
        try {
            indexed = m_offsets.back() + der::valueSize(value.getData() + m_offsets.back(), at - m_offsets.back()) == at;
        } catch (const CASN1ParsingException&) {
        }
    }
    // edit gives the content a block of its own when it is shared, so children fetched earlier
    // keep their bytes.
    child.toByteArray(value.edit());
    if (!indexed) {
        buildIndex();
        return;
    }
    m_offsets.push_back(at);
    m_count = static_cast<u32>(m_offsets.size());
}

void CASN1GenericSequence::insertElementAt(const CASN1Object& child, int i) {
    if (i < 0 || static_cast<u32>(i) > m_count) throw ZEL_ERROR_INVALID;
    u32 length = value.getLength();
    u32 at = static_cast<u32>(i) == m_count ? length : m_offsets[i];
    if (at > length) at = length;
    ZelByteArray encoding(static_cast<const u8*>(nullptr), 0);
    child.toByteArray(encoding);
    ZelByteArray content(static_cast<const u8*>(nullptr), 0);
    content.reserve(length + encoding.getLength());
    content.append(value.getData(), at);
    content.append(encoding);
    content.append(value.getData() + at, length - at);
    value = std::move(content);
    buildIndex();
}

void CASN1GenericSequence::removeElementAt(int i) {
    if (i < 0 || static_cast<u32>(i) >= m_count) throw ZEL_ERROR_INVALID;
    u32 length = value.getLength();
    u32 start = m_offsets[i];
    // For the last indexed child the range runs to the end of the content, so unindexed bytes
    // behind it go too.
    u32 end = static_cast<u32>(i) + 1 < m_count ? m_offsets[i + 1] : length;
    if (end > length) end = length;
    if (start > end) start = end;
    ZelByteArray content(static_cast<const u8*>(nullptr), 0);
    content.reserve(length - (end - start));
    content.append(value.getData(), start);
    content.append(value.getData() + end, length - end);
    value = std::move(content);
    buildIndex();
}

void CASN1GenericSequence::removeAll() {
    value.clear();
    m_offsets.clear();
    m_count = 0;
}

CASN1GenericSequence& CASN1GenericSequence::operator=(const CASN1Object& source) {
    CASN1Object::operator=(source);
    buildIndex();
    return *this;
}

CASN1Sequence::CASN1Sequence() : CASN1GenericSequence(kSequenceTag) {}

// The decoded tag is replaced by 0x30; the byte-array and content constructors below keep the
// decoded tag.
CASN1Sequence::CASN1Sequence(ZelBufferedReader& reader) : CASN1GenericSequence(CASN1Object(reader), kSequenceTag) {}

CASN1Sequence::CASN1Sequence(const CASN1Object& source) : CASN1GenericSequence(source, kSequenceTag) {}

CASN1Sequence::CASN1Sequence(const ZelByteArray& bytes) : CASN1GenericSequence(CASN1Object(bytes)) {}

CASN1Sequence::CASN1Sequence(ZelByteArray&& bytes) : CASN1GenericSequence(CASN1Object(std::move(bytes))) {}

CASN1Sequence::CASN1Sequence(const CASN1Content& bytes) : CASN1GenericSequence(CASN1Object(bytes)) {}

CASN1SetOf::CASN1SetOf() : CASN1GenericSequence(kSetTag) {}

CASN1SetOf::CASN1SetOf(const CASN1Object& source) : CASN1GenericSequence(source, kSetTag) {}

void CASN1SetOf::sortDer() {
    std::vector<ZelByteArray> encodings;
    for (u32 i = 0; i < getCount(); ++i) {
        encodings.emplace_back();
        elementAt(i).toByteArray(encodings.back());
    }
    // X.690 §11.6: ascending order of the encodings compared as octet
    // strings, the shorter padded at its end with 0 octets (so of two that
    // agree up to the shorter's end, the shorter comes first).
    std::stable_sort(encodings.begin(), encodings.end(), [](const ZelByteArray& a, const ZelByteArray& b) {
        const u32 n = std::min(a.getLength(), b.getLength());
        const int c = n ? std::memcmp(a.getData(), b.getData(), n) : 0;
        if (c != 0) return c < 0;
        return a.getLength() < b.getLength();
    });
    // Starting from an empty sequence lets each addElement extend the index by one instead of
    // rescanning.
    removeAll();
    for (const ZelByteArray& e : encodings) addElement(CASN1Object(e));
}

// The inner tag gives way to a context-specific constructed one over the same content: n = 1 gives
// 0xA1.
CASN1OptionalField::CASN1OptionalField(const CASN1Object& inner, u8 n)
    : CASN1Object(inner), number(n) {
    tag = static_cast<u8>(0xA0 | n);
}

// One cursor walks the children: a field matches on tag or a nonzero other, a missing optional
// field is skipped, a missing required one fails, and every child must be used. Fields {02, A0
// optional, 30} match children 02, 30.
bool hasFields(const CASN1GenericSequence& sequence, std::initializer_list<FieldShape> fields) {
    u32 i = 0;
    for (const FieldShape& field : fields) {
        const u8 tag = i < sequence.getCount() ? sequence.elementAt(i).getTag() : 0;
        if (i < sequence.getCount() && (tag == field.tag || (field.other != 0 && tag == field.other)))
            ++i;
        else if (!field.optional)
            return false;
    }
    return i == sequence.getCount();
}
