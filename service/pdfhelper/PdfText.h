// Caller texts in a PDF: option texts are UTF-8, and a PDF wants its text
// strings in PDFDocEncoding or UTF-16BE, and the text of a standard-font
// appearance in that font's WinAnsiEncoding.
#pragma once

#include <cstddef>
#include <string>

#include <podofo/podofo.h>

// ISO 32000-1 §7.9.2.2: a text string (/Reason, /Location, /Name, a field's
// /T) in PDFDocEncoding when every character has a code there, else in
// UTF-16BE after the byte-order mark FE FF. A text that is not well-formed
// UTF-8 is read byte by byte as ISO 8859-1; an incomplete sequence at its
// very end (a text cut at its field's size) is left out. Null reads as "".
PoDoFo::PdfString pdfTextString(const char* utf8);

// The text as PoDoFo's painter draws it in a standard font with
// WinAnsiEncoding (ISO 32000-1 Annex D.2): each character that encoding
// lacks becomes "?" and is counted in missing; at most maxCharacters
// characters are kept. The text is read as pdfTextString reads it.
PoDoFo::PdfString winAnsiText(const std::string& utf8, size_t maxCharacters, size_t* missing);
