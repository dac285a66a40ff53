// CCertificate over the certificates of the test PKI and a few made here by
// openssl: every field and extension is checked against what openssl reads
// from the same file, and the input forms (DER, PEM with LF and CR LF, bare
// base64) and the refusals of the factory are exercised.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZelBase64.h"
#include "foundation/ZelByteArray.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"
#include "service/globals.h"
#include "support/peers.h"
#include "support/test_support.h"

namespace {

ZelByteArray bytesOf(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

std::string str(const ZelByteArray& a) {
    return std::string(reinterpret_cast<const char*>(a.getData()), a.getLength());
}

std::string str(const CASN1Content& c) { return std::string(reinterpret_cast<const char*>(c.getData()), c.getLength()); }

std::string hexOf(const CASN1Content& c) { return c.toHexString(); }

std::string openssl(const std::string& args) {
    std::string out;
    int rc = vt::run("openssl " + args + " 2>&1", &out);
    if (rc != 0) ADD_FAILURE() << "openssl " << args << " failed: " << out;
    return out;
}

// "key=value\n" of openssl x509 -noout -<key>: the value.
std::string field(const std::string& out, const std::string& key) {
    std::string prefix = key + "=";
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    }
    ADD_FAILURE() << "no " << key << " in: " << out;
    return "";
}

std::unique_ptr<CCertificate> parse(const std::string& bytes) {
    return std::unique_ptr<CCertificate>(CCertificate::createCertificate(bytesOf(bytes)));
}

int badEncodingOf(const std::string& bytes) {
    try {
        parse(bytes);
    } catch (int e) {
        return e;
    }
    return 0;
}

std::string nameText(const CName& name) {
    ZelByteArray out;
    name.getNameAsString(out);
    EXPECT_GT(out.getLength(), 0u);
    return std::string(reinterpret_cast<const char*>(out.getData()));
}

std::string dotted(const CASN1Object& oid) {
    ZelByteArray text;
    CASN1ObjectIdentifier(oid).toString(text);
    return std::string(reinterpret_cast<const char*>(text.getData()));
}

std::string encode(const CASN1Object& o) {
    ZelByteArray out;
    o.toByteArray(out);
    return str(out);
}

std::string withCrLf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// The base64 lines of a PEM text, without the armour lines.
std::vector<std::string> pemBody(const std::string& pem) {
    std::vector<std::string> lines;
    std::istringstream in(pem);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '-') lines.push_back(line);
    }
    return lines;
}

// Short names as openssl prints them, for the name texts compared below.
void loadOpenSslShortNames() {
    const char* const pairs[][2] = {{"2.5.4.6", "C"},        {"2.5.4.8", "ST"},           {"2.5.4.7", "L"},
                                    {"2.5.4.10", "O"},       {"2.5.4.11", "OU"},          {"2.5.4.3", "CN"},
                                    {"2.5.4.5", "serialNumber"}, {"2.5.4.42", "GN"},       {"2.5.4.4", "SN"},
                                    {"1.2.840.113549.1.9.1", "emailAddress"}};
    for (const auto& p : pairs) g_oidMap.put(p[0], p[1]);
}

// openssl -text extension titles and their OIDs (RFC 5280, RFC 3739, RFC 6960).
const std::map<std::string, std::string>& extensionOids() {
    static const std::map<std::string, std::string> m = {
        {"X509v3 Basic Constraints", "2.5.29.19"},       {"X509v3 Key Usage", "2.5.29.15"},
        {"X509v3 Subject Key Identifier", "2.5.29.14"},  {"X509v3 Authority Key Identifier", "2.5.29.35"},
        {"Authority Information Access", "1.3.6.1.5.5.7.1.1"}, {"X509v3 CRL Distribution Points", "2.5.29.31"},
        {"X509v3 Certificate Policies", "2.5.29.32"},    {"X509v3 Extended Key Usage", "2.5.29.37"},
        {"qcStatements", "1.3.6.1.5.5.7.1.3"},           {"OCSP No Check", "1.3.6.1.5.5.7.48.1.5"},
    };
    return m;
}

struct ExtensionSeen {
    std::string oid;
    bool critical;
    bool operator==(const ExtensionSeen& o) const { return oid == o.oid && critical == o.critical; }
};

std::ostream& operator<<(std::ostream& os, const ExtensionSeen& e) {
    return os << e.oid << (e.critical ? " critical" : "");
}

// The extension titles of openssl x509 -text, in order.
std::vector<ExtensionSeen> opensslExtensions(const std::string& text) {
    std::vector<ExtensionSeen> seen;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.find("X509v3 extensions:") != std::string::npos) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        if (line.find("Signature Algorithm:") != std::string::npos) break;
        // Titles are indented by 12 blanks, their contents further.
        if (line.size() < 13 || line.compare(0, 12, std::string(12, ' ')) != 0 || line[12] == ' ') continue;
        size_t colon = line.find(':');
        std::string title = line.substr(12, colon - 12);
        auto it = extensionOids().find(title);
        if (it == extensionOids().end()) {
            ADD_FAILURE() << "extension title not in the table: " << title;
            continue;
        }
        seen.push_back({it->second, line.find("critical", colon) != std::string::npos});
    }
    return seen;
}

// The first two time values of the DER certificate as openssl asn1parse
// prints them: the tag name and the text (notBefore, notAfter).
std::vector<std::pair<std::string, std::string>> opensslTimes(const std::string& derPath) {
    std::vector<std::pair<std::string, std::string>> times;
    std::istringstream in(openssl("asn1parse -inform DER -in " + vt::shq(derPath)));
    std::string line;
    while (std::getline(in, line) && times.size() < 2) {
        for (const char* kind : {"UTCTIME", "GENERALIZEDTIME"}) {
            size_t at = line.find(std::string("prim: ") + kind);
            if (at != std::string::npos) times.push_back({kind, line.substr(line.rfind(':') + 1)});
        }
    }
    return times;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Hex of an INTEGER's content without the sign octet, as openssl prints it.
std::string unsignedHex(const CASN1Content& c) {
    std::string hex = hexOf(c);
    while (hex.size() > 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
    return hex;
}

}  // namespace

class CertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        g_oidMap.getTable()->removeAll();
        loadOpenSslShortNames();
    }
    void TearDown() override { g_oidMap.getTable()->removeAll(); }

    static std::string der(const std::string& name) { return vt::readFile(pki->certDer(name)); }
    static std::string pem(const std::string& name) { return vt::readFile(pki->cert(name)); }

    // A self-signed certificate made by openssl req -x509 with the given
    // extra arguments; returns the DER file's path.
    static std::string makeCert(const std::string& name, const std::string& args) {
        std::string out = dir->file(name + ".der");
        openssl("req -new -x509 -key " + vt::shq(pki->key("plain")) + " -days 30 -outform DER -out " +
                vt::shq(out) + " " + args);
        return out;
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};

vt::TestPki* CertificateTest::pki = nullptr;
vt::TempDir* CertificateTest::dir = nullptr;

// Every certificate of the test PKI: names, serial, validity texts and tags,
// extensions (order, OIDs, critical flags), public key, and the TBS bytes and
// signature value, which openssl verifies with the issuer's key.
TEST_F(CertificateTest, FieldsMatchOpenSsl) {
    const std::pair<const char*, const char*> certs[] = {
        {"root", "root"},       {"subca", "root"},      {"foreignca", "foreignca"}, {"qualified", "subca"},
        {"plain", "subca"},     {"expired", "subca"},   {"notyet", "subca"},        {"foreign", "foreignca"},
        {"gentime", "subca"},   {"revoked", "subca"},   {"hold", "subca"},          {"revokednr", "subca"},
        {"tsa", "subca"},       {"ocsp", "subca"},      {"rogue", "rogue"}};
    for (const auto& [name, issuerName] : certs) {
        SCOPED_TRACE(name);
        const std::string path = pki->certDer(name);
        std::unique_ptr<CCertificate> c = parse(der(name));
        ASSERT_EQ(c->getTag(), 0x30);

        std::string fields =
            openssl("x509 -inform DER -in " + vt::shq(path) + " -noout -subject -issuer -serial -modulus -nameopt sep_comma_plus");
        EXPECT_EQ(nameText(c->getSubject()), field(fields, "subject"));
        EXPECT_EQ(nameText(c->getIssuer()), field(fields, "issuer"));
        EXPECT_EQ(c->getSerialNumber().getTag(), 0x02);
        EXPECT_EQ(unsignedHex(c->getSerialNumber().value), field(fields, "serial"));
        EXPECT_EQ(unsignedHex(c->getSerialNumber().value), pki->serial(name));

        auto times = opensslTimes(path);
        ASSERT_EQ(times.size(), 2u);
        const CASN1UTCTime bounds[] = {c->getNotBefore(), c->getNotAfter()};
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(bounds[i].getTag(), times[i].first == "UTCTIME" ? 0x17 : 0x18);
            char text[20];
            bounds[i].getTime(text, sizeof text);
            EXPECT_EQ(std::string(text), times[i].second);
        }

        std::string text = openssl("x509 -inform DER -in " + vt::shq(path) + " -noout -text");
        std::vector<ExtensionSeen> ours;
        CASN1Sequence list(c->getExtensions().elementAt(0));
        for (u32 i = 0; i < list.getCount(); ++i) {
            CASN1Sequence ext(list.elementAt(i));
            bool critical = ext.getCount() == 3 && CASN1Boolean(ext.elementAt(1)).getValue();
            ours.push_back({dotted(ext.elementAt(0)), critical});
            // The lookup by OID returns that same Extension whole.
            EXPECT_EQ(c->getExtension(CASN1ObjectIdentifier(ext.elementAt(0))), ext);
            EXPECT_EQ(ext.elementAt(ext.getCount() - 1).getTag(), 0x04);
        }
        EXPECT_EQ(ours, opensslExtensions(text));
        EXPECT_GT(ours.size(), 2u);

        // Public key: the RSA modulus openssl prints.
        CASN1BitString key = c->getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
        ASSERT_EQ(key.getTag(), 0x03);
        ASSERT_GT(key.value.getLength(), 1u);
        EXPECT_EQ(key.value.get(0), 0);
        key.value.remove(0);
        ZelBufferedReader reader(key.value.bytes());
        CRSAPublicKey rsa(reader);
        EXPECT_EQ("Modulus=" + unsignedHex(getIntegerAt0(rsa).value), "Modulus=" + field(fields, "Modulus"));
        EXPECT_EQ(getIntegerAt1(rsa).getValue(), 65537u);

        // TBS bytes and signature: openssl verifies them with the issuer key.
        std::string tbs = encode(c->getTBSCertificate());
        CASN1BitString signature(c->elementAt(2));
        ASSERT_EQ(signature.getTag(), 0x03);
        signature.value.remove(0);
        EXPECT_EQ(dotted(CAlgorithmIdentifier(c->elementAt(1)).getAlgorithm()), "1.2.840.113549.1.1.11");
        vt::writeFile(dir->file("tbs.bin"), tbs);
        vt::writeFile(dir->file("sig.bin"), str(signature.value));
        openssl("x509 -in " + vt::shq(pki->cert(issuerName)) + " -noout -pubkey -out " + vt::shq(dir->file("issuer.pub")));
        std::string verified = openssl("dgst -sha256 -verify " + vt::shq(dir->file("issuer.pub")) + " -signature " +
                                       vt::shq(dir->file("sig.bin")) + " " + vt::shq(dir->file("tbs.bin")));
        EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;
        // The TBS re-encoding is the exact slice of the file.
        EXPECT_NE(der(name).find(tbs), std::string::npos);
    }
}

// Extension values read through getExtension: the SKI bytes openssl prints,
// the qualified markers, and an absent OID.
TEST_F(CertificateTest, ExtensionValues) {
    std::unique_ptr<CCertificate> q = parse(der("qualified"));
    std::string text = openssl("x509 -in " + vt::shq(pki->cert("qualified")) + " -noout -ext subjectKeyIdentifier");
    std::string ski;
    for (char ch : text.substr(text.find('\n'))) {
        if (isxdigit(static_cast<unsigned char>(ch))) ski += ch;
    }
    CASN1Sequence skiExt = q->getExtension(CASN1ObjectIdentifier("2.5.29.14"));
    ASSERT_EQ(skiExt.getCount(), 2u);
    CASN1Object keyId(CASN1OctetString(skiExt.elementAt(1)).value);
    EXPECT_EQ(keyId.getTag(), 0x04);
    EXPECT_EQ(hexOf(keyId.value), upper(ski));

    // keyUsage is critical with digitalSignature and nonRepudiation (03 02 06 C0).
    CASN1Sequence ku = q->getExtension(CASN1ObjectIdentifier("2.5.29.15"));
    ASSERT_EQ(ku.getCount(), 3u);
    EXPECT_EQ(hexOf(ku.elementAt(1).value), "FF");
    EXPECT_EQ(hexOf(CASN1Object(ku.elementAt(2).value).value), "06C0");

    CASN1Sequence qc = q->getQCStatements();
    EXPECT_EQ(qc.getCount(), 2u);
    EXPECT_EQ(dotted(qc.elementAt(0)), "1.3.6.1.5.5.7.1.3");

    const std::string without[] = {"plain", "tsa", "root"};
    for (const std::string& name : without) {
        std::unique_ptr<CCertificate> c = parse(der(name));
        CASN1Sequence none = c->getQCStatements();
        EXPECT_EQ(none.getTag(), 0x30) << name;
        EXPECT_EQ(none.getCount(), 0u) << name;
        EXPECT_EQ(none.value.getLength(), 0u) << name;
    }
}

// DER, PEM with LF and CR LF, bare base64 on one line and on several lines,
// and DER with bytes behind it all give the same object.
TEST_F(CertificateTest, InputFormsGiveEqualObjects) {
    for (const char* name : {"qualified", "gentime", "root"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<CCertificate> ref = parse(der(name));
        std::string p = pem(name);
        ASSERT_EQ(p.find('\r'), std::string::npos);
        std::vector<std::string> body = pemBody(p);
        ASSERT_GT(body.size(), 3u);
        std::string oneLine, lfLines, crlfLines;
        for (const std::string& l : body) {
            oneLine += l;
            lfLines += l + "\n";
            crlfLines += l + "\r\n";
        }
        const std::pair<const char*, std::string> forms[] = {
            {"pem lf", p},
            {"pem crlf", withCrLf(p)},
            {"pem without final newline", p.substr(0, p.size() - 1)},
            {"pem after blank lines", "\r\n\n" + p},
            {"base64 one line", oneLine},
            {"base64 lines lf", lfLines},
            {"base64 lines crlf", crlfLines},
            {"der with trailing bytes", der(name) + std::string("\x30\x82\x00\x00garbage", 11)},
            {"pem with trailing text", p + "trailing text\n"},
        };
        for (const auto& [label, input] : forms) {
            SCOPED_TRACE(label);
            std::unique_ptr<CCertificate> c = parse(input);
            EXPECT_EQ(c->getTag(), 0x30);
            EXPECT_TRUE(c->value == ref->value);
            EXPECT_EQ(c->getCount(), 3u);
        }
    }
}

// The constructors: from DER bytes (tag kept), from a reader and from a
// decoded value (tag forced to 0x30), and the copy.
TEST_F(CertificateTest, Constructors) {
    std::string d = der("plain");
    ZelByteArray bytes = bytesOf(d);
    CCertificate fromBytes(bytes.getData(), bytes.getLength());
    ZelBufferedReader reader(bytes);
    CCertificate fromReader(reader);
    EXPECT_EQ(reader.getPosition(), bytes.getLength());
    CASN1Object tagged(bytes);
    tagged.setTag(0xA0);
    CCertificate fromObject(tagged);
    CCertificate copy(fromObject);
    for (const CCertificate* c : {&fromBytes, &fromReader, &fromObject, &copy}) {
        EXPECT_EQ(c->getTag(), 0x30);
        EXPECT_EQ(encode(*c), d);
        EXPECT_EQ(c->getCount(), 3u);
        EXPECT_EQ(nameText(c->getSubject()), nameText(fromBytes.getSubject()));
    }
}

// Refusals with int ZEL_ERROR_BAD_ENCODING (-6), each made from a real
// certificate or key.
TEST_F(CertificateTest, RefusedInputs) {
    std::string d = der("plain");
    std::string p = pem("plain");
    std::vector<std::string> body = pemBody(p);
    std::string blankInside = p;
    blankInside.insert(p.find('\n', p.find('\n') + 1) - 10, " ");
    std::string tabInside = p;
    tabInside.insert(p.find('\n') + 5, "\t");

    // A PKCS#8 private key is a long-form SEQUENCE but not a certificate.
    std::string keyDer = vt::readFile(pki->keyDer("plain"));
    ASSERT_EQ(static_cast<u8>(keyDer[0]), 0x30);

    std::string shortForm = "\x30\x7F" + d.substr(4);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"one byte 30", std::string("\x30", 1)},
        {"one byte text", "M"},
        {"der with a short-form length", shortForm},
        {"text starting with '0'", "0" + body[0]},
        {"pem after a comment line", "Certificate of plain\n" + p},
        {"blank inside a base64 line", blankInside},
        {"tab inside a base64 line", tabInside},
        {"base64 missing one character", body[0].substr(1) + body[1]},
        {"base64 of something else", "SGVsbG8sIHdvcmxkIQ=="},
        {"armour only", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n"},
        {"text cut at a NUL", p.substr(0, p.find('\n') + 1) + std::string(1, '\0') + p.substr(p.find('\n') + 1)},
        {"pkcs8 key der", keyDer},
        {"pkcs8 key pem", vt::readFile(pki->key("plain"))},
    };
    for (const auto& [label, input] : cases) {
        EXPECT_EQ(badEncodingOf(input), ZEL_ERROR_BAD_ENCODING) << label;
    }
}

// RFC 5280 §4.1: a TBSCertificate without the [0] version field is version 1,
// its other fields one place earlier and no extensions. A self-signed one
// (openssl x509 -req -signkey without extensions) and one issued by subca
// read as openssl reads them; the self-signed one may issue, as OpenSSL
// accepts a version 1 root, the issued one may not.
TEST_F(CertificateTest, VersionOneIsRead) {
    const std::string csr = dir->file("v1.csr");
    openssl("req -new -key " + vt::shq(pki->key("plain")) + " -subj /CN=Version1 -out " + vt::shq(csr));
    const std::string self = dir->file("v1-self.der"), issued = dir->file("v1-issued.der");
    openssl("x509 -req -in " + vt::shq(csr) + " -signkey " + vt::shq(pki->key("plain")) +
            " -days 30 -outform DER -out " + vt::shq(self));
    openssl("x509 -req -in " + vt::shq(csr) + " -CA " + vt::shq(pki->cert("subca")) + " -CAkey " +
            vt::shq(pki->key("subca")) + " -set_serial 0x7701 -days 30 -outform DER -out " + vt::shq(issued));
    for (const std::string& path : {self, issued}) {
        SCOPED_TRACE(path);
        ASSERT_NE(openssl("x509 -inform DER -in " + vt::shq(path) + " -noout -text").find("Version: 1 (0x0)"),
                  std::string::npos);
        const std::string pemText = openssl("x509 -inform DER -in " + vt::shq(path));
        for (const std::string& input : {vt::readFile(path), pemText}) {
            std::unique_ptr<CCertificate> c = parse(input);
            EXPECT_FALSE(c->getTBSCertificate().hasVersion());
            const std::string fields = openssl("x509 -inform DER -in " + vt::shq(path) +
                                               " -noout -subject -issuer -serial -modulus -nameopt sep_comma_plus");
            EXPECT_EQ(nameText(c->getSubject()), field(fields, "subject"));
            EXPECT_EQ(nameText(c->getIssuer()), field(fields, "issuer"));
            EXPECT_EQ(unsignedHex(c->getSerialNumber().value), field(fields, "serial"));
            const auto times = opensslTimes(path);
            ASSERT_EQ(times.size(), 2u);
            char text[20];
            c->getNotAfter().getTime(text, sizeof text);
            EXPECT_EQ(std::string(text), times[1].second);
            CASN1BitString key = c->getTBSCertificate().getSubjectPublicKeyInfo().getPublicKey();
            key.value.remove(0);
            ZelBufferedReader reader(key.value.bytes());
            CRSAPublicKey rsa(reader);
            EXPECT_EQ("Modulus=" + unsignedHex(getIntegerAt0(rsa).value), "Modulus=" + field(fields, "Modulus"));
            EXPECT_EQ(c->getExtensions().getCount(), 0u);
            EXPECT_FALSE(c->isNonRepudiation());
            EXPECT_EQ(c->getCertificatePolicies().getCount(), 0u);
            std::string why;
            EXPECT_EQ(c->mayIssueCertificates(why), path == self) << why;
            if (path == issued) {
                EXPECT_EQ(why, "a version 1 certificate that is not self-signed");
                std::unique_ptr<CCertificate> subca = parse(der("subca"));
                EXPECT_TRUE(c->verifySignature(*subca));
            } else {
                EXPECT_TRUE(c->verifySignature(*c));
            }
        }
    }
}

// A truncated certificate, in DER or in base64 text, is a parse error of the
// DER layer (or a refusal), never a read beyond the input.
// RFC 5280 §4.1: a Certificate or a TBSCertificate holding an element after
// its last field is no certificate (openssl refuses the same bytes).
TEST_F(CertificateTest, ElementAfterTheLastFieldIsRefused) {
    const std::string d = der("plain");
    const std::string pay("\x0C\x0BPAY 999 EUR", 13);  // UTF8String
    ASSERT_EQ(badEncodingOf(d), 0);
    const struct {
        const char* label;
        std::vector<int> path;
    } rows[] = {{"Certificate", {}}, {"TBSCertificate", {0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string changed = vt::withElementInside(d, row.path, pay);
        const std::string file = dir->file("extra.der");
        vt::writeFile(file, changed);
        EXPECT_NE(vt::run("openssl x509 -inform DER -noout -in " + vt::shq(file) + " 2>/dev/null"), 0);
        EXPECT_EQ(badEncodingOf(changed), ZEL_ERROR_BAD_ENCODING);
    }
}

TEST_F(CertificateTest, TruncatedInputs) {
    std::string d = der("qualified");
    for (size_t cut : {size_t(4), size_t(5), d.size() / 2, d.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_THROW(parse(d.substr(0, cut)), CASN1ParsingException);
    }
    std::vector<std::string> body = pemBody(pem("qualified"));
    std::string all;
    for (const std::string& l : body) all += l;
    // Cut at a group boundary: decodes, but the DER value is short.
    EXPECT_THROW(parse(all.substr(0, all.size() / 2 / 4 * 4)), CASN1ParsingException);
    // Cut inside a group: not base64.
    EXPECT_EQ(badEncodingOf(all.substr(0, all.size() / 2 / 4 * 4 + 1)), ZEL_ERROR_BAD_ENCODING);
}

// GeneralizedTime validity keeps tag 0x18 and its 15 characters; a UTCTime
// bound has 13.
TEST_F(CertificateTest, GeneralizedTimeValidity) {
    std::unique_ptr<CCertificate> c = parse(der("gentime"));
    CASN1UTCTime notAfter = c->getNotAfter();
    EXPECT_EQ(notAfter.getTag(), 0x18);
    char text[20];
    notAfter.getTime(text, sizeof text);
    EXPECT_STREQ(text, "20551231235959Z");
    CASN1UTCTime notBefore = c->getNotBefore();
    EXPECT_EQ(notBefore.getTag(), 0x17);
    notBefore.getTime(text, sizeof text);
    EXPECT_EQ(strlen(text), 13u);

    std::unique_ptr<CCertificate> e = parse(der("expired"));
    e->getNotBefore().getTime(text, sizeof text);
    EXPECT_STREQ(text, "200101000000Z");
    e->getNotAfter().getTime(text, sizeof text);
    EXPECT_STREQ(text, "210101000000Z");
}

// Serial numbers keep their content octets as encoded, sign octet included.
TEST_F(CertificateTest, SerialNumberKeepsSignOctet) {
    const std::pair<const char*, const char*> serials[] = {
        {"0x8F01", "008F01"}, {"0x7F", "7F"}, {"0", "00"}, {"0x0102030405060708090A0B0C0D0E0F1011121314", "0102030405060708090A0B0C0D0E0F1011121314"}};
    for (const auto& [set, content] : serials) {
        std::string path = makeCert(std::string("serial") + content, "-subj /CN=Serial -set_serial " + std::string(set));
        std::unique_ptr<CCertificate> c = parse(vt::readFile(path));
        CASN1Integer serial = c->getSerialNumber();
        EXPECT_EQ(serial.getTag(), 0x02);
        EXPECT_EQ(hexOf(serial.value), content);
    }
}

// A structurally damaged certificate (made from a real one): a length deep
// inside that runs past its parent makes the whole certificate a parse
// error, in DER and in base64 text, never a certificate with parts missing.
TEST_F(CertificateTest, DamagedCertificateIsRefused) {
    std::string d = der("qualified");
    std::unique_ptr<CCertificate> ref = parse(d);
    std::string validity = encode(ref->getTBSCertificate().elementAt(4));
    size_t at = d.find(validity);
    ASSERT_NE(at, std::string::npos);
    // The validity's first time: its length one more than it has, so that
    // it runs into the second time and that one past the validity. The
    // outer lengths stay right.
    std::string damaged = d;
    ASSERT_EQ(damaged[at + 2], 0x17);
    damaged[at + 3] = static_cast<char>(damaged[at + 3] + 1);
    EXPECT_THROW(parse(damaged), CASN1ParsingException);
    std::string text;
    ASSERT_TRUE(base64EncodeString(damaged, text));
    EXPECT_THROW(parse(text), CASN1ParsingException);
}
