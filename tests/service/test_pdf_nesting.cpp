// The nesting scan that runs before PoDoFo parses a PDF: which bytes count as
// nesting and which do not (strings, comments, stream data), read as the
// PDF syntax reads them. Whole files are in test_verify_pdf.cpp; these are the
// lexical cases, on byte strings.
#include <gtest/gtest.h>

#include <string>

#include "service/formats/PdfNesting.h"

namespace {

// Concatenates n copies of s, so times("[", 3) gives "[[[", and an n of zero or less gives an
// empty string.
std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Passes the data pointer with an explicit size rather than a C string, so the scan reads exactly
// the bytes each case builds.
bool within(const std::string& bytes) { return PdfNestingWithinLimit(bytes.data(), bytes.size()); }

TEST(PdfNesting, WhatCountsAsNesting) {
    // One past kMaxPdfNesting is the smallest depth that must be refused; the first case sits
    // exactly at kMaxPdfNesting and must pass, so together they pin the limit from both sides.
    const int over = kMaxPdfNesting + 1;
    struct Case {
        const char* what;
        std::string bytes;
        bool within;
    };
    // A true case holds only if the scanner skips the over-deep run, as inside a string, comment
    // or stream data; a false case shows the same run counted once that skipping ends.
    const Case cases[] = {
        {"dictionaries at the limit", times("<< /a ", kMaxPdfNesting) + times(">>", kMaxPdfNesting), true},
        {"dictionaries over it", times("<< /a ", over), false},
        {"dictionaries without blanks", times("<</a", over), false},
        {"arrays over it", times("[", over), false},
        {"closed ones do not add up", times("1 0 obj << /a [ << >> ] >> endobj\n", 5000), true},
        {"stray closers do not lower the depth", times("] >> > ) ", 10) + times("[", over), false},
        {"a literal string", "(" + times("<<[", over) + ")", true},
        {"a literal string after an escaped parenthesis", "(\\) (x) " + times("[", over) + ")", true},
        {"a literal string ends where its parentheses balance", "((x)) " + times("[", over), false},
        {"an escaped backslash does not escape the parenthesis", "(\\\\) " + times("[", over), false},
        {"a hex string", "<" + times("3c5b", over) + ">", true},
        {"an empty hex string is not a dictionary", times("<> ", over), true},
        {"a comment, to the end of its line", "%" + times("[", over) + "\r" + "[]", true},
        {"a comment ends at the line", "%\n" + times("[", over), false},
        {"stream data", "<< /Length 9 >>\nstream\n" + times("[", over) + "\nendstream\n", true},
        {"stream data after CR LF", "<< >>stream\r\n" + times("<<", over) + "\r\nendstream", true},
        {"after endstream it counts again", "<< >> stream\n[\nendstream " + times("[", over), false},
        {"stream that follows no dictionary", "[ stream\n" + times("[", over) + "\nendstream ]", false},
        {"a name is no keyword", "<< >> /stream\n" + times("[", over) + "\nendstream", false},
        {"stream data without its end is read as objects", "<< >> stream\n" + times("[", over), false},
    };
    // All cases run in one test, so the label is printed on failure to name the case that broke.
    for (const Case& c : cases) EXPECT_EQ(within(c.bytes), c.within) << c.what;
}

}  // namespace
