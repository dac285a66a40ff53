/*
 * Reads an X.501 Name held as a sequence of RDN sets, producing its common name and a comma-joined
 * short=value text, and decides whether a piece of text names it. Every reader goes through
 * firstPair, so only the first type/value pair of each RDN is ever looked at. Text matching first
 * tries the layout getNameAsString writes, then parses RFC 4514 text into TextRdn lists with
 * parseNameText and parseValue and compares them RDN by RDN through rdnNames, pairNames and
 * typeNames. Types match by dotted OID, display-name map entry or kShortNames; values match case-
 * and blank-folded, or as DER octets for '#' values.
 */
#include "pki/CName.h"

#include <cstring>
#include <vector>

#include "foundation/ZelLogger.h"
#include "pki/settings.h"

namespace {

// First AttributeTypeAndValue of an RDN (a SET OF).
CASN1Sequence firstPair(const CASN1Object& rdn) {
    CASN1SetOf set(rdn);
    return CASN1Sequence(set.elementAt(0));
}

}  // namespace

CName::CName(const CASN1Object& source) : CASN1Sequence(source) {}

std::string CName::getCommonName() const {
    static const CASN1ObjectIdentifier commonName("2.5.4.3");
    // RDNs are scanned in encoded order and the first match returns, so a name with two commonName
    // RDNs yields the earlier one in its encoding.
    for (u32 i = 0; i < getCount(); ++i) {
        CASN1Sequence pair = firstPair(elementAt(i));
        if (pair.elementAt(0) == commonName) {
            CASN1Object value = pair.elementAt(1);
            // The content octets are copied with an explicit length, whatever string type tags
            // them, so any embedded zero byte stays in the returned string.
            return std::string(reinterpret_cast<const char*>(value.value.getData()), value.value.getLength());
        }
    }
    return std::string();
}

void CName::getNameAsString(ZelByteArray& out) const {
    g_logger.debug(0, "--> CName::getNameAsString", "%s", "");
    for (u32 i = 0; i < getCount(); ++i) {
        CASN1Sequence pair = firstPair(elementAt(i));
        // An RDN whose first pair lacks a value is skipped entirely, and no ',' is written for it.
        if (pair.getCount() < 2) continue;
        const std::string dotted = CASN1ObjectIdentifier(pair.elementAt(0)).toText();
        std::string shortName;
        if (!oidMapName(dotted, shortName)) shortName = dotted;
        // The ',' goes before a pair only when out already holds bytes, so two pairs come out as
        // x=a,y=b with no blanks.
        if (out.getLength() > 0) out.append(static_cast<u8>(','));
        out.append(reinterpret_cast<const u8*>(shortName.data()), static_cast<u32>(shortName.size()));
        out.append(static_cast<u8>('='));
        CASN1Object value = pair.elementAt(1);
        out.append(value.value.getData(), value.value.getLength());
    }
    // The zero byte makes out usable as a C string but is counted in its length, which is why the
    // trace below subtracts one.
    out.append(static_cast<u8>(0));
    // A name is text its holder chose (a TSA may echo the password it was
    // sent into its certificate's names): the trace gives its length only.
    g_logger.debug(0, "<-- CName::getNameAsString", "[%u bytes]", out.getLength() - 1);
}

namespace {

// A type=value pair of a name's string form; hex: value holds the octets of
// a '#' value (a DER encoding).
struct TextPair {
    // Holds the type as folded produced it: lowercase, blank-collapsed, possibly still carrying an
    // oid. prefix.
    std::string type;
    std::string value;
    bool hex = false;
};
using TextRdn = std::vector<TextPair>;

// RFC 4514 §3 and the further short names openssl and the XAdES tools print.
const struct {
    // Names are lowercase because types are folded before lookup, and several names share one OID
    // (cn and commonname, for example).
    const char* name;
    const char* oid;
} kShortNames[] = {
    {"cn", "2.5.4.3"},       {"commonname", "2.5.4.3"},  {"sn", "2.5.4.4"},
    {"surname", "2.5.4.4"},  {"serialnumber", "2.5.4.5"}, {"c", "2.5.4.6"},
    {"l", "2.5.4.7"},        {"st", "2.5.4.8"},          {"s", "2.5.4.8"},
    {"street", "2.5.4.9"},   {"o", "2.5.4.10"},          {"ou", "2.5.4.11"},
    {"t", "2.5.4.12"},       {"title", "2.5.4.12"},      {"gn", "2.5.4.42"},
    {"givenname", "2.5.4.42"}, {"initials", "2.5.4.43"}, {"dnqualifier", "2.5.4.46"},
    {"pseudonym", "2.5.4.65"}, {"organizationidentifier", "2.5.4.97"},
    {"dc", "0.9.2342.19200300.100.1.25"}, {"uid", "0.9.2342.19200300.100.1.1"},
    {"e", "1.2.840.113549.1.9.1"}, {"email", "1.2.840.113549.1.9.1"}, {"emailaddress", "1.2.840.113549.1.9.1"},
    // RFC 4519 §2 and X.520 names the toolkits also print.
    {"g", "2.5.4.42"},  {"dnq", "2.5.4.46"},  {"name", "2.5.4.41"},  {"businesscategory", "2.5.4.15"},
    {"postaladdress", "2.5.4.16"},  {"postalcode", "2.5.4.17"},  {"postofficebox", "2.5.4.18"},
    {"generationqualifier", "2.5.4.44"},  {"description", "2.5.4.13"},
    {"unstructuredname", "1.2.840.113549.1.9.2"},
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// A '+' joins pairs of one multi-valued RDN while ',' and ';' end an RDN; parseNameText tells them
// apart.
bool isSeparator(char c) { return c == ',' || c == ';' || c == '+'; }

std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ASCII case folded, blanks trimmed and each inner run made one blank.
std::string folded(const std::string& s) {
    std::string out;
    bool blank = false;
    for (char c : lowerCase(s)) {
        if (isBlank(c)) {
            // A blank only sets a pending flag, and only once something is in out, so leading
            // blanks vanish and trailing ones are never written: "  A\tB  " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// The value after '=' at text[i]: '#' hex, "quoted" or escaped text; i ends
// on the separator behind it, or the end. False for a malformed value.
bool parseValue(const std::string& text, size_t& i, TextPair& pair) {
    const size_t n = text.size();
    if (i < n && text[i] == '#') {
        pair.hex = true;
        // Each two hex digits form one octet and the loop stops at a separator or blank, so
        // "#0a0b0c" gives three octets; a trailing unpaired digit at the end of the text fails
        // because lo is then -1.
        for (++i; i < n && !isSeparator(text[i]) && !isBlank(text[i]); i += 2) {
            int hi = zelHexValue(text[i]), lo = i + 1 < n ? zelHexValue(text[i + 1]) : -1;
            if (hi < 0 || lo < 0) return false;
            pair.value += static_cast<char>(hi * 16 + lo);
        }
        // A '#' with no digits after it is malformed.
        return !pair.value.empty();
    }
    const bool quoted = i < n && text[i] == '"';
    if (quoted) ++i;
    size_t kept = 0;  // unescaped trailing blanks are not part of the value
    // Unquoted, the value runs to the next separator; quoted, it runs to the closing '"', so
    // separators inside quotes are kept.
    while (i < n && (quoted ? text[i] != '"' : !isSeparator(text[i]))) {
        if (text[i] == '\\') {
            if (i + 1 >= n) return false;
            // A backslash followed by two hex digits is one octet (\2c gives ','); otherwise the
            // next character is taken literally (\, also gives ','). Both update kept, so an
            // escaped trailing blank survives the trim.
            int hi = zelHexValue(text[i + 1]), lo = i + 2 < n ? zelHexValue(text[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                pair.value += static_cast<char>(hi * 16 + lo);
                i += 3;
            } else {
                pair.value += text[i + 1];
                i += 2;
            }
            kept = pair.value.size();
            continue;
        }
        pair.value += text[i];
        // In a quoted value every character is kept; unquoted, kept only advances past non-blank
        // characters, so "abc  " before a ',' is cut back to "abc" by the resize.
        if (quoted || !isBlank(text[i])) kept = pair.value.size();
        ++i;
    }
    if (quoted) {
        // A quote that is never closed makes the value malformed.
        if (i >= n) return false;
        ++i;
    }
    pair.value.resize(kept);
    return true;
}

// RFC 4514 §3 text into RDNs; false for text of another form.
bool parseNameText(const std::string& text, std::vector<TextRdn>& rdns) {
    const size_t n = text.size();
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < n && isBlank(text[i])) ++i;
    };
    skipBlanks();
    // Blank or empty text parses as zero RDNs and succeeds; isNameText rejects that through its
    // empty check.
    if (i == n) return true;
    TextRdn rdn;
    for (;;) {
        skipBlanks();
        size_t start = i;
        while (i < n && text[i] != '=' && !isSeparator(text[i])) ++i;
        if (i >= n || text[i] != '=') return false;
        TextPair pair;
        pair.type = folded(text.substr(start, i - start));
        if (pair.type.empty()) return false;
        ++i;
        skipBlanks();
        if (!parseValue(text, i, pair)) return false;
        skipBlanks();
        rdn.push_back(pair);
        if (i >= n) break;
        if (!isSeparator(text[i])) return false;
        // Only ',' or ';' closes the current RDN; after '+' the next pair joins it, so
        // "a=1+b=2,c=3" gives two RDNs of two and one pairs.
        if (text[i++] != '+') {
            rdns.push_back(rdn);
            rdn.clear();
        }
    }
    // The last RDN is pushed here because the loop leaves at the end of text without passing a
    // separator.
    rdns.push_back(rdn);
    return true;
}

bool typeNames(const std::string& type, const std::string& dotted) {
    // The oid. prefix is dropped first, so "OID.2.5.4.3", folded to "oid.2.5.4.3", compares as the
    // dotted type.
    std::string t = type.compare(0, 4, "oid.") == 0 ? type.substr(4) : type;
    if (t == dotted) return true;
    std::string display;
    // The display name is lowercased to meet the folded type, so text written with this process's
    // map matches even for names missing from kShortNames.
    if (oidMapName(dotted, display) && lowerCase(display) == t) return true;
    for (const auto& entry : kShortNames)
        if (t == entry.name && dotted == entry.oid) return true;
    return false;
}

std::string dottedType(const CASN1Sequence& pair) { return CASN1ObjectIdentifier(pair.elementAt(0)).toText(); }

bool pairNames(const TextPair& text, const CASN1Sequence& pair) {
    if (!typeNames(text.type, dottedType(pair))) return false;
    CASN1Object value = pair.elementAt(1);
    if (text.hex) {
        ZelByteArray der;
        // A '#' value is compared byte for byte, without folding, with the encoding toByteArray
        // gives for the value.
        value.toByteArray(der);
        return der.getLength() == text.value.size() &&
               std::memcmp(der.getData(), text.value.data(), text.value.size()) == 0;
    }
    std::string raw(reinterpret_cast<const char*>(value.value.getData()), value.value.getLength());
    // Other values compare as content octets after case and blank folding, so "ACME  Corp" matches
    // "acme corp".
    return folded(raw) == folded(text.value);
}

bool rdnNames(const TextRdn& text, const CASN1Object& rdn) {
    CASN1Sequence pair = firstPair(rdn);
    // An RDN without a value pair never matches.
    if (pair.getCount() < 2) return false;
    // Any pair of the text RDN may match the single first pair, so "cn=x+o=y" matches an RDN whose
    // first pair is o=y.
    for (const TextPair& p : text)
        if (pairNames(p, pair)) return true;
    return false;
}

}  // namespace

bool CName::isNameText(const std::string& text) {
    std::vector<TextRdn> rdns;
    if (!parseNameText(text, rdns) || rdns.empty()) return false;
    for (const TextRdn& rdn : rdns)
        for (const TextPair& pair : rdn) {
            std::string t = pair.type.compare(0, 4, "oid.") == 0 ? pair.type.substr(4) : pair.type;
            const bool dotted = !t.empty() && t.find_first_not_of("0123456789.") == std::string::npos &&
                                t.front() != '.' && t.back() != '.' && t.find("..") == std::string::npos;
            bool known = dotted;
            // Only exact kShortNames entries count here; unlike typeNames, the display-name map is
            // not consulted.
            for (const auto& entry : kShortNames) known = known || t == entry.name;
            if (!known) return false;
        }
    return true;
}

bool CName::matchesText(const std::string& text) const {
    // The getNameAsString layout is tried first because its unescaped values may not parse as RFC
    // 4514 text.
    if (matchesOwnText(text)) return true;
    std::vector<TextRdn> rdns;
    // The count compared is that of all RDNs, including any without a value pair.
    if (!parseNameText(text, rdns) || rdns.size() != getCount()) return false;
    const size_t n = rdns.size();
    bool encodedOrder = true, reversed = true;
    // Both orders are followed in one pass, which stops once neither can still hold; in a
    // three-RDN name, encoded RDN 0 is compared with text RDN 0 and text RDN 2.
    for (size_t i = 0; i < n && (encodedOrder || reversed); ++i) {
        CASN1Object rdn = elementAt(static_cast<u32>(i));
        encodedOrder = encodedOrder && rdnNames(rdns[i], rdn);
        reversed = reversed && rdnNames(rdns[n - 1 - i], rdn);
    }
    return encodedOrder || reversed;
}

// getNameAsString's layout, read along the name: its values are raw (a ','
// in a value is not escaped), and its type names come from the display-name
// map of the process that wrote it, which may differ from this one's.
bool CName::matchesOwnText(const std::string& text) const {
    // at walks the text in step with the RDNs; each value is matched by its exact length rather
    // than by searching for ',', so a ',' inside a value does not split it.
    size_t at = 0;
    bool first = true;
    for (u32 i = 0; i < getCount(); ++i) {
        CASN1Sequence pair = firstPair(elementAt(i));
        if (pair.getCount() < 2) continue;
        // RDNs without a value pair are skipped just as getNameAsString skips them, keeping the
        // ',' count in step.
        if (!first && (at >= text.size() || text[at++] != ',')) return false;
        first = false;
        const size_t equals = text.find('=', at);
        if (equals == std::string::npos || !typeNames(folded(text.substr(at, equals - at)), dottedType(pair)))
            return false;
        CASN1Object value = pair.elementAt(1);
        const std::string raw(reinterpret_cast<const char*>(value.value.getData()), value.value.getLength());
        // Values compare exactly here, with no folding.
        if (text.compare(equals + 1, raw.size(), raw) != 0) return false;
        at = equals + 1 + raw.size();
    }
    // Leftover text fails, so a longer text does not match on a prefix, and a trailing zero byte
    // in text counts as leftover; a name whose RDNs all lack values matches only empty text.
    return at == text.size();
}
