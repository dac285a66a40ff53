// How deep the arrays and dictionaries of a PDF nest, found before PoDoFo
// parses it. ISO 32000-1 §7.3.6 and §7.3.7 set no limit; PoDoFo 0.9 reads a
// dictionary inside a dictionary by recursion with no depth guard (its guard
// stops arrays only), so a few thousand nested dictionaries overflow the
// stack of the thread that loads the file, whatever the caller does after.
#pragma once

#include <cstddef>

// The deepest nesting of arrays and dictionaries a PDF may have: PoDoFo's own
// limit for arrays, far beyond any real document's structure and far within
// any thread's stack.
constexpr int kMaxPdfNesting = 256;

// True when no array or dictionary of the file nests deeper than
// kMaxPdfNesting: in the objects of the file itself, and in the objects of
// its object streams (ISO 32000-1 §7.5.7), which PoDoFo decodes and parses
// while it loads the file, decrypted as PoDoFo decrypts them when the
// document is encrypted (ISO 32000-1 §7.6: the empty user password), under
// each definition of its encryption dictionary in the file (a file that
// defines it more than four times is refused). Literal
// and hexadecimal strings, comments and stream data are skipped, as PoDoFo
// skips them. An object stream that cannot be decoded here (a filter PoDoFo
// lacks, damaged data) is skipped as well, unless the document is encrypted:
// it may then have been decrypted with another key than PoDoFo finds, and
// the file is refused. When it returns false it has logged why. Linear in
// the file and in the decoded size of its object streams.
bool PdfNestingWithinLimit(const char* bytes, size_t length);
