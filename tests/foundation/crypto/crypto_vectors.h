// Reads the committed known-answer files written by
// tests/tools/gen_crypto_vectors.py (lines 'tag field field ...').
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace cv {

typedef std::vector<unsigned char> Bytes;

inline std::string vectorPath(const std::string& name) {
    return std::string(VANTOR_SOURCE_DIR) + "/tests/foundation/crypto/vectors/" + name;
}

// Every line with the given tag, split into its fields (tag removed).
inline std::vector<std::vector<std::string>> records(const std::string& file, const std::string& tag) {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : vt::readLines(vectorPath(file))) {
        std::istringstream in(line);
        std::string t;
        if (!(in >> t) || t != tag) continue;
        std::vector<std::string> fields;
        std::string f;
        while (in >> f) fields.push_back(f);
        out.push_back(fields);
    }
    return out;
}

inline std::string field(const std::string& file, const std::string& tag) {
    auto r = records(file, tag);
    return r.empty() || r[0].empty() ? std::string() : r[0][0];
}

// Hex text to bytes; "-" is the empty string.
inline Bytes hex(const std::string& h) {
    Bytes b;
    if (h == "-") return b;
    std::string s = h.size() % 2 ? "0" + h : h;
    for (size_t i = 0; i < s.size(); i += 2) b.push_back((unsigned char)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

// Big-endian number right-aligned in a field of len bytes.
inline void place(unsigned char* fieldStart, size_t len, const std::string& h) {
    Bytes b = hex(h);
    while (b.size() > len && b[0] == 0) b.erase(b.begin());
    for (size_t i = 0; i < len; ++i) fieldStart[i] = 0;
    for (size_t i = 0; i < b.size() && i < len; ++i) fieldStart[len - b.size() + i] = b[i];
}

}  // namespace cv
