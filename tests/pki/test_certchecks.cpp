// Certificate checks over the test PKI and over certificates changed here
// (validity, extensions, signature algorithm, signature bytes): the issuer
// lookup and certificate signature against `openssl verify`, validity
// bounds, key-usage bits, the qualified markers and the extension readers.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelStringTable.h"
#include "foundation/asn1/ASN1.h"
#include "pki/CCertificate.h"
#include "pki/CertStore.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

// The checkIssuer result when the issuer is in the store and its key verifies the signature; the
// tests compare against both bits at once, so one bit alone does not match.
const u32 kFoundAndSigned = VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK;
// Well-known OIDs of RSA PKCS#1 v1.5 signatures with SHA-1, SHA-256 and SHA-512, used as the outer
// and inner algorithm in the re-signing cases.
const char* kSha1WithRSA = "1.2.840.113549.1.1.5";
const char* kSha256WithRSA = "1.2.840.113549.1.1.11";
const char* kSha512WithRSA = "1.2.840.113549.1.1.13";

ZelByteArray bytesOf(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

// Takes the length from getLength, so NUL bytes inside DER survive, unlike nameText below.
std::string str(const ZelByteArray& a) { return std::string(reinterpret_cast<const char*>(a.getData()), a.getLength()); }

std::unique_ptr<CCertificate> parseBytes(const ZelByteArray& der) {
    return std::unique_ptr<CCertificate>(CCertificate::createCertificate(der));
}

// Reads the file as text and parses it, so the same helper serves the DER fixtures, the PEM
// fixtures and the PEM files written by openssl here.
std::unique_ptr<CCertificate> load(const std::string& path) { return parseBytes(bytesOf(vt::readFile(path))); }

std::string der(const CASN1Object& o) {
    ZelByteArray out;
    o.toByteArray(out);
    return str(out);
}

std::string nameText(const CName& name) {
    ZelByteArray out;
    name.getNameAsString(out);
    // Reads only up to the first NUL, so the output of getNameAsString must be NUL-terminated
    // text.
    return std::string(reinterpret_cast<const char*>(out.getData()));
}

void openssl(const std::string& args) {
    std::string out;
    // ASSERT_EQ in a void helper returns from the helper, not from the test, but the failure is
    // still recorded; stderr is merged into the message so openssl's complaint is shown.
    ASSERT_EQ(0, vt::run("openssl " + args + " 2>&1", &out)) << "openssl " << args << ": " << out;
}

// ---- Changing certificates ----

// A certificate from its three parts.
std::unique_ptr<CCertificate> assemble(const CASN1Object& tbs, const CASN1Object& algorithm, const CASN1Object& sig) {
    // The outer SEQUENCE is encoded and parsed again, so the result goes through the same factory
    // checks as a certificate read from a file.
    CASN1Sequence c;
    c.addElement(tbs);
    c.addElement(algorithm);
    c.addElement(sig);
    ZelByteArray out;
    c.toByteArray(out);
    return parseBytes(out);
}

CASN1Object bitString(const std::string& bytes) {
    // A BIT STRING (tag 0x03) whose first content octet is the unused-bit count, here 0, followed
    // by the given bytes.
    CASN1Object b(static_cast<u8>(0x03));
    b.value.append(static_cast<u8>(0));
    b.value.append(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()));
    return b;
}

std::unique_ptr<CCertificate> withTbs(const CCertificate& c, const CASN1Object& tbs) {
    // Keeps c's outer algorithm and signature, so the signature matches only if tbs is unchanged;
    // the validity and extension variants rely on this and are read, not verified.
    return assemble(tbs, c.elementAt(1), c.elementAt(2));
}

CASN1Object timeValue(const char* text) {
    // For example, "991231000000Z" has 13 characters and stays a UTCTime (0x17), while
    // "20301231235959.5Z" has 17 and is retagged 0x18.
    CASN1UTCTime t(text);
    // 15 characters and more: GeneralizedTime
    if (std::string(text).size() >= 15) t.setTag(0x18);
    return t;
}

std::unique_ptr<CCertificate> withValidity(const CCertificate& c, const char* notBefore, const char* notAfter) {
    CASN1Sequence validity;
    validity.addElement(timeValue(notBefore));
    validity.addElement(timeValue(notAfter));
    // Index 4 is the validity only when the [0] version field is present (version, serial,
    // signature, issuer, validity); the fixtures changed here all have it.
    CASN1Sequence tbs = c.getTBSCertificate();
    tbs.removeElementAt(4);
    // Removing and inserting at the same index keeps every other TBS field in place.
    tbs.insertElementAt(validity, 4);
    return withTbs(c, tbs);
}

// Replaces (or removes, valueHex null) the extension oid. critical: -1 no
// flag, 0 explicit FALSE, 1 TRUE.
std::unique_ptr<CCertificate> withExtension(const CCertificate& c, const char* oid, int critical,
                                            const char* valueHex) {
    CASN1ObjectIdentifier id(oid);
    CASN1Sequence tbs = c.getTBSCertificate();
    // The last TBS element is taken as the [3] wrapper and its element 0 as the Extensions
    // SEQUENCE, so c must already carry extensions.
    u32 last = tbs.getCount() - 1;
    CASN1Sequence list(CASN1Sequence(tbs.elementAt(last)).elementAt(0));
    // Only the first Extension with the OID is removed (break). The new one is appended at the
    // end, so a replaced extension changes its position in the list.
    for (u32 i = 0; i < list.getCount(); ++i) {
        if (CASN1Sequence(list.elementAt(i)).elementAt(0) == id) {
            list.removeElementAt(static_cast<int>(i));
            break;
        }
    }
    if (valueHex) {
        CASN1Sequence extension;
        extension.addElement(id);
        // -1 omits the BOOLEAN; 0 writes an explicit FALSE, which DER would leave out as the
        // default, so the readers see both forms.
        if (critical >= 0) extension.addElement(CASN1Boolean(critical == 1));
        // valueHex becomes the OCTET STRING content; the policies test passes toHexString output
        // and reads the same DER back.
        extension.addElement(CASN1OctetString(ZelByteArray(valueHex)));
        list.addElement(extension);
    }
    CASN1Sequence wrapper;
    wrapper.addElement(list);
    tbs.removeElementAt(static_cast<int>(last));
    // Rebuilds the [3] wrapper around the changed list and appends it, so the extensions stay the
    // last TBS element.
    tbs.addElement(CASN1OptionalField(wrapper, 3));
    return withTbs(c, tbs);
}

std::unique_ptr<CCertificate> withSignatureByte(const CCertificate& c, u32 index, u8 xorMask) {
    // sig.value still holds the unused-bit octet at index 0, so index 1 is the first signature
    // byte and index must stay below the value length.
    CASN1Object sig = c.elementAt(2);
    ZelByteArray bytes(sig.value.getData(), sig.value.getLength());
    bytes.getData()[index] ^= xorMask;
    // The copied bytes keep the unused-bit octet, so the new BIT STRING differs from the original
    // only in the masked byte.
    CASN1Object changed(static_cast<u8>(0x03));
    changed.value.append(bytes);
    return assemble(c.elementAt(0), c.elementAt(1), changed);
}

class CertChecksTest : public ::testing::Test {
protected:
    // One PKI for the whole suite, built before the first test and deleted after the last.
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        // The store is process-wide static state, so it is emptied and refilled from the CA
        // directory before each test; a nonzero return from LoadDirectory stops the test.
        CertStore::Cleanup();
        ASSERT_EQ(0u, CertStore::LoadDirectory(pki->caDir().c_str()));
    }
    // Also undoes tests that empty or refill the store partway through.
    void TearDown() override { CertStore::Cleanup(); }

    // c's TBSCertificate with the signature algorithm oid (inside and outside
    // unless innerOid is given), signed by key with `openssl dgst -<digest>`.
    std::unique_ptr<CCertificate> resigned(const CCertificate& c, const char* oid, const std::string& digest,
                                           const std::string& key, const char* innerOid = nullptr) {
        CASN1Sequence tbs = c.getTBSCertificate();
        // Index 2 is the inner signature AlgorithmIdentifier when the version field is present; it
        // is replaced by innerOid, or by oid when innerOid is null.
        tbs.removeElementAt(2);
        tbs.insertElementAt(CAlgorithmIdentifier(innerOid ? innerOid : oid), 2);
        vt::writeFile(scratch.file("tbs.der"), der(tbs));
        // openssl dgst -sign makes a PKCS#1 v1.5 signature whose DigestInfo names the chosen
        // digest, whatever oid says, so oid and digest can be made to disagree.
        openssl("dgst -" + digest + " -sign " + vt::shq(key) + " -out " + vt::shq(scratch.file("sig")) + " " +
                vt::shq(scratch.file("tbs.der")));
        // The outer algorithm is always oid; only the inner one can differ from it.
        return assemble(tbs, CAlgorithmIdentifier(oid), bitString(vt::readFile(scratch.file("sig"))));
    }

    static vt::TestPki* pki;
    // gtest builds a new fixture for each test, so each test gets its own directory, and files
    // such as tbs.der and sig are overwritten on each resigned call.
    vt::TempDir scratch;
};
vt::TestPki* CertChecksTest::pki = nullptr;

// ---- Issuer and signature ----

// Our outcome (issuer in the CA directory, its signature, valid now) agrees
// with `openssl verify -CAfile chain` on every fixture, a flipped signature
// byte included; the expected column guards against both being wrong alike.
TEST_F(CertChecksTest, IssuerSignatureAndValidityAgreeWithOpensslVerify) {
    struct Case {
        std::string name;
        bool expected;
    } cases[] = {{"root", true},    {"subca", true},   {"qualified", true}, {"plain", true},
                 {"expired", false}, {"notyet", false}, {"foreign", false},  {"gentime", true},
                 {"revoked", true},  {"hold", true},    {"tsa", true},       {"ocsp", true},
                 {"rogue", false},   {"flipped", false}};
    // Value index 100 is signature byte 99 (index 0 is the unused-bit octet); XOR 0x01 flips one
    // bit. The result is turned into PEM so both sides read the same file.
    auto flipped = withSignatureByte(*load(pki->cert("qualified")), 100, 0x01);
    vt::writeFile(scratch.file("flipped.der"), der(*flipped));
    openssl("x509 -inform DER -in " + vt::shq(scratch.file("flipped.der")) + " -out " +
            vt::shq(scratch.file("flipped.pem")));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.name == "flipped" ? scratch.file("flipped.pem") : pki->cert(c.name);
        auto cert = load(file);
        // True only when checkIssuer returns exactly both bits and the certificate is valid at the
        // current time.
        bool ours = cert->checkIssuer() == kFoundAndSigned && cert->isValid();
        std::string out;
        // openssl verify exits with 0 only when the whole chain verifies.
        bool theirs = vt::run("openssl verify -CAfile " + vt::shq(pki->chainPem()) + " " + vt::shq(file) + " 2>&1",
                              &out) == 0;
        EXPECT_EQ(theirs, ours) << out;
        // Against the fixed column, so a case where both implementations are wrong in the same way
        // still fails.
        EXPECT_EQ(c.expected, ours);
    }
}

// Which self-signed certificate may issue, as OpenSSL's CA test judges a
// trust anchor: `openssl verify -CAfile issuer leaf` on a leaf each one
// issued agrees, and the refusal words name the condition that failed.
TEST_F(CertChecksTest, MayIssueAsOpensslJudgesATrustAnchor) {
    // One section per issuer variant, plus the leaf section that every issued leaf uses.
    vt::writeFile(scratch.file("ext.cnf"),
                  "[ca_ku]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "[ca]\nbasicConstraints=critical,CA:TRUE\n"
                  "[ca_ds]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"
                  "[ee_ku]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,keyCertSign\n"
                  "[ku]\nkeyUsage=critical,keyCertSign,cRLSign\n"
                  "[none]\nsubjectKeyIdentifier=hash\n"
                  "[leaf]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n");
    struct Case {
        const char* section;  // "" for a version 1 certificate
        bool mayIssue;
        const char* why;
    } cases[] = {
        {"ca_ku", true, ""},
        {"ca", true, ""},
        {"ca_ds", false, "its keyUsage does not allow keyCertSign"},
        {"ee_ku", false, "basicConstraints cA is not TRUE (not a CA certificate)"},
        {"ku", true, ""},
        {"none", false, "neither basicConstraints nor keyUsage (not a CA certificate)"},
        {"", true, ""},
    };
    // The same root key signs every issuer, so the variants differ only in their extensions; the
    // leaf key is plain's.
    const std::string key = vt::shq(pki->key("root")), leafKey = vt::shq(pki->key("plain"));
    const std::string ext = vt::shq(scratch.file("ext.cnf"));
    // One leaf request serves every case; only its issuer changes.
    openssl("req -new -key " + leafKey + " -subj /CN=Leaf -out " + vt::shq(scratch.file("leaf.csr")));
    for (const Case& c : cases) {
        const std::string name = *c.section ? c.section : "v1";
        SCOPED_TRACE(name);
        const std::string issuer = scratch.file(name + ".pem"), leaf = scratch.file(name + "-leaf.pem");
        openssl("req -new -key " + key + " -subj /CN=Issuer-" + name + " -out " + vt::shq(scratch.file("i.csr")));
        // Self-signed with -signkey; without -extfile, openssl writes a version 1 certificate,
        // which is the "v1" case.
        openssl("x509 -req -in " + vt::shq(scratch.file("i.csr")) + " -signkey " + key + " -days 30 -sha256 " +
                (*c.section ? "-extfile " + ext + " -extensions " + c.section : std::string()) + " -out " +
                vt::shq(issuer));
        // The leaf is issued by this case's issuer, so openssl verify can only fail on the
        // issuer's CA status.
        openssl("x509 -req -in " + vt::shq(scratch.file("leaf.csr")) + " -CA " + vt::shq(issuer) + " -CAkey " + key +
                " -set_serial 7 -days 30 -sha256 -extfile " + ext + " -extensions leaf -out " + vt::shq(leaf));
        std::string out;
        const bool theirs =
            vt::run("openssl verify -CAfile " + vt::shq(issuer) + " " + vt::shq(leaf) + " 2>&1", &out) == 0;
        std::string why;
        // why is filled only on a refusal; an allowed issuer must leave it empty, as the next
        // check shows.
        EXPECT_EQ(load(issuer)->mayIssueCertificates(why), c.mayIssue) << why;
        EXPECT_EQ(theirs, c.mayIssue) << out;
        // The refusal text is compared exactly, so rewording a message in mayIssueCertificates
        // breaks this test.
        EXPECT_EQ(why, c.mayIssue ? "" : c.why);
    }
}

TEST_F(CertChecksTest, CheckIssuerFoundSignedOrAbsent) {
    auto qualified = load(pki->cert("qualified"));
    EXPECT_EQ(kFoundAndSigned, qualified->checkIssuer());
    // foreign's issuer is not in the CA directory, so neither bit is set.
    EXPECT_EQ(0u, load(pki->cert("foreign"))->checkIssuer());
    // rogue names subca as its issuer but subca's key does not verify it.
    EXPECT_EQ(VANTOR_STATUS_CA_FOUND, load(pki->cert("rogue"))->checkIssuer());
    // Any changed signature byte: first, middle, last, a single bit.
    u32 length = qualified->elementAt(2).value.getLength();
    // Value indices 1, the middle and length - 1 are the first, a middle and the last signature
    // byte; mask 0x80 flips only the top bit.
    for (u32 index : {1u, length / 2, length - 1}) {
        EXPECT_EQ(VANTOR_STATUS_CA_FOUND, withSignatureByte(*qualified, index, 0x80)->checkIssuer()) << index;
    }
    // With the store emptied, even a correctly signed certificate finds no issuer and returns 0.
    CertStore::Cleanup();
    EXPECT_EQ(0u, qualified->checkIssuer());
}

// Two CAs whose subject texts differ only in a character that hashString does
// not sample: both stay in the store and each leaf finds its own CA.
TEST_F(CertChecksTest, CollidingCaNamesAreToldApartByTheFullName) {
    std::string g1, g2;
    // The O value grows by one 'x' per round until the subject text meets the premise: n = 40
    // gives (39 % 5) = 4, which ends the loop; n = 41 gives 40 % 5 = 0, which goes on.
    for (int pad = 0; pad < 16; ++pad) {
        std::string org = "Vantor Test" + std::string(static_cast<size_t>(pad), 'x');
        g1 = "/C=IT/O=" + org + "/CN=Example CA G1";
        // G1 and G2 differ only in their last character, so a hash that skips that position gives
        // both the same value.
        g2 = "/C=IT/O=" + org + "/CN=Example CA G2";
        openssl("req -x509 -new -key " + vt::shq(pki->key("root")) + " -subj " + vt::shq(g1) +
                " -days 30 -out " + vt::shq(scratch.file("g1.pem")));
        std::string text = nameText(load(scratch.file("g1.pem"))->getSubject());
        size_t n = text.size();
        if (n >= 16 && (n - 1) % (n / 8) != 0) break;  // the last character is not sampled
    }
    // G2 has another key, so leaf1 fails against ca2, and only the full-name lookup picks the
    // right CA.
    openssl("req -x509 -new -key " + vt::shq(pki->key("foreignca")) + " -subj " + vt::shq(g2) + " -days 30 -out " +
            vt::shq(scratch.file("g2.pem")));
    for (const char* n : {"1", "2"}) {
        // req -x509 with -CA issues the leaf from the named CA certificate: leaf1 by G1 with the
        // root key, leaf2 by G2 with the foreignca key.
        openssl("req -x509 -new -key " + vt::shq(pki->key("plain")) + " -subj /CN=leaf" + n + " -CA " +
                vt::shq(scratch.file(std::string("g") + n + ".pem")) + " -CAkey " +
                vt::shq(pki->key(n[0] == '1' ? "root" : "foreignca")) + " -days 30 -out " +
                vt::shq(scratch.file(std::string("leaf") + n + ".pem")));
    }
    auto ca1 = load(scratch.file("g1.pem"));
    auto ca2 = load(scratch.file("g2.pem"));
    auto leaf1 = load(scratch.file("leaf1.pem"));
    auto leaf2 = load(scratch.file("leaf2.pem"));
    std::string t1 = nameText(ca1->getSubject()), t2 = nameText(ca2->getSubject());
    ASSERT_NE(t1, t2);
    // Checks the premise that the loop above found a colliding length; otherwise the store checks
    // below would prove nothing.
    ASSERT_EQ(hashString(t1.c_str()), hashString(t2.c_str())) << t1;
    ASSERT_TRUE(leaf1->verifySignature(*ca1));
    ASSERT_FALSE(leaf1->verifySignature(*ca2));

    CertStore::Cleanup();
    CertStore::AddCertificate(bytesOf(vt::readFile(scratch.file("g1.pem"))));
    CertStore::AddCertificate(bytesOf(vt::readFile(scratch.file("g2.pem"))));
    // Both same-hash CAs must be kept; a count of 1 would mean one replaced the other.
    EXPECT_EQ(2u, CertStore::getCount());
    EXPECT_EQ(kFoundAndSigned, leaf1->checkIssuer());
    EXPECT_EQ(kFoundAndSigned, leaf2->checkIssuer());
    // findIssuer must return the CA whose full name matches, not just the first one with the same
    // hash.
    EXPECT_EQ(*ca1, *CertStore::findIssuer(*leaf1));
    EXPECT_EQ(*ca2, *CertStore::findIssuer(*leaf2));
    EXPECT_EQ(*ca1, *CertStore::getCertificate(ca1->getSubject()));
}

// The digest comes from the signature algorithm; only SHA-1 and SHA-256 are
// verified, the inner and outer algorithms must agree, and the DigestInfo
// must be exactly the expected one.
TEST_F(CertChecksTest, SignatureAlgorithmsAndDigestInfo) {
    auto qualified = load(pki->cert("qualified"));
    auto subca = load(pki->cert("subca"));
    // Every case is signed with subca's key and checked against subca, so only the algorithm and
    // digest vary.
    std::string key = pki->key("subca");
    struct Case {
        const char* what;
        const char* oid;
        const char* digest;
        const char* inner;
        bool expected;
    } cases[] = {
        {"sha256WithRSA, SHA-256", kSha256WithRSA, "sha256", nullptr, true},
        {"sha1WithRSA, SHA-1", kSha1WithRSA, "sha1", nullptr, true},
        {"sha256WithRSA over a SHA-512 DigestInfo", kSha256WithRSA, "sha512", nullptr, false},
        {"sha256WithRSA over a SHA-1 DigestInfo", kSha256WithRSA, "sha1", nullptr, false},
        {"sha512WithRSA (no SHA-512 here)", kSha512WithRSA, "sha512", nullptr, false},
        {"outer sha1WithRSA, inner sha256WithRSA", kSha1WithRSA, "sha1", kSha256WithRSA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cert = resigned(*qualified, c.oid, c.digest, key, c.inner);
        EXPECT_EQ(c.expected, cert->verifySignature(*subca));
        // isSHA256 follows the outer algorithm only: it is true for sha256WithRSA even over a
        // SHA-512 DigestInfo, and false for the outer-SHA-1, inner-SHA-256 case.
        EXPECT_EQ(std::string(c.oid) == kSha256WithRSA, cert->isSHA256());
    }
    // Signed by the rogue key under subca's name.
    EXPECT_FALSE(resigned(*qualified, kSha256WithRSA, "sha256", pki->key("rogue"))->verifySignature(*subca));
    // One byte short (k - 1 bytes) does not verify.
    std::string sig = der(qualified->elementAt(2)).substr(5);  // 03 82 01 01 00 | 256 bytes
    ASSERT_EQ(256u, sig.size());
    // A control: rebuilt from the same bytes, it must verify, so the failure on the next line
    // comes only from the missing byte.
    EXPECT_TRUE(assemble(qualified->elementAt(0), qualified->elementAt(1), bitString(sig))->verifySignature(*subca));
    EXPECT_FALSE(
        assemble(qualified->elementAt(0), qualified->elementAt(1), bitString(sig.substr(1)))->verifySignature(*subca));
}

TEST_F(CertChecksTest, EmptySignatureBitStringThrows) {
    auto qualified = load(pki->cert("qualified"));
    auto subca = load(pki->cert("subca"));
    // A BIT STRING with no content, not even the unused-bit octet.
    auto empty = assemble(qualified->elementAt(0), qualified->elementAt(1), CASN1Object(static_cast<u8>(0x03)));
    try {
        empty->verifySignature(*subca);
        FAIL() << "no exception";
    } catch (long e) {
        EXPECT_EQ(ZEL_ERROR_INDEX_OUT_OF_RANGE, e);
    }
    // The store's lookup answers instead of throwing.
    EXPECT_EQ(VANTOR_STATUS_CA_FOUND, empty->checkIssuer());
}

// ---- Validity ----

TEST_F(CertChecksTest, ValidityBoundsAreInclusiveInstants) {
    auto expired = load(pki->cert("expired"));
    auto notyet = load(pki->cert("notyet"));
    auto gentime = load(pki->cert("gentime"));
    auto qualified = load(pki->cert("qualified"));
    // 1999 .. 2030 in UTCTime: YY >= 50 is 19YY.
    auto nineties = withValidity(*qualified, "991231000000Z", "301231000000Z");
    // A fractional GeneralizedTime bound.
    auto fraction = withValidity(*qualified, "19991231000000Z", "20301231235959.5Z");
    // Month 13 in notAfter makes every query false, as its case below expects.
    auto badMonth = withValidity(*qualified, "991231000000Z", "20301331000000Z");
    struct Case {
        const CCertificate* cert;
        const char* time;
        bool expected;
    } cases[] = {
        {expired.get(), "200101000000Z", true},     {expired.get(), "191231235959Z", false},
        {expired.get(), "210101000000Z", true},     {expired.get(), "210101000001Z", false},
        {expired.get(), "20210101000000Z", true},   {notyet.get(), "450101000000Z", true},
        {notyet.get(), "441231235959Z", false},     {notyet.get(), "491231235959Z", true},
        {notyet.get(), "20500101000000Z", false},   {gentime.get(), "20551231235959Z", true},
        {gentime.get(), "20560101000000Z", false},  {gentime.get(), "551231235959Z", false},  // 1955
        {nineties.get(), "991231000000Z", true},    {nineties.get(), "991230235959Z", false},
        {nineties.get(), "260101000000Z", true},    {nineties.get(), "301231000001Z", false},
        {fraction.get(), "20301231235959Z", true},  {fraction.get(), "20301231235959.5Z", true},
        {fraction.get(), "20301231235959.6Z", false}, {fraction.get(), "310101000000Z", false},
        {badMonth.get(), "260101000000Z", false},   {qualified.get(), "garbage", false},
        {qualified.get(), "", false},               {qualified.get(), "2601010000Z", false},
    };
    // The query text may be either time form; malformed texts ("garbage", empty, or the
    // 12-character "2601010000Z") give false, not an exception.
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.cert->isValid(c.time)) << c.time;

    // With no argument or a null pointer the current time is used, so these lines hold only while
    // the clock lies within each certificate's bounds.
    EXPECT_TRUE(qualified->isValid());
    EXPECT_TRUE(qualified->isValid(nullptr));
    EXPECT_TRUE(nineties->isValid());
    EXPECT_FALSE(expired->isValid());
    EXPECT_FALSE(notyet->isValid());
}

// ---- Key usage and qualified markers ----

TEST_F(CertChecksTest, KeyUsageBitsAndQualifiedMarkers) {
    // The keyUsage extension OID; removing it turns both isNonRepudiation and isQualified false.
    const char* keyUsage = "2.5.29.15";
    auto qualified = load(pki->cert("qualified"));
    EXPECT_TRUE(qualified->isNonRepudiation());
    EXPECT_TRUE(qualified->isQualified());
    auto plain = load(pki->cert("plain"));
    EXPECT_FALSE(plain->isNonRepudiation());
    EXPECT_FALSE(plain->isQualified());  // no qcStatements
    EXPECT_FALSE(withExtension(*qualified, keyUsage, -1, nullptr)->isNonRepudiation());
    EXPECT_FALSE(withExtension(*qualified, keyUsage, -1, nullptr)->isQualified());

    struct Case {
        const char* bitString;
        bool nonRepudiation;
    } cases[] = {
        {"03020640", true},     // nonRepudiation only
        {"03020780", false},    // digitalSignature only
        {"030201C0", true},     // digitalSignature and nonRepudiation, unused 1
        {"0303074080", true},   // nine bits: the unused count concerns the last octet only
        {"0303070080", false},  // nine bits, bit 1 clear
        {"03020740", false},    // unused 7: only bit 0 exists
        {"030100", false},      // no bits
        {"03020840", false},    // unused count above 7
        {"04020640", false},    // not a BIT STRING
    };
    // Every bit pattern is tried with the flag TRUE, absent and explicitly FALSE; only
    // nonRepudiation depends on the bits.
    for (const Case& c : cases) {
        for (int critical : {1, -1, 0}) {
            SCOPED_TRACE(std::string(c.bitString) + " critical " + std::to_string(critical));
            auto cert = withExtension(*qualified, keyUsage, critical, c.bitString);
            EXPECT_EQ(c.nonRepudiation, cert->isNonRepudiation());
            // isQualified is expected true when the flag is TRUE or absent, and false for an
            // explicit FALSE, whatever the bits say.
            EXPECT_EQ(critical != 0, cert->isQualified());
        }
    }
    // Removing qcStatements also turns isQualified false, so it needs both that extension and
    // keyUsage.
    EXPECT_FALSE(withExtension(*qualified, "1.3.6.1.5.5.7.1.3", -1, nullptr)->isQualified());
}

// ---- Extension readers ----

TEST_F(CertChecksTest, PoliciesAndAuthorityKeyIdentifier) {
    auto qualified = load(pki->cert("qualified"));
    auto subca = load(pki->cert("subca"));

    CASN1Sequence policies = qualified->getCertificatePolicies();
    EXPECT_EQ(0x30, policies.getTag());
    ASSERT_EQ(2u, policies.getCount());
    // Element 0 of each PolicyInformation is its policy OID; the order is the order in the
    // certificate.
    EXPECT_EQ(CASN1ObjectIdentifier("1.3.6.1.4.1.99999.1.1"), CASN1Sequence(policies.elementAt(0)).elementAt(0));
    EXPECT_EQ(CASN1ObjectIdentifier("0.4.0.194112.1.2"), CASN1Sequence(policies.elementAt(1)).elementAt(0));
    // Marked critical: read alike.
    std::string value = der(policies);
    ZelByteArray valueBytes = bytesOf(value);
    // The policies are encoded, turned to hex and put back marked critical, to show that the
    // critical flag does not change what the reader returns.
    auto critical = withExtension(*qualified, "2.5.29.32", 1, valueBytes.toHexString());
    EXPECT_EQ(value, der(critical->getCertificatePolicies()));
    // An absent extension yields an empty SEQUENCE rather than an exception, unlike the authority
    // key identifier below.
    CASN1Sequence none = load(pki->cert("plain"))->getCertificatePolicies();
    EXPECT_EQ(0x30, none.getTag());
    EXPECT_EQ(0u, none.getCount());

    // keyIdentifier [0] equals the issuer's subjectKeyIdentifier.
    CASN1Sequence aki = qualified->getAuthorityKeyIdentifier();
    EXPECT_EQ(0x30, aki.getTag());
    CASN1Sequence ski = subca->getExtension(CASN1ObjectIdentifier("2.5.29.14"));
    // The extnValue of the SKI is DER of an inner OCTET STRING; parsing that content gives the key
    // identifier bytes.
    CASN1Object skiValue(ski.elementAt(ski.getCount() - 1).value);
    // Tag 0x80 is the context-specific [0] keyIdentifier of the AuthorityKeyIdentifier.
    EXPECT_EQ(0x80, aki.elementAt(0).getTag());
    EXPECT_TRUE(aki.elementAt(0).value == skiValue.value);
    EXPECT_EQ(20u, skiValue.value.getLength());

    auto withoutAki = withExtension(*qualified, "2.5.29.35", -1, nullptr);
    // An absent authority key identifier throws CASN1ObjectNotFoundException instead of returning
    // an empty SEQUENCE.
    EXPECT_THROW(withoutAki->getAuthorityKeyIdentifier(), CASN1ObjectNotFoundException);
}

}  // namespace
