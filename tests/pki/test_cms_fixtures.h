// CMS envelopes made by `openssl cms -sign` with the test PKI, and what
// `openssl cms -cmsout -print` says about them, for the CMS and signed
// document tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/asn1/ASN1.h"
#include "support/peers.h"
#include "support/test_support.h"

namespace cmstest {

// Views the string's bytes as u8 and takes the length from size(), so binary content with NUL
// bytes passes through whole.
inline ZelByteArray toArray(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

// The length comes from getLength() rather than from a terminator, so embedded zero bytes are
// kept.
inline std::string toString(const ZelByteArray& a) {
    return std::string(reinterpret_cast<const char*>(a.getData()), a.getLength());
}

inline std::string toString(const CASN1Content& c) {
    return std::string(reinterpret_cast<const char*>(c.getData()), c.getLength());
}

// Serialises the object with toByteArray so its encoding can be compared byte for byte with
// strings read from files.
inline std::string der(const CASN1Object& o) {
    ZelByteArray out;
    o.toByteArray(out);
    return toString(out);
}

// Uppercase, two digits per byte, high nibble first: the byte 0x3A becomes "3A".
inline std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

inline std::string unhex(const std::string& text) {
    std::string out;
    // Pairs are read from the left and a trailing odd character is dropped, so "3A7" gives the
    // single byte 0x3A.
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string oidText(const CASN1Object& o) {
    ZelByteArray text;
    CASN1ObjectIdentifier(o).toString(text);
    // Empty text gives ""; otherwise the text is read as a C string, up to its first NUL byte.
    return text.getLength() ? std::string(reinterpret_cast<const char*>(text.getData())) : "";
}

// Unsigned big-endian value of an INTEGER's content, as decimal text.
inline std::string decimal(const CASN1Content& c) {
    unsigned long long v = 0;
    // Shifts each content byte in big-endian order, so content 01 00 gives "256"; a leading 00
    // sign byte adds nothing.
    for (u32 i = 0; i < c.getLength(); ++i) v = (v << 8) | c.get(i);
    return std::to_string(v);
}

// Runs a command that must succeed and returns its output.
inline std::string mustRun(const std::string& command) {
    std::string out;
    // EXPECT rather than ASSERT, so the test carries on and the caller still gets the output; a
    // failure reports the command and what it printed.
    int rc = vt::run(command, &out);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
}

// ---------------------------------------------------------------------------
// The oracle: fields of an envelope as `openssl cms -cmsout -print` lists them.

struct PrintedSigner {
    std::string serial;                   // decimal
    std::string digestOid;                // dotted
    std::vector<std::string> signedAttrs; // dotted types, in order
    std::string signingTime;              // "YYMMDDhhmmssZ" from "Dec 14 14:34:30 2026 GMT", or ""
    // Raw bytes gathered from the hex dump lines that follow "signature:".
    std::string signature;                // bytes
    // True when the line after "unsignedAttrs:" is anything other than "<ABSENT>".
    bool hasUnsignedAttrs = false;
};

struct PrintedEnvelope {
    // Counted from the "d.certificate:" and "d.crl:" lines seen before "signerInfos:".
    int certificates = 0;
    int crls = 0;
    bool detached = false;
    // One entry per signer identifier line, in printed order.
    std::vector<PrintedSigner> signers;
};

inline std::string trim(const std::string& s) {
    // Only spaces are stripped, not tabs; a line of nothing but spaces gives "".
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

inline size_t indentOf(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    // A blank line counts as indented by its full length.
    return b == std::string::npos ? s.size() : b;
}

// "name (1.2.3)" -> "1.2.3"
inline std::string parenthesisedOid(const std::string& s) {
    size_t open = s.rfind('('), close = s.rfind(')');
    // Uses the last pair of parentheses, so a name that itself holds parentheses still yields the
    // trailing OID; no "(" gives "".
    return open == std::string::npos || close < open ? "" : s.substr(open + 1, close - open - 1);
}

// One line of a hex dump, "0000 - 99 c0 34-1c ...   ascii", to bytes.
inline bool hexDumpLine(const std::string& line, std::string& bytes) {
    std::string t = trim(line);
    // After trimming, the offset is four hex digits followed by " - ", so the first byte pair
    // starts at index 7.
    if (t.size() < 8 || t.compare(4, 3, " - ") != 0 || !std::isxdigit(static_cast<unsigned char>(t[0]))) return false;
    size_t i = 7;
    while (i + 1 < t.size() && std::isxdigit(static_cast<unsigned char>(t[i])) &&
           std::isxdigit(static_cast<unsigned char>(t[i + 1]))) {
        bytes.push_back(static_cast<char>(std::stoi(t.substr(i, 2), nullptr, 16)));
        i += 2;
        // Stops at the end of the line, or at two spaces (the gap before the ASCII column), so
        // printable text is never read as hex. Otherwise it skips the single separator, which is a
        // space or "-" as in "34-1c". For "0000 - 99 c0-1c   ..." the bytes are 99, C0 and 1C.
        if (i >= t.size() || (t[i] == ' ' && (i + 1 >= t.size() || t[i + 1] == ' '))) break;
        ++i;
    }
    // Appends to bytes without clearing them, so successive dump lines build up one signature.
    return true;
}

// "Dec 14 14:34:30 2026 GMT" -> "261214143430Z"
inline std::string printedTimeToUtc(const std::string& p) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::istringstream in(p);
    std::string mon, day, hms, year;
    in >> mon >> day >> hms >> year;
    int m = 0;
    // An unknown month leaves m at 0.
    for (int k = 0; k < 12; ++k)
        if (mon == months[k]) m = k + 1;
    char buf[32];
    // The hms indices skip the colons at 2 and 5. "Dec 14 14:34:30 2026 GMT" gives year "26",
    // month 12, day 14 and "143430", so "261214143430Z". A padded day such as "Jan  5" is read
    // past its extra space and printed as "05".
    std::snprintf(buf, sizeof buf, "%s%02d%02d%c%c%c%c%c%cZ", year.substr(2).c_str(), m, std::stoi(day), hms[0],
                  hms[1], hms[3], hms[4], hms[6], hms[7]);
    return buf;
}

inline PrintedEnvelope parsePrint(const std::string& text) {
    PrintedEnvelope env;
    std::istringstream in(text);
    std::string line;
    bool inSigners = false;
    // The section records which nested block of the current signer the following lines belong to.
    enum { NONE, DIGEST, SIGNED_ATTRS, SIGNATURE } section = NONE;
    size_t attrsIndent = 0;
    std::string lastAttr;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        // Before "signerInfos:" only envelope-level counts are gathered; every line after it
        // belongs to some signer.
        if (!inSigners) {
            if (t == "d.certificate:") ++env.certificates;
            if (t == "d.crl:") ++env.crls;
            if (t == "eContent: <ABSENT>") env.detached = true;
            if (t == "signerInfos:") inSigners = true;
            continue;
        }
        // Each signer's printout starts with its identifier line, so a new signer is opened there
        // and any unfinished section is dropped.
        if (t == "d.issuerAndSerialNumber:" || t == "d.subjectKeyIdentifier:") {
            env.signers.emplace_back();
            section = NONE;
            continue;
        }
        if (env.signers.empty()) continue;
        PrintedSigner& s = env.signers.back();
        if (section == SIGNATURE) {
            // Hex dump lines keep extending the signature. The first line that is not one closes
            // the section and then falls through to be matched normally.
            if (hexDumpLine(line, s.signature)) continue;
            section = NONE;
        }
        // Values openssl prints through asn1parse ("  4:d=2  hl=2 ...") are
        // not indented with the attribute.
        bool asn1parseLine = line.find(":d=") != std::string::npos;
        // The attribute block ends at the first non-empty line indented no deeper than
        // "signedAttrs:" itself.
        if (section == SIGNED_ATTRS && !t.empty() && !asn1parseLine && indentOf(line) <= attrsIndent) section = NONE;
        // Only the first serialNumber of a signer is kept.
        if (t.rfind("serialNumber: ", 0) == 0 && s.serial.empty()) s.serial = t.substr(14);
        else if (t == "digestAlgorithm:") section = DIGEST;
        else if (section == DIGEST && t.rfind("algorithm: ", 0) == 0) {
            s.digestOid = parenthesisedOid(t);
            section = NONE;
        } else if (t == "signedAttrs:") {
            section = SIGNED_ATTRS;
            attrsIndent = indentOf(line);
        } else if (section == SIGNED_ATTRS && t.rfind("object: ", 0) == 0) {
            lastAttr = parenthesisedOid(t);
            s.signedAttrs.push_back(lastAttr);
        } else if (section == SIGNED_ATTRS && t.rfind("UTCTIME:", 0) == 0 && lastAttr == "1.2.840.113549.1.9.5") {
            s.signingTime = printedTimeToUtc(t.substr(8));
        } else if (t == "signature:") {
            section = SIGNATURE;
        } else if (t.rfind("unsignedAttrs:", 0) == 0) {
            std::string next;
            // Peeks at the next line and then seeks back, so that line is still handled by the
            // loop.
            std::streampos at = in.tellg();
            std::getline(in, next);
            s.hasUnsignedAttrs = trim(next) != "<ABSENT>";
            in.seekg(at);
        }
    }
    return env;
}

inline PrintedEnvelope printEnvelope(const std::string& derPath) {
    // The path is shell-quoted, and mustRun flags a non-zero exit.
    return parsePrint(mustRun("openssl cms -cmsout -print -inform DER -in " + vt::shq(derPath)));
}

// ---------------------------------------------------------------------------
// Making envelopes.

// Splices a DER CRL as [1] crls in front of the signerInfos of a DER
// envelope (openssl cms cannot include CRLs when signing); dropCerts also
// removes the [0] certificates.
inline const char* kSpliceCrlPy = R"PY(
import sys
def tlv(b, i):
    t = b[i]; l = b[i + 1]; s = i + 2
    if l & 0x80:
        n = l & 0x7F; l = int.from_bytes(b[s:s + n], 'big'); s += n
    return t, s, l
def enc(t, c):
    n = len(c)
    if n < 128: h = bytes([n])
    else:
        nb = n.to_bytes((n.bit_length() + 7) // 8, 'big'); h = bytes([0x80 | len(nb)]) + nb
    return bytes([t]) + h + c
def children(c):
    out = []; i = 0
    while i < len(c):
        t, s, l = tlv(c, i); out.append(c[i:s + l]); i = s + l
    return out
env = open(sys.argv[1], 'rb').read(); crl = open(sys.argv[2], 'rb').read()
t, s, l = tlv(env, 0); ci = children(env[s:s + l])
t, s, l = tlv(ci[1], 0); sdEnc = ci[1][s:s + l]
t, s, l = tlv(sdEnc, 0); sd = children(sdEnc[s:s + l])
if sys.argv[4] == '1': sd = [x for x in sd if x[0] != 0xA0]
t, s, l = tlv(crl, 0)
sd.insert(len(sd) - 1, enc(0xA1, crl))
open(sys.argv[3], 'wb').write(enc(0x30, ci[0] + enc(0xA0, enc(0x30, b''.join(sd)))))
)PY";

// A test PKI without peers and a directory of envelopes signed with it.
class Signing {
public:
    Signing() : pki(false) {
        // 10000 bytes: openssl -stream writes them as three segments.
        std::string content;
        // Adding i/256 shifts each 256-byte block, so the pattern does not repeat. For example,
        // i=1 gives 7, and i=256 gives (1792+1)&0xFF = 1.
        for (int i = 0; i < 10000; ++i) content.push_back(static_cast<char>((i * 7 + i / 256) & 0xFF));
        // Kept in memory so tests can compare with embedded or extracted content without rereading
        // the file.
        contentBytes = content;
        vt::writeFile(contentPath(), content);
        // Written once into the directory so spliceCrl can run it with python3.
        vt::writeFile(dir.file("splice.py"), kSpliceCrlPy);
    }

    std::string contentPath() const { return dir.file("content.bin"); }

    std::string signerArgs(const std::string& name) const {
        // Starts with a space, so several signers' arguments can be appended one after another.
        return " -signer " + vt::shq(pki.cert(name)) + " -inkey " + vt::shq(pki.key(name));
    }

    // openssl cms -sign with the options; returns the output path.
    std::string sign(const std::string& file, const std::string& options,
                     const std::vector<std::string>& signers = {"qualified"}) const {
        std::string out = dir.file(file);
        // -binary keeps the content bytes as they are, with no text canonicalisation, so they
        // match contentBytes.
        std::string cmd = "openssl cms -sign -binary -in " + vt::shq(contentPath()) + " -out " + vt::shq(out);
        for (const std::string& s : signers) cmd += signerArgs(s);
        // The options are appended raw, so callers must quote them. stderr is merged so that a
        // failure shows openssl's diagnostics.
        mustRun(cmd + " " + options + " 2>&1");
        return out;
    }

    std::string spliceCrl(const std::string& derIn, const std::string& file, bool dropCerts) const {
        std::string out = dir.file(file);
        // The script takes the envelope, the CRL, the output and then 1 or 0 for dropping the [0]
        // certificates, in that order.
        mustRun("python3 " + vt::shq(dir.file("splice.py")) + " " + vt::shq(derIn) + " " +
                vt::shq(pki.crlFile()) + " " + vt::shq(out) + (dropCerts ? " 1" : " 0") + " 2>&1");
        return out;
    }

    vt::TestPki pki;
    vt::TempDir dir;
    std::string contentBytes;
};

}  // namespace cmstest
