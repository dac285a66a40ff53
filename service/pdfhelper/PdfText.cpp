#include "service/pdfhelper/PdfText.h"

#include <unordered_map>

namespace {

// The code points of well-formed UTF-8 (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF). A sequence that the end of the text
// cuts short is left out: the context cuts a long text at its field's size,
// wherever that falls. False for any other malformation.
bool decodeUtf8(const std::string& text, std::u32string& out) {
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length;
        char32_t c;
        char32_t least;
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, c = lead & 0x1F, least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, c = lead & 0x0F, least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, c = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        size_t k = 1;
        for (; k < length && i + k < n; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        if (k < length) return true;  // cut short by the end of the text
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.push_back(c);
        i += length;
    }
    return true;
}

// The caller's characters: UTF-8, or, when the text is not UTF-8, its
// bytes as ISO 8859-1 (whose code points are the byte values).
std::u32string characters(const std::string& text) {
    std::u32string out;
    if (decodeUtf8(text, out)) return out;
    out.clear();
    for (unsigned char byte : text) out.push_back(byte);
    return out;
}

// A one-byte encoding of PoDoFo's (PdfDocEncoding, WinAnsiEncoding) read
// backwards: the code of each character it has.
class CodeTable {
public:
    explicit CodeTable(const PoDoFo::PdfEncoding* encoding) {
        for (int code = 255; code >= 1; --code) {
            // PoDoFo gives each code's character as a UTF-16BE unit.
            const unsigned unit = encoding->GetCharCode(code);
            const char32_t c = ((unit & 0xFF) << 8) | (unit >> 8);
            if (c != 0) m_codes[c] = static_cast<unsigned char>(code);
        }
    }
    // The code of c, or -1 when the encoding lacks it.
    int code(char32_t c) const {
        auto it = m_codes.find(c);
        return it == m_codes.end() ? -1 : it->second;
    }

private:
    std::unordered_map<char32_t, unsigned char> m_codes;
};

const CodeTable& pdfDocEncoding() {
    static const CodeTable table(PoDoFo::PdfEncodingFactory::GlobalPdfDocEncodingInstance());
    return table;
}

const CodeTable& winAnsiEncoding() {
    static const CodeTable table(PoDoFo::PdfEncodingFactory::GlobalWinAnsiEncodingInstance());
    return table;
}

// ISO 32000-1 §7.9.2.2: the byte-order mark, then UTF-16BE (surrogate
// pairs above U+FFFF). PoDoFo takes bytes that begin with the mark as such.
PoDoFo::PdfString utf16String(const std::u32string& text) {
    std::string bytes = "\xFE\xFF";
    auto unit = [&](char32_t u) {
        bytes.push_back(static_cast<char>(u >> 8));
        bytes.push_back(static_cast<char>(u & 0xFF));
    };
    for (char32_t c : text) {
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return PoDoFo::PdfString(bytes.data(), static_cast<PoDoFo::pdf_long>(bytes.size()));
}

}  // namespace

PoDoFo::PdfString pdfTextString(const char* utf8) {
    const std::u32string text = characters(utf8 ? utf8 : "");
    std::string bytes;
    for (char32_t c : text) {
        int code = pdfDocEncoding().code(c);
        if (code < 0) return utf16String(text);
        bytes.push_back(static_cast<char>(code));
    }
    // "þÿ" in PDFDocEncoding would read as the byte-order mark.
    if (bytes.compare(0, 2, "\xFE\xFF") == 0) return utf16String(text);
    return PoDoFo::PdfString(bytes.data(), static_cast<PoDoFo::pdf_long>(bytes.size()));
}

PoDoFo::PdfString winAnsiText(const std::string& utf8, size_t maxCharacters, size_t* missing) {
    std::u32string text = characters(utf8);
    if (text.size() > maxCharacters) text.resize(maxCharacters);
    size_t lacking = 0;
    for (char32_t& c : text) {
        if (winAnsiEncoding().code(c) < 0) {
            c = U'?';
            ++lacking;
        }
    }
    if (missing) *missing = lacking;
    // Handed over as Unicode: the font's encoding turns each character into
    // its one-byte WinAnsiEncoding code, which now exists for every one.
    return utf16String(text);
}
