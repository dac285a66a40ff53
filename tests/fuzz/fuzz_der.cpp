// libFuzzer target for the DER decoder: decode every value of the input,
// walk the children of constructed values, read the primitive types, and
// check that the DER re-encoding decodes to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/asn1/ASN1.h"

namespace {

const int kMaxWalkDepth = 48;

void check(bool ok) {
    if (!ok) std::abort();
}

void readPrimitive(const CASN1Object& o) {
    switch (o.getTag()) {
        case 0x02:
            try {
                (void)CASN1Integer(o).getValue();
            } catch (const CASN1ParsingException&) {
            }
            break;
        case 0x06: {
            // Any content prints (no exception): arcs of any size in decimal.
            ZelByteArray text;
            CASN1ObjectIdentifier(o).toString(text);
            check(text.getLength() > 0 && text.getData()[text.getLength() - 1] == 0);
            break;
        }
        case 0x17:
        case 0x18: {
            char buffer[20];
            CASN1UTCTime(o).getTime(buffer, sizeof buffer);
            break;
        }
        case 0x03: {
            CASN1BitString bits(o);
            if (bits.value.getLength()) bits.value.remove(0);
            break;
        }
        case 0x01:
            (void)CASN1Boolean(o).getValue();
            break;
        default:
            break;
    }
}

void walk(const CASN1Object& o, int depth) {
    // The DER re-encoding decodes back to the same value.
    ZelByteArray encoding;
    o.toByteArray(encoding);
    CASN1Object again(encoding);
    check(again == o);
    check(again.getLengthOctets() == 0 || o.value.getLength() >= 0x80);

    if (!(o.getTag() & 0x20)) {
        readPrimitive(o);
        return;
    }
    if (depth >= kMaxWalkDepth) return;
    CASN1Sequence seq(o);
    u32 count = seq.getCount();
    for (u32 i = 0; i < count; ++i) walk(seq.elementAt(i), depth + 1);
    check(seq.elementAt(count).getTag() == 0);
    if (count > 0) {
        // Changing a copy keeps the source and the index consistent.
        CASN1Sequence copy(seq);
        copy.removeElementAt(static_cast<int>(count - 1));
        check(copy.getCount() <= count - 1);
        copy.insertElementAt(seq.elementAt(0), 0);
        check(copy.getCount() >= 1);
        check(seq.getCount() == count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    ZelByteArray input(data, static_cast<u32>(size));
    ZelBufferedReader reader(input);
    for (;;) {
        try {
            CASN1Object o(reader);
            walk(o, 0);
        } catch (const CASN1ObjectNotFoundException&) {
            break;
        } catch (const CASN1ParsingException&) {
            break;
        }
    }
    // The same input taken over by move, viewed without copying.
    try {
        CASN1Sequence seq{ZelByteArray(data, static_cast<u32>(size))};
        walk(seq, 0);
    } catch (const CASN1Exception&) {
    }
    return 0;
}
