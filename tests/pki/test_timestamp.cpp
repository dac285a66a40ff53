// RFC 3161 requests, responses, tokens and TSTInfo and RFC 5544
// TimeStampedData, against what `openssl ts` makes and reads with the test
// PKI's TSA certificate, and against tests/tools/make_tsd.py envelopes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/asn1/ASN1.h"
#include "foundation/crypto/SHA256.h"
#include "pki/AlgorithmOids.h"
#include "pki/CMS.h"
#include "pki/TimeStamp.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "tests/pki/test_timestamp_walk.h"

namespace {

const std::string kTools = VANTOR_TOOLS_DIR;

ZelByteArray bytesOf(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

ZelByteArray encode(const CASN1Object& o) {
    ZelByteArray out;
    o.toByteArray(out);
    return out;
}

std::string hex(const CASN1Content& c) { return c.toHexString(); }

std::string hex(const ZelByteArray& a) {
    ZelByteArray copy(a);
    return copy.toHexString();
}

std::string oidText(const CASN1Object& o) {
    ZelByteArray text;
    CASN1ObjectIdentifier(o).toString(text);
    return reinterpret_cast<const char*>(text.getData());
}

std::string timeText(const CASN1UTCTime& t) {
    char buffer[64];
    t.getTime(buffer, sizeof buffer);
    return buffer;
}

ZelByteArray sha256Of(const std::string& data) {
    u8 digest[32];
    sha256(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(data.size()), digest);
    return ZelByteArray(digest, 32);
}

void writeBytes(const std::string& path, const ZelByteArray& a) {
    vt::writeFile(path, std::string(reinterpret_cast<const char*>(a.getData()), a.getLength()));
}

// The openssl -text form of a GeneralizedTime "YYYYMMDDhhmmssZ":
// "Mon DD hh:mm:ss YYYY GMT" with the day padded by a blank.
std::string opensslTime(const std::string& g) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (g.size() != 15) return "?";
    char out[64];
    std::snprintf(out, sizeof out, "%s %2d %s:%s:%s %s GMT", months[std::stoi(g.substr(4, 2)) - 1],
                  std::stoi(g.substr(6, 2)), g.substr(8, 2).c_str(), g.substr(10, 2).c_str(),
                  g.substr(12, 2).c_str(), g.substr(0, 4).c_str());
    return out;
}

// "Serial number: 0x02" as openssl prints it, from the INTEGER's content.
std::string opensslSerial(const CASN1Integer& serial) {
    std::string h = hex(serial.value);
    while (h.size() > 2 && h.compare(0, 2, "00") == 0) h.erase(0, 2);
    return "0x" + h;
}

std::string captured(const std::string& text, const std::string& pattern) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex(pattern))) return "<missing>";
    return m[1].str();
}

// ---------------------------------------------------------------- requests

TEST(TimeStampRequest, EncodingOfAThirtyTwoByteImprintWithNonceOne) {
    ZelByteArray imprint;
    for (u8 i = 0; i < 32; ++i) imprint.append(static_cast<u8>(0xA0 + i));
    CTimeStampRequest request(imprint, CASN1Integer(1));
    std::string expected = "303C020101303130" "0D060960864801650304020105000420" + hex(imprint) + "020101" "0101FF";
    EXPECT_EQ(hex(encode(request)), expected);
}

// Our request is byte for byte what `openssl ts -query -sha256 -cert`
// writes for the same digest once its random nonce is taken over, and
// openssl reads ours back with every field.
TEST(TimeStampRequest, MatchesAndIsReadByOpensslTsQuery) {
    vt::TempDir dir;
    ZelByteArray imprint = sha256Of("request imprint");
    std::string digestHex = hex(imprint);
    ASSERT_EQ(vt::run("openssl ts -query -digest " + digestHex + " -sha256 -cert -out " +
                      vt::shq(dir.file("openssl.tsq")) + " 2>/dev/null"),
              0);
    ZelByteArray theirs = bytesOf(vt::readFile(dir.file("openssl.tsq")));
    ZelBufferedReader reader(theirs);
    CTimeStampRequest parsed(reader);
    ASSERT_EQ(parsed.getCount(), 4u);
    CASN1Integer nonce(parsed.elementAt(2));

    CTimeStampRequest ours(imprint, nonce);
    EXPECT_EQ(hex(encode(ours)), hex(theirs));
    EXPECT_EQ(hex(parsed.getMessageImprint().getHashedMessage().value), digestHex);
    EXPECT_EQ(oidText(parsed.getMessageImprint().getHashAlgorithm().getAlgorithm()), algoid::kSha256);

    CTimeStampRequest withNonceOne(imprint, CASN1Integer(1));
    writeBytes(dir.file("ours.tsq"), encode(withNonceOne));
    std::string text;
    ASSERT_EQ(vt::run("openssl ts -query -in " + vt::shq(dir.file("ours.tsq")) + " -text 2>/dev/null", &text), 0);
    EXPECT_NE(text.find("Version: 1"), std::string::npos) << text;
    EXPECT_NE(text.find("Hash Algorithm: sha256"), std::string::npos) << text;
    EXPECT_NE(text.find("Nonce: 0x01"), std::string::npos) << text;
    EXPECT_NE(text.find("Certificate required: yes"), std::string::npos) << text;
    EXPECT_NE(text.find("Policy OID: unspecified"), std::string::npos) << text;
    std::string firstLine = captured(text, "0000 - ([0-9a-f -]+?)   ");
    std::string want;
    for (u32 i = 0; i < 16; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x", imprint.getData()[i]);
        want += (i == 0 ? "" : (i == 8 ? "-" : " ")) + std::string(b);
    }
    EXPECT_EQ(firstLine, want);
}

// ------------------------------------------------- responses and tokens

// Every file is made once per test process with openssl ts and the TSA
// configuration of the test PKI.
class TimeStampFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        ready = make();
    }
    static void TearDownTestSuite() {
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ready) << failure; }

    static std::string file(const std::string& name) { return dir->file(name); }
    static ZelByteArray load(const std::string& name) { return bytesOf(vt::readFile(file(name))); }

    static bool sh(const std::string& cmd) {
        std::string out;
        if (vt::run(cmd + " 2>&1", &out) == 0) return true;
        failure += cmd + ":\n" + out + "\n";
        return false;
    }
    static std::string reply(const std::string& section, const std::string& query, const std::string& out,
                             bool token) {
        return "openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) + " -section " + section +
               " -queryfile " + vt::shq(file(query)) + (token ? " -token_out" : "") + " -out " + vt::shq(file(out));
    }

    static bool make() {
        vt::writeFile(file("content.bin"), kContent);
        imprint = new ZelByteArray(sha256Of(kContent));
        writeBytes(file("ours.tsq"), encode(CTimeStampRequest(*imprint, CASN1Integer(1))));
        return sh(reply("tsa_signer", "ours.tsq", "granted.tsr", false)) &&
               sh("openssl ts -reply -in " + vt::shq(file("granted.tsr")) + " -token_out -out " +
                  vt::shq(file("granted.tst"))) &&
               sh("openssl ts -reply -in " + vt::shq(file("granted.tsr")) + " -text -out " +
                  vt::shq(file("granted.txt"))) &&
               sh(reply("tsa_signer", "ours.tsq", "second.tst", true)) &&
               sh(reply("tsa_chain", "ours.tsq", "chain.tst", true)) &&
               sh("openssl ts -query -data " + vt::shq(file("content.bin")) + " -sha256 -no_nonce -out " +
                  vt::shq(file("nocert.tsq"))) &&
               sh(reply("tsa_signer", "nocert.tsq", "nocerts.tst", true)) &&
               sh("openssl ts -query -data " + vt::shq(file("content.bin")) + " -md5 -out " +
                  vt::shq(file("md5.tsq"))) &&
               // An unsupported digest is answered with a rejection.
               (sh(reply("tsa_signer", "md5.tsq", "rejected.tsr", false)) || vt::fileExists(file("rejected.tsr")));
    }

    static constexpr const char* kContent = "content stamped by the test TSA\n";
    static vt::TestPki* pki;
    static vt::TempDir* dir;
    static ZelByteArray* imprint;
    static bool ready;
    static std::string failure;
};

vt::TestPki* TimeStampFiles::pki = nullptr;
vt::TempDir* TimeStampFiles::dir = nullptr;
ZelByteArray* TimeStampFiles::imprint = nullptr;
bool TimeStampFiles::ready = false;
std::string TimeStampFiles::failure;

// openssl's answer to our request: status, TSTInfo fields (checked against
// openssl's own -text rendering), the TSA certificate and signer, and the
// .tst that openssl cut out of the same response.
TEST_F(TimeStampFiles, GrantedResponseAndItsToken) {
    ZelByteArray tsr = load("granted.tsr");
    CTimeStampResponse response(tsr.getData(), tsr.getLength());
    EXPECT_EQ(response.getStatus().getStatus().getValue(), tsp::kStatusGranted);
    EXPECT_EQ(response.getStatus().getFailInfo().getTag(), 0);

    CTimeStampToken token = response.getTimeStampToken();
    EXPECT_EQ(hex(encode(token)), hex(load("granted.tst")));
    EXPECT_EQ(oidText(token.getContentType()), cms::kOidSignedData);
    EXPECT_EQ(oidText(token.getSignedData().getContentInfo().getContentType()), tsp::kOidTSTInfo);

    CTSTInfo info = token.getTSTInfo();
    std::string text = vt::readFile(file("granted.txt"));
    EXPECT_EQ(oidText(info.getHashAlgorithm().getAlgorithm()), algoid::kSha256);
    EXPECT_EQ(captured(text, "Hash Algorithm: (\\S+)"), "sha256");
    EXPECT_EQ(hex(info.getMessageImprint().getHashedMessage().value), hex(*imprint));
    EXPECT_EQ(opensslSerial(info.getSerialNumber()), captured(text, "Serial number: (\\S+)"));
    CASN1UTCTime genTime = info.getGenTime();
    EXPECT_EQ(genTime.getTag(), 0x18);
    std::string gen = timeText(genTime);
    EXPECT_TRUE(std::regex_match(gen, std::regex("[0-9]{14}Z"))) << gen;
    EXPECT_EQ(opensslTime(gen), captured(text, "Time stamp: (.+ GMT)"));

    CASN1SetOf certificates = token.getCertificates();
    ASSERT_EQ(certificates.getCount(), 1u);
    EXPECT_EQ(certificates.getTag(), 0x31);
    EXPECT_EQ(hex(encode(certificates.elementAt(0))), hex(bytesOf(vt::readFile(pki->certDer("tsa")))));
    CSignerInfo signer = token.getSignerInfo();
    EXPECT_TRUE(signer.hasSignedAttributes());
    EXPECT_EQ(hex(encode(signer.findCertificate(certificates))), hex(encode(certificates.elementAt(0))));

    // The .tst read on its own gives the same TSTInfo.
    ZelByteArray tst = load("granted.tst");
    ZelBufferedReader reader(tst);
    CTimeStampToken fromFile(reader);
    EXPECT_EQ(hex(encode(fromFile.getTSTInfo())), hex(encode(info)));
}

// Tokens differ in the certificates they carry: none without certReq, the
// TSA certificate, or the TSA certificate with its chain.
TEST_F(TimeStampFiles, TokensWithAndWithoutCertificates) {
    struct Case {
        const char* file;
        u32 certificates;
    } cases[] = {{"nocerts.tst", 0}, {"second.tst", 1}, {"chain.tst", 3}};
    std::string tsaCert = hex(bytesOf(vt::readFile(pki->certDer("tsa"))));
    std::string firstSerial;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ZelByteArray bytes = load(c.file);
        ZelBufferedReader reader(bytes);
        CTimeStampToken token(reader);
        CASN1SetOf certificates = token.getCertificates();
        EXPECT_EQ(certificates.getCount(), c.certificates);
        bool hasTsa = false;
        for (u32 i = 0; i < certificates.getCount(); ++i) hasTsa |= hex(encode(certificates.elementAt(i))) == tsaCert;
        EXPECT_EQ(hasTsa, c.certificates > 0);
        CSignerInfo signer = token.getSignerInfo();
        EXPECT_EQ(signer.getCount(), 6u);  // version, sid, digest, [0], signatureAlgorithm, signature
        EXPECT_EQ(signer.getEncryptedDigest().value.getLength(), 256u);
        CTSTInfo info = token.getTSTInfo();
        EXPECT_EQ(hex(info.getMessageImprint().getHashedMessage().value), hex(*imprint));
        EXPECT_EQ(timeText(info.getGenTime()).size(), 15u);
        std::string serial = hex(info.getSerialNumber().value);
        EXPECT_NE(serial, firstSerial);  // every token has its own serial
        firstSerial = serial;
    }
}

// openssl's rejection of an MD5 imprint carries statusString and failInfo
// badAlg; the hand-made ones cover the layouts with fewer fields.
TEST_F(TimeStampFiles, RejectionsAndOtherStatuses) {
    ZelByteArray tsr = load("rejected.tsr");
    CTimeStampResponse rejected(tsr.getData(), tsr.getLength());
    EXPECT_EQ(rejected.getCount(), 1u);
    CPKIStatusInfo info = rejected.getStatus();
    EXPECT_EQ(info.getStatus().getValue(), tsp::kStatusRejection);
    EXPECT_EQ(info.getCount(), 3u);
    EXPECT_EQ(hex(info.getFailInfo().value), "0780");  // bit 0: badAlg
    CTimeStampToken none = rejected.getTimeStampToken();
    EXPECT_EQ(none.getCount(), 0u);
    EXPECT_EQ(none.getTag(), 0x30);
    EXPECT_THROW(none.getTSTInfo(), CASN1Exception);

    struct Case {
        const char* der;
        u32 status;
        const char* failInfo;  // content octets, "" when absent
        u32 tokenElements;
    } cases[] = {
        {"3005300302010A", 10, "", 0},                         // status alone
        {"3009300702010203020520", 2, "0520", 0},              // badRequest, as tests/tools/tsa_server.py rejects
        {"300E300C0201023003" "0C0178" "03020780", 2, "0780", 0},  // statusString, then failInfo
        {"30053003020103", 3, "", 0},                          // waiting
        {"300F3003020101" "3008060455040301A000", 1, "", 2},   // grantedWithMods: the token is element 1 regardless
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        ZelByteArray der(c.der);
        CTimeStampResponse response(der.getData(), der.getLength());
        EXPECT_EQ(response.getStatus().getStatus().getValue(), c.status);
        EXPECT_EQ(hex(response.getStatus().getFailInfo().value), c.failInfo);
        EXPECT_EQ(response.getTimeStampToken().getCount(), c.tokenElements);
    }

    // The constructor from bytes keeps the tag it decodes; from a reader it
    // becomes 0x30.
    ZelByteArray tagged("A10530030201" "00");
    EXPECT_EQ(CTimeStampResponse(tagged.getData(), tagged.getLength()).getTag(), 0xA1);
    ZelBufferedReader reader(tagged);
    EXPECT_EQ(CTimeStampResponse(reader).getTag(), 0x30);
}

// ------------------------------------------------------ TimeStampedData

TEST_F(TimeStampFiles, TimeStampedDataEnvelopes) {
    ASSERT_TRUE(sh("openssl crl -in " + vt::shq(pki->crlFile()) + " -outform DER -out " + vt::shq(file("ca.crl.der"))));
    std::string first = hex(load("granted.tst"));
    std::string content = file("content.bin");
    std::string tokens = " --token " + vt::shq(file("granted.tst"));
    struct Case {
        const char* name;
        std::string args;
        u8 contentTag;
        std::string content;  // hex of the value before temporalEvidence, or of the joined segments
    } cases[] = {
        {"attached", tokens + " --content " + vt::shq(content), 0x04, hex(bytesOf(kContent))},
        {"segmented", tokens + " --content " + vt::shq(content) + " --segment 5", 0x24, hex(bytesOf(kContent))},
        {"two tokens", tokens + " --token " + vt::shq(file("second.tst")) + " --content " + vt::shq(content), 0x04,
         hex(bytesOf(kContent))},
        {"with crl", tokens + " --crl " + vt::shq(file("ca.crl.der")) + " --content " + vt::shq(content), 0x04,
         hex(bytesOf(kContent))},
        {"metadata and content", tokens + " --meta-file a.txt --meta-type text/plain --content " + vt::shq(content),
         0x04, hex(bytesOf(kContent))},
        {"dataUri only", tokens + " --data-uri file:///a.txt", 0x16, hex(bytesOf("file:///a.txt"))},
        {"dataUri and metaData", tokens + " --data-uri file:///a.txt --hash-protected", 0x30, "0101FF"},
        {"version only", tokens, 0x02, "01"},
    };
    std::string batch;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        batch += vt::shq(file("envelope" + std::to_string(i) + ".tsd")) + cases[i].args + "\n";
    vt::writeFile(file("batch.txt"), batch);
    ASSERT_TRUE(sh("python3 " + vt::shq(kTools + "/make_tsd.py") + " --batch " + vt::shq(file("batch.txt"))));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string out = file("envelope" + std::to_string(i) + ".tsd");
        std::string parsed;
        ASSERT_EQ(vt::run("openssl asn1parse -inform DER -in " + vt::shq(out) + " 2>&1", &parsed), 0) << parsed;
        EXPECT_NE(parsed.find(":1.2.840.113549.1.9.16.1.31"), std::string::npos) << parsed;

        ZelByteArray bytes = bytesOf(vt::readFile(out));
        ZelBufferedReader reader(bytes);
        CTimeStampData tsd(reader);
        EXPECT_EQ(oidText(tsd.getContentType()), tsp::kOidTimeStampedData);
        EXPECT_EQ(hex(encode(tsd.getTimeStampToken())), first);

        CASN1OctetString value = tsd.getContent();
        EXPECT_EQ(value.getTag(), c.contentTag);
        std::string got;
        if (value.getTag() == 0x24) {
            CASN1Sequence segments(value);
            EXPECT_EQ(segments.getCount(), (std::strlen(kContent) + 4) / 5);
            for (u32 i = 0; i < segments.getCount(); ++i) got += hex(segments.elementAt(i).value);
        } else {
            got = hex(value.value);
        }
        EXPECT_EQ(got, c.content);
    }
}

// An envelope too short for a content or a token field gives empty values.
TEST(TimeStampData, DegenerateEnvelopes) {
    struct Case {
        const char* der;
        u8 contentTag;
    } cases[] = {
        // ContentInfo { oid, [0] { SEQUENCE { } } }
        {"3011060B2A864886F70D010910011F" "A0023000", 0},
        // evidence [0] without any TimeStampAndCRL
        {"3016060B2A864886F70D010910011F" "A007" "3005020101A000", 0x02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.der);
        ZelByteArray der(c.der);
        ZelBufferedReader reader(der);
        CTimeStampData tsd(reader);
        EXPECT_EQ(tsd.getContent().getTag(), c.contentTag);
        EXPECT_EQ(tsd.getTimeStampToken().getCount(), 0u);
    }
    // Without the [0] content the DER layer reports the missing value.
    ZelByteArray bare("300D060B2A864886F70D010910011F");
    ZelBufferedReader reader(bare);
    CTimeStampData tsd(reader);
    EXPECT_THROW(tsd.getContent(), CASN1ObjectNotFoundException);
    EXPECT_THROW(tsd.getTimeStampToken(), CASN1ObjectNotFoundException);
}

// ------------------------------------------------- truncated and corrupt

// Every proper prefix of a real response, token and envelope is refused by
// the constructor with the DER layer's parse error; flipping bytes never
// makes a reader go past its input (ASan) or throw anything else.
// RFC 3161 §2.4.2, RFC 5652 §3, §5.1: a token whose ContentInfo, content
// wrapper or SignedData holds an element after its last field is no token
// (openssl ts refuses the same bytes); the sound token reads.
TEST_F(TimeStampFiles, ElementAfterTheLastEnvelopeFieldIsRefused) {
    const std::string token = vt::readFile(file("granted.tst"));
    const std::string pay("\x0C\x0BPAY 999 EUR", 13);  // UTF8String
    const struct {
        const char* label;
        std::vector<int> path;
    } rows[] = {{"ContentInfo", {}}, {"content [0]", {1}}, {"SignedData", {1, 0}}};
    EXPECT_NO_THROW(CTimeStampToken(CASN1Object(bytesOf(token))).getSignedData());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string changed = vt::withElementInside(token, row.path, pay);
        vt::writeFile(file("extra.tst"), changed);
        EXPECT_NE(vt::run("openssl ts -reply -token_in -in " + vt::shq(file("extra.tst")) + " -text >/dev/null 2>&1"), 0);
        EXPECT_THROW(CTimeStampToken(CASN1Object(bytesOf(changed))).getSignedData(), CASN1Exception);
    }
}

TEST_F(TimeStampFiles, TruncatedAndCorruptedInputs) {
    ASSERT_TRUE(sh("python3 " + vt::shq(kTools + "/make_tsd.py") + " " + vt::shq(file("c.tsd")) + " --token " +
                   vt::shq(file("nocerts.tst")) + " --content " + vt::shq(file("content.bin")) + " --segment 7"));
    const char* names[] = {"granted.tsr", "granted.tst", "nocerts.tst", "rejected.tsr", "c.tsd"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ZelByteArray whole = load(name);
        const u8* data = whole.getData();
        u32 n = whole.getLength();
        EXPECT_THROW(CTimeStampResponse(data, 0), CASN1ObjectNotFoundException);
        for (u32 len = 1; len < n; ++len) {
            ZelByteArray prefix(data, len);  // its own allocation, so ASan sees any overread
            ZelBufferedReader reader(prefix);
            ASSERT_THROW(CTimeStampToken token(reader), CASN1ParsingException) << len;
            ASSERT_THROW(CTimeStampResponse(prefix.getData(), len), CASN1ParsingException) << len;
            if (len % 29 == 0) tswalk::walkAll(prefix.getData(), len);
        }
        // granted.tst is inside granted.tsr: corrupted there.
        if (std::strcmp(name, "granted.tst") == 0) continue;
        // Every byte once, by turns inverted, with its top bit (a length's
        // long form) or its low bit (a length off by one) flipped.
        const u8 masks[] = {0xFF, 0x80, 0x01};
        for (u32 i = 0; i < n; ++i) {
            ZelByteArray corrupt(whole);
            corrupt.getData()[i] ^= masks[i % 3];
            tswalk::walkAll(corrupt.getData(), n);
        }
    }
}

}  // namespace
