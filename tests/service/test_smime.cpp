// The ".m7m" message splitter on hand-made layouts. Every message is held in
// a heap block of exactly its size, so a search that runs past the last byte
// is an AddressSanitizer finding.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "foundation/ZelBase64.h"
#include "service/formats/SMimeParts.h"

namespace {

struct Split {
    int code;
    std::string pkcs7;
    std::string timeStamp;
};

Split split(const std::string& message) {
    std::unique_ptr<u8[]> exact(new u8[message.size()]);
    if (!message.empty()) std::memcpy(exact.get(), message.data(), message.size());
    SMimeParts parts;
    Split s;
    s.code = parts.parseSMime(exact.get(), static_cast<u32>(message.size()));
    s.pkcs7.assign(reinterpret_cast<const char*>(parts.pkcs7Part.getData()), parts.pkcs7Part.getLength());
    s.timeStamp.assign(reinterpret_cast<const char*>(parts.timeStampPart.getData()), parts.timeStampPart.getLength());
    return s;
}

std::string withNul(const std::string& before, const std::string& after) { return before + '\0' + after; }

const std::string kTop = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
const std::string kEnvelopeHead = "Content-Type: application/pkcs7-mime\r\n\r\n";
const std::string kStampHead = "Content-Type: application/timestamp-reply\r\n\r\n";

TEST(SMimeParts, SplitsTheTwoParts) {
    struct Case {
        const char* name;
        std::string message;
        Split expected;
    } cases[] = {
        {"envelope then time stamp",
         kTop + "--B\r\n" + kEnvelopeHead + "ENV\r\n--B\r\n" + kStampHead + "TS\r\n--B--\r\n",
         {0, "ENV\r\n", "TS\r\n"}},
        // The body ends at the next delimiter, even in the middle of a line;
        // nothing of the second part reaches the first.
        {"delimiter in the middle of a line",
         kTop + "--B\r\n" + kEnvelopeHead + "EN--B\r\n" + kStampHead + "TS--B--",
         {0, "EN", "TS"}},
        // Binary bodies: the header-text searches end at a NUL byte, so the
        // time-stamp part is told apart even when it comes first.
        {"binary time stamp first",
         kTop + "--B\r\n" + kStampHead + std::string("0\x03\x02\x01\x00", 5) + "\r\n--B\r\n" + kEnvelopeHead +
             "ENV\r\n--B--",
         {0, "ENV\r\n", std::string("0\x03\x02\x01\x00\r\n", 7)}},
        // Text bodies: the search for the envelope's type word runs from the
        // first part on into the second part's headers.
        {"text time stamp first",
         kTop + "--B\r\n" + kStampHead + "TS\r\n--B\r\n" + kEnvelopeHead + "ENV\r\n--B--",
         {0, "TS\r\nENV\r\n", ""}},
        {"both parts envelopes",
         kTop + "--B\r\n" + kEnvelopeHead + "E1\r\n--B\r\n" + kEnvelopeHead + "E2\r\n--B--",
         {0, "E1\r\nE2\r\n", ""}},
        {"neither kind", kTop + "--B\r\nContent-Type: text/plain\r\n\r\nA\r\n--B\r\n\r\nB\r\n--B--", {0, "", ""}},
        // A first part without a blank line takes the second part's blank
        // line as its header end: past its delimiter, so its body is empty.
        {"header end past the delimiter",
         kTop + "--B\r\nContent-Type: application/pkcs7-mime\r\nENV\r\n--B\r\n" + kStampHead + "TS\r\n--B--",
         {0, "", "TS\r\n"}},
        {"empty bodies", kTop + "--B\r\n" + kEnvelopeHead + "--B\r\n" + kStampHead + "--B--", {0, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Split s = split(c.message);
        EXPECT_EQ(s.code, c.expected.code);
        EXPECT_EQ(s.pkcs7, c.expected.pkcs7);
        EXPECT_EQ(s.timeStamp, c.expected.timeStamp);
    }
}

TEST(SMimeParts, RefusesIncompleteLayouts) {
    const std::string whole =
        kTop + "--B\r\n" + kEnvelopeHead + "ENV\r\n--B\r\n" + kStampHead + "TS\r\n--B--\r\n";
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"empty", ""},
        {"one byte", "b"},
        {"ten bytes", "boundary=\""},
        {"ends after the opening quote", "Content-Type: multipart/mixed; boundary=\""},
        {"ends inside the value", "Content-Type: multipart/mixed; boundary=\"B"},
        {"no boundary parameter", "Content-Type: multipart/mixed\r\n\r\n--B\r\n" + kEnvelopeHead + "ENV\r\n--B--"},
        {"unquoted boundary", "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n" + kEnvelopeHead + "E\r\n--B--"},
        // The header text ends at a NUL: a quote behind it is not seen.
        {"NUL before the closing quote", withNul("boundary=\"B", "\"\r\n--B\r\n--B\r\n--B")},
        {"one delimiter", kTop + "--B\r\n" + kEnvelopeHead + "ENV\r\n"},
        {"two delimiters", kTop + "--B\r\n" + kEnvelopeHead + "ENV\r\n--B\r\n" + kStampHead + "TS\r\n"},
        {"message ends with a delimiter's prefix", kTop + "--B\r\n" + kEnvelopeHead + "E\r\n--B\r\n" + kStampHead + "-"},
        {"second part without a blank line", kTop + "--B\r\n" + kEnvelopeHead + "E\r\n--B\r\nContent-Type: x\r\nTS--B--"},
        {"no blank line at all", kTop.substr(0, kTop.size() - 2) + "--B\r\nA\r\n--B\r\nB\r\n--B--"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split(c.message).code, -1);
    }
    // Every prefix of a good message is refused or split within its bytes.
    for (size_t n = 0; n < whole.size(); ++n) {
        Split s = split(whole.substr(0, n));
        EXPECT_LE(s.pkcs7.size() + s.timeStamp.size(), n);
    }
}

TEST(SMimeParts, FindBytesStaysInsideItsRange) {
    const std::string text = "xx--Bxx--B";
    const u8* base = reinterpret_cast<const u8*>(text.data());
    EXPECT_EQ(findBytes(base, 10, "--B"), base + 2);
    EXPECT_EQ(findBytes(base + 3, 7, "--B"), base + 7);
    EXPECT_EQ(findBytes(base, 4, "--B"), nullptr);  // would end past the range
    EXPECT_EQ(findBytes(base, 0, "x"), nullptr);
    EXPECT_EQ(findBytes(base, 10, ""), nullptr);
    // Bytes after a NUL are still searched: delimiters are found by length.
    const std::string binary("\0\0--B", 5);
    EXPECT_EQ(findBytes(reinterpret_cast<const u8*>(binary.data()), 5, "--B"),
              reinterpret_cast<const u8*>(binary.data()) + 2);
}

TEST(SMimeParts, TimeStampPartInBothEncodings) {
    const std::string der("\x30\x03\x02\x01\x00\r\n", 7);
    char text[64];
    base64Encode(text, reinterpret_cast<const u8*>(der.data()), 5);
    std::string wrapped = std::string(text, 4) + "\r\n" + std::string(text + 4) + "\r\n";
    struct Case {
        const char* name;
        std::string part;
        std::string expected;
    } cases[] = {
        {"DER as it stands", der, der},
        {"base64 in CR LF lines", wrapped, der.substr(0, 5)},
        {"text that is not base64", "not base64!\r\n", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SMimeParts parts;
        parts.timeStampPart.append(reinterpret_cast<const u8*>(c.part.data()), static_cast<u32>(c.part.size()));
        ZelByteArray out;
        out.append(0x7F);  // appended to, never replaced
        EXPECT_EQ(parts.getTimeStampPart(out), 0);
        ASSERT_GE(out.getLength(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.getData()) + 1, out.getLength() - 1), c.expected);
    }
}

}  // namespace
