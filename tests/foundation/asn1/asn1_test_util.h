// Helpers of the DER tests: hex in and out, the committed openssl vectors,
// and a walk of a decoded value in the order `openssl asn1parse` lists it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/asn1/ASN1.h"
#include "support/test_support.h"

namespace asn1test {

struct OidVector {
    const char* dotted;
    const char* derHex;
    bool arcTooLarge;
};

struct IntegerVector {
    const char* text;
    long long asInt;
    const char* derHex;
    bool fitsInt;
    bool getValueDefined;
    u32 getValue;
};

struct TimeVector {
    const char* text;
    const char* derHex;
};

struct EncodingVector {
    const char* name;
    const char* derHex;
};

#include "vectors/asn1_vectors.inc"

inline std::string hexOf(const CASN1Content& c) { return c.toHexString(); }

inline std::string hexOf(const ZelByteArray& a) {
    ZelByteArray copy(a);
    return copy.toHexString();
}

inline std::string encodeHex(const CASN1Object& o) {
    ZelByteArray out;
    o.toByteArray(out);
    return out.toHexString();
}

inline const char* encodingOf(const std::string& name) {
    for (const EncodingVector& v : kEncodingVectors)
        if (name == v.name) return v.derHex;
    ADD_FAILURE() << "no encoding vector " << name;
    return "";
}

inline std::string vectorPath(const std::string& file) {
    return std::string(VANTOR_SOURCE_DIR) + "/tests/foundation/asn1/vectors/" + file;
}

inline ZelByteArray readVector(const std::string& file) {
    std::vector<unsigned char> bytes = vt::readBytes(vectorPath(file));
    EXPECT_FALSE(bytes.empty()) << file;
    return ZelByteArray(bytes.data(), static_cast<u32>(bytes.size()));
}

// One value as asn1parse lists it: offset, depth, tag, header length,
// content length (-1 for an indefinite length), constructed.
struct Row {
    long long offset;
    int depth;
    int tag;
    int hl;
    long long length;
    bool cons;
};

inline std::vector<Row> readTree(const std::string& name) {
    std::vector<Row> rows;
    for (const std::string& line : vt::readLines(vectorPath(name + ".tree"))) {
        if (line.empty() || line[0] == '#') continue;
        Row r{};
        int cons = 0;
        if (std::sscanf(line.c_str(), "%lld %d %d %d %lld %d", &r.offset, &r.depth, &r.tag, &r.hl, &r.length, &cons) != 6)
            ADD_FAILURE() << "bad tree line " << line;
        r.cons = cons != 0;
        rows.push_back(r);
    }
    return rows;
}

// Lists o and, for constructed values, its children in pre-order, the way
// asn1parse does; offsets assume each child takes header + content bytes.
inline void walk(const CASN1Object& o, long long offset, int depth, std::vector<Row>& rows) {
    Row r{offset, depth, o.getTag(), 2 + o.getLengthOctets(), o.value.getLength(), (o.getTag() & 0x20) != 0};
    rows.push_back(r);
    if (!r.cons) return;
    CASN1Sequence seq(o);
    long long childOffset = offset + r.hl;
    for (u32 i = 0; i < seq.getCount(); ++i) {
        CASN1Object child = seq.elementAt(i);
        walk(child, childOffset, depth + 1, rows);
        childOffset += 2 + child.getLengthOctets() + child.value.getLength();
    }
}

}  // namespace asn1test
