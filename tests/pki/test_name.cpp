// CName over subject names made by openssl req: the text form against
// openssl's own one-line form (-nameopt sep_comma_plus gives the same
// short=value,... layout for plain ASCII names), string types kept as raw
// bytes, multi-valued RDNs, OIDs unknown to the display-name map, and the
// common name.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "pki/CCertificate.h"
#include "pki/CName.h"
#include "service/globals.h"
#include "support/test_support.h"

namespace {

std::string openssl(const std::string& args) {
    std::string out;
    int rc = vt::run("openssl " + args + " 2>&1", &out);
    if (rc != 0) ADD_FAILURE() << "openssl " << args << " failed: " << out;
    return out;
}

// The whole text, the zero byte that ends it included.
std::string nameText(const CName& name) {
    ZelByteArray out;
    name.getNameAsString(out);
    return std::string(reinterpret_cast<const char*>(out.getData()), out.getLength());
}

// Short names as openssl prints them; what an OID.txt would hold.
void loadShortNames() {
    const char* const pairs[][2] = {{"2.5.4.6", "C"},  {"2.5.4.8", "ST"},  {"2.5.4.7", "L"},
                                    {"2.5.4.10", "O"}, {"2.5.4.11", "OU"}, {"2.5.4.3", "CN"},
                                    {"2.5.4.5", "serialNumber"}, {"1.2.840.113549.1.9.1", "emailAddress"}};
    for (const auto& p : pairs) g_oidMap.put(p[0], p[1]);
}

// openssl's text with only the first pair of each multi-valued RDN.
std::string firstPairs(const std::string& opensslText) {
    std::string out;
    bool skipping = false;
    for (char c : opensslText) {
        if (c == '+') skipping = true;
        if (c == ',') skipping = false;
        if (!skipping) out += c;
    }
    return out;
}

struct NameCase {
    const char* label;
    const char* mask;     // string_mask of the req configuration
    const char* subject;  // -subj, with -utf8 -multivalue-rdn
    std::string text;     // expected getNameAsString, without the final zero
    const char* commonName;
    bool compareOpenSsl;  // also equal to openssl's one-line form
    u8 lastValueTag;      // tag of the last RDN's first value; 0: not checked
    const char* asn1Type; // openssl asn1parse name of that string type
};

}  // namespace

class NameTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new vt::TempDir();
        openssl("ecparam -name prime256v1 -genkey -noout -out " + vt::shq(dir->file("ec.key")));
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    void SetUp() override {
        g_oidMap.getTable()->removeAll();
        loadShortNames();
    }
    void TearDown() override { g_oidMap.getTable()->removeAll(); }

    // A self-signed v3 certificate with this subject; returns its DER path.
    static std::string makeCert(const std::string& name, const std::string& mask, const std::string& subject) {
        std::string cnf = dir->file(name + ".cnf");
        vt::writeFile(cnf,
                      "oid_section = new_oids\n[new_oids]\nvantorTestAttr = 1.2.3.4.5\n"
                      "[req]\ndistinguished_name = dn\nstring_mask = " + mask +
                          "\nx509_extensions = v3\n[dn]\n[v3]\nbasicConstraints = CA:FALSE\n");
        std::string der = dir->file(name + ".der");
        openssl("req -config " + vt::shq(cnf) + " -new -x509 -key " + vt::shq(dir->file("ec.key")) +
                " -days 2 -utf8 -multivalue-rdn -subj " + vt::shq(subject) + " -outform DER -out " + vt::shq(der));
        return der;
    }

    static std::unique_ptr<CCertificate> load(const std::string& der) {
        std::string bytes = vt::readFile(der);
        ZelByteArray a(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()));
        return std::unique_ptr<CCertificate>(CCertificate::createCertificate(a));
    }

    static vt::TempDir* dir;
};

vt::TempDir* NameTest::dir = nullptr;

TEST_F(NameTest, TextAndCommonName) {
    const std::string bmp("\x03\xA9\x00m\x00" "e\x00g\x00" "a", 10);  // "Ωmega" as UTF-16BE
    const NameCase cases[] = {
        {"ascii", "utf8only", "/C=IT/ST=Roma/L=Roma/O=Example/OU=Signing/CN=Alice/emailAddress=alice@example.com",
         "C=IT,ST=Roma,L=Roma,O=Example,OU=Signing,CN=Alice,emailAddress=alice@example.com", "Alice", true, 0x16,
         "IA5STRING"},
        {"reversed order", "utf8only", "/CN=Alice/OU=Signing/O=Example/L=Roma/ST=Roma/C=IT",
         "CN=Alice,OU=Signing,O=Example,L=Roma,ST=Roma,C=IT", "Alice", true, 0x13, "PRINTABLESTRING"},
        {"comma and blank kept", "utf8only", "/O=Acme, Inc./CN=Bob=B", "O=Acme, Inc.,CN=Bob=B", "Bob=B", true, 0, ""},
        {"multi-valued, common name second", "utf8only", "/O=Example/serialNumber=1+CN=Alice",
         "O=Example,serialNumber=1", "", true, 0, ""},
        {"multi-valued, common name first", "utf8only", "/O=Example/CN=Al+serialNumber=123456789",
         "O=Example,CN=Al", "Al", true, 0, ""},
        {"two common names", "utf8only", "/CN=First/O=Example/CN=Second", "CN=First,O=Example,CN=Second", "First",
         true, 0, ""},
        {"no common name", "utf8only", "/C=IT/O=NoCommon", "C=IT,O=NoCommon", "", true, 0, ""},
        {"oid not in the map", "utf8only", "/O=Example/vantorTestAttr=Foo", "O=Example,1.2.3.4.5=Foo", "", true, 0, ""},
        {"empty name", "utf8only", "/", "", "", true, 0, ""},
        {"utf8string", "utf8only", "/O=Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale/CN=Zo\xC3\xAB \xCE\xA9mega",
         "O=Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale,CN=Zo\xC3\xAB \xCE\xA9mega", "Zo\xC3\xAB \xCE\xA9mega", false,
         0x0C, "UTF8STRING"},
        {"printablestring", "default", "/O=Example/CN=Alice", "O=Example,CN=Alice", "Alice", true, 0x13,
         "PRINTABLESTRING"},
        {"t61string", "default", "/CN=Zo\xC3\xAB", "CN=Zo\xEB", "Zo\xEB", false, 0x14, "T61STRING"},
        {"bmpstring", "default", "/CN=\xCE\xA9mega", "CN=" + bmp, bmp.c_str(), false, 0x1E, "BMPSTRING"},
    };
    int n = 0;
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string der = makeCert("name" + std::to_string(n++), c.mask, c.subject);
        std::unique_ptr<CCertificate> cert = load(der);
        CName subject = cert->getSubject();
        EXPECT_EQ(subject.getTag(), 0x30);
        EXPECT_EQ(nameText(subject), c.text + std::string(1, '\0'));
        std::string cn = c.commonName == bmp.c_str() ? bmp : std::string(c.commonName);
        EXPECT_EQ(subject.getCommonName(), cn);
        // Self-signed: the issuer is the same Name.
        EXPECT_EQ(nameText(cert->getIssuer()), nameText(subject));
        if (c.compareOpenSsl) {
            std::string out = openssl("x509 -inform DER -in " + vt::shq(der) + " -noout -subject -nameopt sep_comma_plus");
            ASSERT_EQ(out.compare(0, 8, "subject="), 0) << out;
            std::string line = out.substr(8, out.find('\n') - 8);
            EXPECT_EQ(c.text, firstPairs(line));
        }
        if (c.lastValueTag) {
            ASSERT_GT(subject.getCount(), 0u);
            CASN1SetOf rdn(subject.elementAt(subject.getCount() - 1));
            EXPECT_EQ(CASN1Sequence(rdn.elementAt(0)).elementAt(1).getTag(), c.lastValueTag);
            std::string parsed = openssl("asn1parse -inform DER -in " + vt::shq(der));
            EXPECT_NE(parsed.find(c.asn1Type), std::string::npos);
        }
    }
}

// Without map entries every type is its dotted OID; changing the map between
// two calls changes the text of the same Name.
TEST_F(NameTest, ShortNamesComeFromTheMap) {
    std::unique_ptr<CCertificate> cert =
        load(makeCert("map", "utf8only", "/C=IT/O=Example/OU=Signing/CN=Alice/emailAddress=a@example.com"));
    CName name = cert->getSubject();
    EXPECT_EQ(nameText(name), std::string("C=IT,O=Example,OU=Signing,CN=Alice,emailAddress=a@example.com") + '\0');

    g_oidMap.getTable()->removeAll();
    EXPECT_EQ(nameText(name),
              std::string("2.5.4.6=IT,2.5.4.10=Example,2.5.4.11=Signing,2.5.4.3=Alice,1.2.840.113549.1.9.1=a@example.com") +
                  '\0');

    g_oidMap.put("2.5.4.3", "commonName");
    EXPECT_EQ(nameText(name),
              std::string("2.5.4.6=IT,2.5.4.10=Example,2.5.4.11=Signing,commonName=Alice,1.2.840.113549.1.9.1=a@example.com") +
                  '\0');
}

// The text ends with a zero byte counted
// in its length; entry and exit are logged at debug level with the text.
TEST_F(NameTest, AppendsZeroAndLogs) {
    std::unique_ptr<CCertificate> cert = load(makeCert("log", "utf8only", "/O=Example/CN=Logged Name"));
    ZelByteArray out;
    cert->getSubject().getNameAsString(out);
    EXPECT_EQ(out.getLength(), 25u);
    EXPECT_EQ(out.getData()[24], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(out.getData()), "O=Example,CN=Logged Name");

    std::string log = dir->file("name.log");
    int level = g_logger.getLevel();
    std::string oldFile = g_logger.getLogFile();
    g_logger.setLogFile(log.c_str());
    g_logger.setLevel(ZEL_LOG_DEBUG);
    ZelByteArray again;
    cert->getSubject().getNameAsString(again);
    g_logger.setLevel(level);
    g_logger.setLogFile(oldFile.c_str());
    std::string text = vt::readFile(log);
    size_t entry = text.find("--> CName::getNameAsString");
    // The name is its holder's text (a TSA may echo a password into it):
    // the trace gives its length, never the text.
    size_t exit = text.find("<-- CName::getNameAsString, [24 bytes]");
    EXPECT_NE(entry, std::string::npos) << text;
    EXPECT_NE(exit, std::string::npos) << text;
    EXPECT_LT(entry, exit);
    EXPECT_EQ(text.find("Logged Name"), std::string::npos) << text;
}

// The string forms another signer writes for a name (XAdES X509IssuerName):
// each one-line form openssl prints (RFC 2253 last RDN first with escapes,
// the quoted "oneline" form, ';' separators, '#' DER values, the e-mail
// attribute written E= or EMAIL=) and our own
// text (values unescaped) names the subject, with the display-name map and
// without it, also our text written under the other map; a text with
// another value, another type, an RDN less or more, or two RDNs swapped
// does not.
TEST_F(NameTest, MatchesTheTextFormsOfOtherSigners) {
    const std::string der =
        makeCert("forms", "utf8only", "/C=IT/O=Acme, Inc./OU=R&D \"Lab\"/CN=#1 Signer/emailAddress=a@example.com");
    std::unique_ptr<CCertificate> cert = load(der);
    const CName subject = cert->getSubject();
    auto printed = [&der](const std::string& nameopt) {
        std::string text = openssl("x509 -inform DER -in " + vt::shq(der) + " -noout -subject -nameopt " + nameopt);
        text = text.substr(text.find('=') + 1);
        return text.substr(0, text.find_last_not_of("\r\n") + 1);
    };
    const std::string rfc2253 = printed("RFC2253");
    ASSERT_EQ("emailAddress=a@example.com,CN=\\#1 Signer,OU=R&D \\\"Lab\\\",O=Acme\\, Inc.,C=IT", rfc2253);
    auto ownText = [&subject] {
        ZelByteArray out;
        subject.getNameAsString(out);
        return std::string(reinterpret_cast<const char*>(out.getData()));
    };
    const std::string withMap = ownText();
    ASSERT_EQ("C=IT,O=Acme, Inc.,OU=R&D \"Lab\",CN=#1 Signer,emailAddress=a@example.com", withMap);
    auto replaced = [&rfc2253](const std::string& from, const std::string& to) {
        std::string text = rfc2253;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string forms[] = {rfc2253,
                                 // the e-mail attribute as other signers name it
                                 replaced("emailAddress=", "EMAIL="),
                                 replaced("emailAddress=", "E="),
                                 printed("oneline"),
                                 printed("sep_comma_plus,esc_2253"),
                                 printed("sep_semi_plus_space,esc_2253,space_eq"),
                                 printed("RFC2253,dump_all,dump_der"),
                                 "  " + rfc2253 + "\n",
                                 withMap};
    for (bool map : {true, false}) {
        SCOPED_TRACE(map ? "with the display-name map" : "without it");
        if (!map) g_oidMap.getTable()->removeAll();
        for (const std::string& text : forms) EXPECT_TRUE(subject.matchesText(text)) << text;
    }
    const std::string withoutMap = ownText();
    loadShortNames();
    EXPECT_TRUE(subject.matchesText(withoutMap)) << withoutMap;
    const std::string others[] = {
        replaced("Acme", "Acne"),
        replaced("CN=", "OU="),
        replaced(",C=IT", ""),
        "L=Roma," + rfc2253,
        "C=IT,O=Acme, Inc,OU=R&D \"Lab\",CN=#1 Signer,emailAddress=a@example.com",
        replaced("OU=R&D \\\"Lab\\\",O=Acme\\, Inc.", "O=Acme\\, Inc.,OU=R&D \\\"Lab\\\""),
        "",
    };
    for (const std::string& text : others) EXPECT_FALSE(subject.matchesText(text)) << text;
}
