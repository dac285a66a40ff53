// Signer-info verification: the status word of CMS signers, countersigners
// and time-stamp tokens made by openssl with the test PKI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/crypto/SHA256.h"
#include "pki/CMS.h"
#include "pki/CSignedDocument.h"
#include "pki/CertStore.h"
#include "pki/TimeStamp.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

using vt::shq;

const std::string kContent = "Signed content: the quick brown fox jumps over the lazy dog.\n";

// Bits every valid signer of the test PKI earns without a RevocationInfo:
// certificate valid now and signed with SHA-256 by subca, which is in the
// store and valid.
const u32 kIssuerBits = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_SHA256 | VANTOR_STATUS_CERT_SIGNATURE_OK |
                        VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CA_VALID;
// openssl cms -sign -cades: contentType, messageDigest, signingCertificateV2.
const u32 kCadesAttrs =
    VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST | VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE;
const u32 kSignatureSha256 = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_SHA256;
const u32 kQualified = kIssuerBits | VANTOR_STATUS_CERT_QUALIFIED | VANTOR_STATUS_NON_REPUDIATION | kCadesAttrs |
                       kSignatureSha256;
const u32 kPlain = kIssuerBits | kCadesAttrs | kSignatureSha256;
const u32 kGood = VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_GOOD;

std::string bytesOf(const CASN1Content& c) { return std::string(reinterpret_cast<const char*>(c.getData()), c.getLength()); }

CSignedData signedDataOf(const std::string& der) {
    CContentInfo ci(CASN1Object(reinterpret_cast<const u8*>(der.data()), static_cast<u32>(der.size())));
    return CSignedData(ci.getContent());
}

// Replaces the last occurrence of what by with (same length).
std::string replaceLast(std::string s, const std::string& what, const std::string& with) {
    size_t at = s.rfind(what);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

std::string flipLastByte(std::string s) {
    s.back() = static_cast<char>(s.back() ^ 0x01);
    return s;
}

class SigVerifyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        dir = new vt::TempDir();
        vt::writeFile(file("content.txt"), kContent);
        CertStore::Cleanup();
        CertStore::LoadDirectory(pki->caDir().c_str());
    }
    static void TearDownTestSuite() {
        CertStore::Cleanup();
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
    }
    void SetUp() override { pki->ocsp().setMode(""); }

    static std::string file(const std::string& name) { return dir->file(name); }

    // openssl cms -sign over the content; signers are names of the test PKI.
    static std::string sign(const std::string& out, const std::vector<std::string>& signers,
                            const std::string& options = "-cades -md sha256 -nodetach") {
        std::string cmd = "openssl cms -sign -binary -outform DER -in " + shq(file("content.txt")) + " -out " +
                          shq(file(out)) + " " + options;
        for (const auto& s : signers) cmd += " -signer " + shq(pki->cert(s)) + " -inkey " + shq(pki->key(s));
        EXPECT_EQ(vt::run(cmd + " 2>&1"), 0) << cmd;
        return vt::readFile(file(out));
    }

    static u32 verify(const std::string& der, u32 index = 0, RevocationInfo* info = nullptr) {
        return signedDataOf(der).verify(index, info);
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};
vt::TestPki* SigVerifyTest::pki = nullptr;
vt::TempDir* SigVerifyTest::dir = nullptr;

TEST_F(SigVerifyTest, ValidQualifiedSignerSetsEveryCheckBit) {
    std::string der = sign("q.p7m", {"qualified"});
    EXPECT_EQ(verify(der), kQualified);
    EXPECT_EQ(kQualified, 0x00307E71u);  // the word spelled out once
}

// One fixture per thing that can be wrong; the word of the valid plain
// signature (with a RevocationInfo and the OCSP peer answering good) loses
// exactly the bits of that thing and gains nothing else except `add`.
TEST_F(SigVerifyTest, EachDefectClearsItsOwnBits) {
    const std::string valid = sign("p.p7m", {"plain"});
    const u32 base = kPlain | kGood;
    {
        RevocationInfo info{};
        ASSERT_EQ(verify(valid, 0, &info), base);
        EXPECT_EQ(info.status, CERT_STATUS_GOOD);
    }

    CSignerInfo signer(signedDataOf(valid).getSignerInfos().elementAt(0));
    ZelByteArray signingTime;
    {
        char text[32];
        signer.getSigningTime().getTime(text, sizeof text);
        signingTime.append(reinterpret_cast<const u8*>(text), 13);
    }
    std::string signatureValue = bytesOf(signer.getEncryptedDigest().value);
    std::string timeText(reinterpret_cast<const char*>(signingTime.getData()), 13);
    std::string otherTime = timeText;
    otherTime[11] = otherTime[11] == '0' ? '1' : '0';  // a second later or earlier
    std::string otherContent = kContent;
    otherContent[0] = 's';

    struct Case {
        const char* what;
        std::string der;
        u32 clear;
        u32 add;
    } cases[] = {
        {"content changed", replaceLast(valid, kContent, otherContent), VANTOR_STATUS_SIGNATURE_VALID, 0},
        {"signingTime changed", replaceLast(valid, timeText, otherTime), VANTOR_STATUS_SIGNATURE_VALID, 0},
        // A signature value that no longer opens: nothing after the RSA
        // operation is looked at.
        {"signature byte changed", replaceLast(valid, signatureValue, flipLastByte(signatureValue)),
         kSignatureSha256 | kCadesAttrs, 0},
        {"expired certificate", sign("expired.p7m", {"expired"}), VANTOR_STATUS_CERT_VALID | kGood, 0},
        // No CA in the store: neither CA bits nor an authenticated answer.
        {"CA not in the store", sign("foreign.p7m", {"foreign"}),
         VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_CA_VALID | kGood, 0},
        {"revoked by OCSP", sign("revoked.p7m", {"revoked"}), VANTOR_STATUS_CERT_GOOD, VANTOR_STATUS_CERT_REVOKED},
        {"on hold by OCSP", sign("hold.p7m", {"hold"}), VANTOR_STATUS_CERT_GOOD, VANTOR_STATUS_CERT_SUSPENDED},
        // With SHA-1 openssl -cades writes signingCertificate (v1), not v2.
        {"SHA-1", sign("sha1.p7m", {"plain"}, "-cades -md sha1 -nodetach"),
         VANTOR_STATUS_SHA256 | VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE, 0},
        {"no signed attributes", sign("noattr.p7m", {"plain"}, "-noattr -md sha256 -nodetach"), kCadesAttrs, 0},
        {"SHA-1 without signed attributes", sign("noattr1.p7m", {"plain"}, "-noattr -md sha1 -nodetach"),
         kCadesAttrs | VANTOR_STATUS_SHA256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pki->ocsp().clearRequests();
        RevocationInfo info{};
        info.status = 99;
        EXPECT_EQ(verify(c.der, 0, &info), (base & ~c.clear) | c.add);
        if (std::string(c.what) == "expired certificate") {
            EXPECT_EQ(info.status, CERT_STATUS_UNKNOWN);
            EXPECT_TRUE(pki->ocsp().requests().empty()) << "an expired certificate is never sent to OCSP";
        }
    }
}

TEST_F(SigVerifyTest, WithoutRevocationInfoNoStatusRequestIsMade) {
    pki->ocsp().clearRequests();
    EXPECT_EQ(verify(sign("p2.p7m", {"plain"})), kPlain);
    EXPECT_TRUE(pki->ocsp().requests().empty());
}

TEST_F(SigVerifyTest, SeveralSignersEachGetTheirWord) {
    std::string der = sign("two.p7m", {"qualified", "plain"});
    EXPECT_EQ(verify(der, 0), kQualified);
    EXPECT_EQ(verify(der, 1), kPlain);
}

// A signer that cannot be matched to a certificate yields 0, and the other
// signers of the envelope are still verified. A signer named by
// subjectKeyIdentifier (RFC 5652 §5.3) is matched by the certificate's
// extension and verified as if named by issuer and serial number.
TEST_F(SigVerifyTest, SignerWithoutCertificateYieldsZeroNotAnException) {
    std::string keyid = sign("keyid.p7m", {"qualified"}, "-cades -md sha256 -nodetach -keyid");
    std::string named = sign("named.p7m", {"qualified"}, "-cades -md sha256 -nodetach");
    EXPECT_EQ(verify(keyid), verify(named));
    EXPECT_NE(verify(keyid) & VANTOR_STATUS_SIGNATURE_VALID, 0u);

    std::string unmatched = sign("keyid-nocerts.p7m", {"qualified"}, "-cades -md sha256 -nodetach -keyid -nocerts");
    RevocationInfo info{};
    EXPECT_EQ(verify(unmatched, 0, &info), 0u);
    EXPECT_EQ(info.status, CERT_STATUS_UNKNOWN);

    std::string nocerts = sign("nocerts.p7m", {"plain"}, "-cades -md sha256 -nodetach -nocerts");
    EXPECT_EQ(verify(nocerts), 0u);

    // Two signers, the first named by subjectKeyIdentifier and without its
    // certificate in the set.
    std::string cmd = "openssl cms -sign -binary -outform DER -nodetach -md sha256 -in " + shq(file("content.txt")) +
                      " -out " + shq(file("mixed.p7m")) + " -keyid -nocerts -signer " + shq(pki->cert("qualified")) +
                      " -inkey " + shq(pki->key("qualified")) + " 2>&1";
    ASSERT_EQ(vt::run(cmd), 0);
    cmd = "openssl cms -resign -binary -inform DER -outform DER -nodetach -md sha256 -in " + shq(file("mixed.p7m")) +
          " -out " + shq(file("mixed2.p7m")) + " -signer " + shq(pki->cert("plain")) + " -inkey " +
          shq(pki->key("plain")) + " 2>&1";
    ASSERT_EQ(vt::run(cmd), 0);
    std::string mixed = vt::readFile(file("mixed2.p7m"));
    ASSERT_EQ(signedDataOf(mixed).getSignerInfos().getCount(), 2u);
    u32 words[2] = {verify(mixed, 0), verify(mixed, 1)};
    // openssl may order the SET: exactly one of them is the keyid signer.
    EXPECT_TRUE((words[0] == 0 && words[1] != 0) || (words[1] == 0 && words[0] != 0));
    EXPECT_EQ(words[0] | words[1], kIssuerBits | VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST |
                                       kSignatureSha256);
}

TEST_F(SigVerifyTest, DetachedEnvelopeHasNoContentToVerify) {
    std::string der = sign("detached.p7m", {"plain"}, "-cades -md sha256");
    EXPECT_EQ(verify(der), VANTOR_STATUS_NO_CONTENT);
}

// The signature value is compared as a whole block (RFC 8017 §8.2.2):
// re-sign a -noattr envelope over hand-made DigestInfo blocks.
TEST_F(SigVerifyTest, SignatureBlockIsCheckedStrictly) {
    std::string valid = sign("strict.p7m", {"plain"}, "-noattr -md sha256 -nodetach");
    CSignerInfo signer(signedDataOf(valid).getSignerInfos().elementAt(0));
    std::string oldSignature = bytesOf(signer.getEncryptedDigest().value);
    u8 digest[32];
    sha256(reinterpret_cast<const u8*>(kContent.data()), static_cast<u32>(kContent.size()), digest);
    const std::string d(reinterpret_cast<const char*>(digest), 32);
    const std::string sha256Alg = std::string("\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00", 15);
    const std::string sha256NoParams = std::string("\x30\x0b\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 13);
    const std::string md5Alg = std::string("\x30\x0c\x06\x08\x2a\x86\x48\x86\xf7\x0d\x02\x05\x05\x00", 14);
    auto seq = [](const std::string& body) { return std::string(1, '\x30') + static_cast<char>(body.size()) + body; };
    auto octets = [](const std::string& body) { return std::string(1, '\x04') + static_cast<char>(body.size()) + body; };

    struct Case {
        const char* what;
        std::string block;
        u32 expected;
    } cases[] = {
        {"exact DigestInfo", seq(sha256Alg + octets(d)), kIssuerBits | kSignatureSha256},
        {"bytes after the DigestInfo", seq(sha256Alg + octets(d)) + std::string("\x00\x00", 2),
         kIssuerBits | VANTOR_STATUS_SHA256},
        {"digest with an extra byte", seq(sha256Alg + octets(d + std::string(1, '\0'))),
         kIssuerBits | VANTOR_STATUS_SHA256},
        {"truncated digest", seq(sha256Alg + octets(d.substr(0, 31))), kIssuerBits | VANTOR_STATUS_SHA256},
        {"parameters absent", seq(sha256NoParams + octets(d)), kIssuerBits | VANTOR_STATUS_SHA256},
        {"neither SHA-256 nor SHA-1", seq(md5Alg + octets(d.substr(0, 16))), kIssuerBits},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string blockFile = file("block" + std::to_string(n));
        std::string sigFile = file("sig" + std::to_string(n++));
        vt::writeFile(blockFile, c.block);
        ASSERT_EQ(vt::run("openssl pkeyutl -sign -inkey " + shq(pki->key("plain")) + " -in " + shq(blockFile) +
                          " -out " + shq(sigFile) + " 2>&1"),
                  0);
        std::string newSignature = vt::readFile(sigFile);
        ASSERT_EQ(newSignature.size(), oldSignature.size());
        EXPECT_EQ(verify(replaceLast(valid, oldSignature, newSignature)), c.expected);
    }
}

TEST_F(SigVerifyTest, CountersignatureCoversTheParentSignatureValue) {
    std::string parent = sign("cs-parent.p7m", {"qualified"});
    const std::string tool = std::string(VANTOR_TOOLS_DIR) + "/make_countersig.py";
    auto countersign = [&](const std::string& out, const std::string& extra) {
        std::string cmd = "python3 " + shq(tool) + " " + shq(file("cs-parent.p7m")) + " " + shq(file(out)) + " " +
                          shq(pki->cert("plain")) + " " + shq(pki->key("plain")) + " " + extra + " 2>&1";
        EXPECT_EQ(vt::run(cmd), 0) << cmd;
        return vt::readFile(file(out));
    };
    // A countersignature carries messageDigest and signingTime only
    // (RFC 5652 §11.4: no contentType).
    const u32 counterWord = kIssuerBits | VANTOR_STATUS_ATTR_MESSAGE_DIGEST | kSignatureSha256;

    struct Case {
        const char* what;
        std::string der;
        u32 expected;
    } cases[] = {
        {"over the signature value", countersign("cs.p7m", "--add-cert"), counterWord},
        {"over the document instead", countersign("cs-doc.p7m", "--add-cert --cover " + shq(file("content.txt"))),
         counterWord & ~VANTOR_STATUS_SIGNATURE_VALID},
        {"countersigner certificate not in the envelope", countersign("cs-nocert.p7m", ""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSignedData sd = signedDataOf(c.der);
        CSignerInfo signer(sd.getSignerInfos().elementAt(0));
        ASSERT_EQ(signer.getCountersignatures().getCount(), 1u);
        EXPECT_EQ(signer.verifyCountersignature(0, sd.getCertificates(), nullptr), c.expected);
        // Unsigned attributes are outside the parent's signature.
        EXPECT_EQ(sd.verify(0, nullptr), kQualified);
    }
}

TEST_F(SigVerifyTest, TimeStampTokenStatus) {
    const std::string cnf = pki->path("tsa/tsa.cnf");
    auto stamp = [&](const std::string& name, const std::string& queryOptions) {
        std::string q = file(name + ".tsq"), r = file(name + ".tsr"), t = file(name + ".tst");
        EXPECT_EQ(vt::run("openssl ts -query -data " + shq(file("content.txt")) + " -sha256 " + queryOptions +
                          " -out " + shq(q) + " 2>&1"),
                  0);
        EXPECT_EQ(vt::run("openssl ts -reply -config " + shq(cnf) + " -section tsa_signer -queryfile " + shq(q) +
                          " -out " + shq(r) + " 2>&1"),
                  0);
        EXPECT_EQ(vt::run("openssl ts -reply -in " + shq(r) + " -token_out -out " + shq(t) + " 2>&1"), 0);
    };
    stamp("with", "-cert");
    stamp("without", "");
    // The TSA certificate: keyUsage digitalSignature + nonRepudiation,
    // critical timeStamping EKU; openssl signs contentType, signingTime,
    // messageDigest and signingCertificateV2 (ess_cert_id_alg sha256).
    const u32 tsaWord = kIssuerBits | VANTOR_STATUS_NON_REPUDIATION | kCadesAttrs | kSignatureSha256;

    std::string tsr = vt::readFile(file("with.tsr"));
    CTimeStampResponse response(reinterpret_cast<const u8*>(tsr.data()), static_cast<u32>(tsr.size()));
    EXPECT_EQ(response.getTimeStampToken().verify(nullptr), tsaWord);

    std::string tst = vt::readFile(file("with.tst"));
    ZelBufferedReader reader(reinterpret_cast<const u8*>(tst.data()), static_cast<u32>(tst.size()));
    CTimeStampToken token(reader);
    RevocationInfo info{};
    EXPECT_EQ(token.verify(&info), tsaWord | kGood);
    EXPECT_EQ(info.status, CERT_STATUS_GOOD);

    // No certificate in the token: nothing to check the TSA signature with.
    std::string bare = vt::readFile(file("without.tst"));
    ZelBufferedReader bareReader(reinterpret_cast<const u8*>(bare.data()), static_cast<u32>(bare.size()));
    CTimeStampToken bareToken(bareReader);
    ASSERT_EQ(bareToken.getCertificates().getCount(), 0u);
    EXPECT_EQ(bareToken.verify(nullptr), 0u);

    // A token whose TSTInfo was altered (one digit of its genTime) no
    // longer verifies; everything before the signature value stays.
    char genTime[32];
    token.getTSTInfo().getGenTime().getTime(genTime, sizeof genTime);
    std::string altered = tst;
    size_t at = altered.find(genTime);
    ASSERT_NE(at, std::string::npos);
    altered[at + 3] = static_cast<char>(altered[at + 3] ^ 0x01);
    ZelBufferedReader alteredReader(reinterpret_cast<const u8*>(altered.data()), static_cast<u32>(altered.size()));
    EXPECT_EQ(CTimeStampToken(alteredReader).verify(nullptr), tsaWord & ~VANTOR_STATUS_SIGNATURE_VALID);
}

}  // namespace
