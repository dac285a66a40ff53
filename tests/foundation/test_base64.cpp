// Base64 against python3's base64 module (b64encode, b64decode with
// validate=True) as the oracle.
#include "foundation/ZelBase64.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string toHex(const std::string& s) {
    static const char digits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

std::string fromHex(const std::string& h) {
    std::string s;
    for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return s;
}

// Runs a python3 snippet over lines of hex read from a file; returns its
// output lines.
std::vector<std::string> python(const std::string& body, const std::vector<std::string>& inputs) {
    vt::TempDir dir;
    std::string in;
    for (const std::string& s : inputs) in += toHex(s) + "\n";
    vt::writeFile(dir.file("in"), in);
    vt::writeFile(dir.file("oracle.py"),
                  "import base64, binascii, sys\n"
                  "for line in open(sys.argv[1]):\n"
                  "    data = bytes.fromhex(line.strip())\n" +
                      body);
    std::string out;
    EXPECT_EQ(0, vt::run("python3 " + vt::shq(dir.file("oracle.py")) + " " + vt::shq(dir.file("in")), &out));
    std::vector<std::string> lines;
    std::istringstream ss(out);
    for (std::string l; std::getline(ss, l);) lines.push_back(l);
    EXPECT_EQ(inputs.size(), lines.size());
    return lines;
}

std::string pseudoRandom(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// Encodes into a heap buffer of exactly the documented size, so that the
// sanitizer sees any write past it; reads only the exact input bytes.
std::string encodeChars(const std::string& in) {
    std::unique_ptr<u8[]> src(new u8[in.size() + 1]);
    std::memcpy(src.get(), in.data(), in.size());
    const size_t room = (in.size() + 2) / 3 * 4 + 1;
    std::unique_ptr<char[]> out(new char[room]);
    std::memset(out.get(), 'X', room);
    base64Encode(out.get(), src.get(), static_cast<u32>(in.size()));
    EXPECT_EQ('\0', out[room - 1]);
    return std::string(out.get());
}

TEST(Base64, EncodingMatchesPython) {
    std::vector<std::string> inputs = {"", "a", "ab", "abc", std::string(1, '\xff'), std::string("\0\0\0", 3)};
    for (size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 57, 1000, 65537}) inputs.push_back(pseudoRandom(n, static_cast<unsigned>(n)));
    const std::vector<std::string> expected = python("    print(base64.b64encode(data).decode())\n", inputs);
    ASSERT_EQ(inputs.size(), expected.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("input length " + std::to_string(inputs[i].size()));
        EXPECT_EQ(expected[i], encodeChars(inputs[i]));
        std::string out = "previous content";
        EXPECT_TRUE(base64EncodeString(inputs[i], out));
        EXPECT_EQ(expected[i], out);
    }
}

TEST(Base64, ShortLastGroupReadsNothingBeyondTheInput) {
    // 0xFF followed by different bytes in memory: only the first is input.
    const u8 a[2] = {0xFF, 0x00}, b[2] = {0xFF, 0xFF};
    char outA[5], outB[5];
    base64Encode(outA, a, 1);
    base64Encode(outB, b, 1);
    EXPECT_STREQ("/w==", outA);
    EXPECT_STREQ("/w==", outB);
}

struct Decoded {
    long count;
    std::string bytes;  // the first count bytes
};

Decoded decodeBlocks(const std::string& text) {
    const size_t room = text.size() / 4 * 3 + 1;
    std::unique_ptr<u8[]> out(new u8[room]);
    const long n = base64DecodeBlocks(out.get(), text.c_str());
    if (n < 0) return {n, ""};
    return {n, std::string(reinterpret_cast<char*>(out.get()), static_cast<size_t>(n))};
}

TEST(Base64, DecodingMatchesPythonStrictDecoder) {
    std::vector<std::string> texts = {
        "", "YWJj", "YWI=", "YQ==", "YWJjZA==", "YR==",  // non-zero spare bits are ignored
        "YWJ", "YWJjY", "YWJjYQ", "YWJjYQ=",                // not whole groups
        "YW\nJj", "YWJj\n", " YWJj", "YWJj YWJj", "YW*j", "YWJjYW*j",  // not in the alphabet
        "YW-j", "YW_j",                                    // URL-safe alphabet
        std::string("YW\x80j"), std::string("YWJj\xff\x41\x41\x41"),
        "=QQQ", "====",                                    // "=" first in a group
        "YQ==YWJj", "YQ==YQ==", "Y=Q=", "YQ=a", "YWI=YWI="  // padding not at the end
    };
    for (size_t n : {1, 2, 3, 30, 31, 32, 3000}) {
        std::string data = pseudoRandom(n, static_cast<unsigned>(n) + 100);
        char buf[4200];
        base64Encode(buf, reinterpret_cast<const u8*>(data.data()), static_cast<u32>(n));
        texts.push_back(buf);
    }
    const std::vector<std::string> expected = python(
        "    try:\n"
        "        print(base64.b64decode(data, validate=True).hex())\n"
        "    except binascii.Error:\n"
        "        print('ERR')\n",
        texts);
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE("text \"" + texts[i] + "\"");
        const Decoded d = decodeBlocks(texts[i]);
        u8* block = base64Decode(texts[i].c_str());
        if (expected[i] == "ERR") {
            EXPECT_EQ(-1, d.count);
            EXPECT_EQ(nullptr, block);
        } else {
            const std::string want = fromHex(expected[i]);
            EXPECT_EQ(static_cast<long>(want.size()), d.count);
            EXPECT_EQ(want, d.bytes);
            ASSERT_NE(nullptr, block);
            // The whole block: decoded bytes, then zeros to its end.
            std::string all(reinterpret_cast<char*>(block), texts[i].size() / 4 * 3 + 1);
            EXPECT_EQ(want + std::string(all.size() - want.size(), '\0'), all);
        }
        std::free(block);
    }
}

TEST(Base64, PaddingRulesWherePythonDiffers) {
    // A last group of one character and three "=" holds no whole byte: it is
    // valid and adds nothing (python's strict decoder refuses it).
    EXPECT_EQ(0, decodeBlocks("Y===").count);
    // A group made of "=" alone is not valid, even after whole groups
    // (python ignores such a group).
    EXPECT_EQ(-1, decodeBlocks("YWJj====").count);
    const Decoded d = decodeBlocks("YWJjY===");
    EXPECT_EQ(3, d.count);
    EXPECT_EQ("abc", d.bytes);
}

}  // namespace
