// CCrl over the CRLs of the test PKI (v2 with reason codes, v1 without any
// extension, and a forged one signed by an unrelated key), checked against
// `openssl verify -crl_check`; plus small hand-made lists for the reason
// code lookup and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/ZelRSA.h"
#include "include/vantor.h"
#include "pki/CCertificate.h"
#include "pki/CCrl.h"
#include "support/peers.h"
#include "test_cert_files.h"
#include "support/test_support.h"

namespace {

std::string timeText(const CASN1Object& t) {
    // Raw content bytes of a time value, such as "240115103000Z", for comparison with the text
    // copied into RevocationInfo.
    return std::string(reinterpret_cast<const char*>(t.value.getData()), t.value.getLength());
}

class CrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Built once for the whole suite. release() hands the certificate to the static raw
        // pointer, which TearDownTestSuite deletes.
        pki = new vt::TestPki(false);
        subca = loadCert(pki->issuerCert()).release();
    }
    static void TearDownTestSuite() {
        // The pointers are nulled after deletion so no later suite sees freed objects.
        delete subca;
        delete pki;
        subca = nullptr;
        pki = nullptr;
    }
    static vt::TestPki* pki;
    static CCertificate* subca;
};
vt::TestPki* CrlTest::pki = nullptr;
CCertificate* CrlTest::subca = nullptr;

// Every fixture and certificate: our verdict (signature, listed, status)
// agrees with openssl verify -crl_check using the same CRL.
TEST_F(CrlTest, OutcomeAgreesWithOpensslOnEveryFixture) {
    struct Row {
        const char* crl;
        const char* cert;
        bool signedByCa;
        bool listed;
        u32 status;
    };
    // The v1 list has no reason codes, so "hold" reads as REVOKED there. The rogue list still
    // reports its serials, because isRevoked does not look at the signature.
    const Row rows[] = {
        {"ca.crl", "qualified", true, false, CERT_STATUS_UNKNOWN},
        {"ca.crl", "plain", true, false, CERT_STATUS_UNKNOWN},
        {"ca.crl", "gentime", true, false, CERT_STATUS_UNKNOWN},
        {"ca.crl", "revoked", true, true, CERT_STATUS_REVOKED},
        {"ca.crl", "hold", true, true, CERT_STATUS_SUSPENDED},
        {"ca.crl", "revokednr", true, true, CERT_STATUS_REVOKED},
        // version 1: no version field, no reasons; the listed serials must
        // still be found (positions are not shifted into a false GOOD).
        {"ca-v1.crl", "qualified", true, false, CERT_STATUS_UNKNOWN},
        {"ca-v1.crl", "revoked", true, true, CERT_STATUS_REVOKED},
        {"ca-v1.crl", "hold", true, true, CERT_STATUS_REVOKED},
        {"ca-v1.crl", "revokednr", true, true, CERT_STATUS_REVOKED},
        {"rogue.crl", "qualified", false, false, CERT_STATUS_UNKNOWN},
        {"rogue.crl", "revoked", false, true, CERT_STATUS_REVOKED},
    };
    // One clock reading serves every row; isCurrent gets 300 seconds of leeway.
    const time_t now = time(nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.crl) + " / " + r.cert);
        CCrl crl(fileBytes(pki->crlFile(r.crl)));
        std::unique_ptr<CCertificate> cert = loadCert(pki->cert(r.cert));

        EXPECT_EQ(r.signedByCa, crl.isSignedBy(*subca));
        EXPECT_TRUE(crl.isCurrent(now, 300));

        RevocationInfo info;
        // Zeroed so the unlisted rows can check that source stays 0 and revocationTime stays
        // empty.
        std::memset(&info, 0, sizeof info);
        info.status = CERT_STATUS_UNKNOWN;
        int status = static_cast<int>(CERT_STATUS_UNKNOWN);
        EXPECT_EQ(r.listed, crl.isRevoked(cert->getSerialNumber(), status, &info));
        EXPECT_EQ(r.status, static_cast<u32>(status));
        // thisUpdate is filled whether or not the serial is listed. It is always 13 characters,
        // the UTCTime form YYMMDDhhmmssZ.
        EXPECT_EQ(timeText(crl.getThisUpdate()), std::string(info.thisUpdate));
        EXPECT_EQ(13u, std::strlen(info.thisUpdate));
        if (r.listed) {
            EXPECT_EQ(REVOCATION_SOURCE_CRL, info.source);
            EXPECT_EQ(r.status, info.status);
            // Every listed fixture was revoked at the same moment.
            EXPECT_STREQ("240115103000Z", info.revocationTime);
        } else {
            EXPECT_EQ(0u, info.source);
            EXPECT_EQ(CERT_STATUS_UNKNOWN, info.status);
            EXPECT_STREQ("", info.revocationTime);
        }

        std::string out;
        // The exit code is ignored; the verdict is read from openssl's text instead.
        vt::run("openssl verify -CAfile " + vt::shq(pki->chainPem()) + " -crl_check -CRLfile " +
                    vt::shq(pki->crlFile(r.crl)) + " " + vt::shq(pki->cert(r.cert)) + " 2>&1",
                &out);
        const bool opensslRevoked = out.find("certificate revoked") != std::string::npos;
        const bool opensslBadSignature = out.find("CRL signature failure") != std::string::npos;
        EXPECT_EQ(!r.signedByCa, opensslBadSignature) << out;
        // Revocation is compared only for CA-signed lists, since openssl stops at the signature
        // failure of the rogue one.
        if (r.signedByCa) {
            EXPECT_EQ(r.listed, opensslRevoked) << out;
        }
    }
}

TEST_F(CrlTest, V1AndV2FieldsAreFoundByTheirTags) {
    for (const char* name : {"ca.crl", "ca-v1.crl"}) {
        SCOPED_TRACE(name);
        CCrl crl(fileBytes(pki->crlFile(name)));
        // 0x17 is the UTCTime tag; both versions place the times at the same fields and hold three
        // entries.
        EXPECT_EQ(0x17, crl.getThisUpdate().getTag());
        EXPECT_EQ(0x17, crl.getNextUpdate().getTag());
        EXPECT_EQ(3u, crl.getRevokedCertificates().getCount());
        time_t thisUpdate = 0, nextUpdate = 0;
        ASSERT_TRUE(parseAsn1Time(crl.getThisUpdate(), thisUpdate));
        ASSERT_TRUE(parseAsn1Time(crl.getNextUpdate(), nextUpdate));
        EXPECT_EQ(30L * 86400, static_cast<long>(nextUpdate - thisUpdate));  // default_crl_days
    }
}

// RFC 5280 §6.3.3 (a)(2): a list past its nextUpdate is not current.
TEST_F(CrlTest, ListPastItsNextUpdateIsNotCurrent) {
    CCrl crl(fileBytes(pki->crlFile("ca.crl")));
    time_t thisUpdate = 0, nextUpdate = 0;
    ASSERT_TRUE(parseAsn1Time(crl.getThisUpdate(), thisUpdate));
    ASSERT_TRUE(parseAsn1Time(crl.getNextUpdate(), nextUpdate));
    // Both bounds are inclusive. One second past nextUpdate fails without leeway, passes with 300
    // seconds, and fails again at 301 seconds past.
    EXPECT_TRUE(crl.isCurrent(thisUpdate, 0));
    EXPECT_TRUE(crl.isCurrent(nextUpdate, 0));
    EXPECT_FALSE(crl.isCurrent(nextUpdate + 1, 0));
    EXPECT_TRUE(crl.isCurrent(nextUpdate + 1, 300));
    EXPECT_FALSE(crl.isCurrent(nextUpdate + 301, 300));
}

// Changing one byte of the signed list (here a revoked serial) or of the
// signature makes the signature check fail.
TEST_F(CrlTest, ChangedListOrSignatureFailsTheSignatureCheck) {
    ZelByteArray good = fileBytes(pki->crlFile("ca.crl"));
    ASSERT_TRUE(CCrl(good).isSignedBy(*subca));

    std::unique_ptr<CCertificate> revoked = loadCert(pki->cert("revoked"));
    const CASN1Content& serial = revoked->getSerialNumber().value;
    std::string all(reinterpret_cast<const char*>(good.getData()), good.getLength());
    // The revoked serial's encoding is INTEGER tag 02, a one-byte short-form length, then its
    // content bytes.
    std::string needle = std::string("\x02", 1) + static_cast<char>(serial.getLength()) +
                         std::string(reinterpret_cast<const char*>(serial.getData()), serial.getLength());
    size_t at = all.find(needle);
    ASSERT_NE(std::string::npos, at);
    ZelByteArray changedSerial = good;
    // Flipping the lowest bit of the serial's last byte breaks the signature and also makes the
    // list stop naming that certificate.
    changedSerial.getData()[at + needle.size() - 1] ^= 0x01;
    CCrl crl(changedSerial);
    EXPECT_FALSE(crl.isSignedBy(*subca));
    int status = static_cast<int>(CERT_STATUS_UNKNOWN);
    EXPECT_FALSE(crl.isRevoked(revoked->getSerialNumber(), status, nullptr));

    ZelByteArray changedSignature = good;
    // The fifth byte from the end lies inside the signature BIT STRING, the last field of the
    // list.
    changedSignature.getData()[good.getLength() - 5] ^= 0x80;
    EXPECT_FALSE(CCrl(changedSignature).isSignedBy(*subca));
}

// Every prefix of a real CRL, the empty and the garbage file: decoding either
// throws the DER layer's exceptions or gives a list that is not accepted;
// reading it never crashes (the sanitizers watch).
TEST_F(CrlTest, DamagedInputIsRefusedWithoutCrashing) {
    ZelByteArray full = fileBytes(pki->crlFile("ca.crl"));
    std::unique_ptr<CCertificate> revoked = loadCert(pki->cert("revoked"));
    std::vector<ZelByteArray> inputs;
    // Covers every length below 64, then every seventh one. Length 0 is included; the full length
    // is not, since n stays below it.
    for (u32 n = 0; n < full.getLength(); n += (n < 64 ? 1 : 7)) inputs.emplace_back(full.getData(), n);
    inputs.push_back(fileBytes(pki->crlFile("empty.crl")));
    inputs.push_back(fileBytes(pki->crlFile("garbage.crl")));
    for (const ZelByteArray& in : inputs) {
        try {
            CCrl crl(in);
            EXPECT_FALSE(crl.isSignedBy(*subca)) << in.getLength();
            RevocationInfo info;
            std::memset(&info, 0, sizeof info);
            int status = 0;
            // These results are ignored; the calls only have to return without crashing.
            crl.isRevoked(revoked->getSerialNumber(), status, &info);
            crl.isCurrent(time(nullptr), 300);
            // thisUpdate must stay NUL-terminated inside its buffer.
            EXPECT_LT(std::strlen(info.thisUpdate), sizeof info.thisUpdate);
        } catch (const CASN1Exception&) {
        }
    }
}

// RFC 5280 §5.1: a CertificateList or a TBSCertList holding an element after
// its last field is no CRL (openssl refuses the same bytes).
TEST_F(CrlTest, ElementAfterTheLastFieldIsRefused) {
    const std::string good = vt::readFile(pki->crlFile("ca.crl"));
    // The element is a 13-byte TLV: tag 0C, length 0B (11), then "PAY 999 EUR".
    const std::string pay("\x0C\x0BPAY 999 EUR", 13);  // UTF8String
    const struct {
        const char* label;
        // An empty path means the outer CertificateList; {0} means its first child, the
        // TBSCertList.
        std::vector<int> path;
    } rows[] = {{"CertificateList", {}}, {"TBSCertList", {0}}};
    vt::TempDir tmp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string changed = vt::withElementInside(good, row.path, pay);
        vt::writeFile(tmp.file("extra.crl"), changed);
        // openssl must refuse the same bytes that CCrl refuses.
        EXPECT_NE(vt::run("openssl crl -inform DER -noout -in " + vt::shq(tmp.file("extra.crl")) + " 2>/dev/null"), 0);
        EXPECT_THROW(CCrl(ZelByteArray(reinterpret_cast<const u8*>(changed.data()), static_cast<u32>(changed.size()))),
                     CASN1Exception);
    }
}

// Hand-made revokedCertificates entries (unsigned: isRevoked does not look
// at the signature). The reason is found by its OID wherever it stands, and
// only a well-formed ENUMERATED counts.
CASN1Sequence extension(const char* oid, const char* valueHex) {
    CASN1Sequence e;
    e.addElement(CASN1ObjectIdentifier(oid));
    // The value is the bytes written in hex in valueHex. For example, 0A 01 06 is ENUMERATED 6
    // (certificateHold) and 0A 01 01 is keyCompromise.
    e.addElement(CASN1OctetString(ZelByteArray(valueHex)));
    return e;
}

CASN1Sequence entry(int serial, const std::vector<CASN1Sequence>& extensions) {
    CASN1Sequence e;
    e.addElement(CASN1Integer(serial));
    e.addElement(CASN1UTCTime("240115103000Z"));
    // The extensions SEQUENCE is added only when non-empty, so the "no extensions" row yields a
    // two-element entry.
    if (!extensions.empty()) {
        CASN1Sequence list;
        for (const CASN1Sequence& x : extensions) list.addElement(x);
        e.addElement(list);
    }
    return e;
}

ZelByteArray makeCrl(const std::vector<CASN1Sequence>& entries, bool withVersion) {
    CASN1Sequence tbs;
    // INTEGER 1 marks a v2 list. Leaving it out shifts every later field one place, which is how
    // the v1 form is built.
    if (withVersion) tbs.addElement(CASN1Integer(1));
    tbs.addElement(CAlgorithmIdentifier("1.2.840.113549.1.1.11"));
    tbs.addElement(CASN1Sequence());  // issuer
    tbs.addElement(CASN1UTCTime("260101000000Z"));
    CASN1Sequence revoked;
    for (const CASN1Sequence& e : entries) revoked.addElement(e);
    tbs.addElement(revoked);  // no nextUpdate
    CASN1Sequence crl;
    crl.addElement(tbs);
    crl.addElement(CAlgorithmIdentifier("1.2.840.113549.1.1.11"));
    // A pre-encoded TLV passed whole as a raw object, so the list decodes but cannot verify.
    static const u8 kNoSignature[] = {0x03, 0x01, 0x00};  // signatureValue: an empty BIT STRING
    crl.addElement(CASN1Object(kNoSignature, sizeof kNoSignature));
    ZelByteArray out;
    crl.toByteArray(out);
    return out;
}

TEST(CrlReason, FoundByItsOidAndLengthChecked) {
    const char* kInvalidityDate = "2.5.29.24";
    const char* kReason = "2.5.29.21";
    struct Row {
        const char* name;
        std::vector<CASN1Sequence> extensions;
        u32 status;
    } rows[] = {
        {"hold", {extension(kReason, "0A0106")}, CERT_STATUS_SUSPENDED},
        {"keyCompromise", {extension(kReason, "0A0101")}, CERT_STATUS_REVOKED},
        {"hold behind invalidityDate",
         {extension(kInvalidityDate, "180F32303234303131353130333030305A"), extension(kReason, "0A0106")},
         CERT_STATUS_SUSPENDED},
        {"0A 01 06 under another OID", {extension("1.2.3.4", "0A0106")}, CERT_STATUS_REVOKED},
        {"reason of two octets", {extension(kReason, "0A020006")}, CERT_STATUS_REVOKED},
        {"reason not ENUMERATED", {extension(kReason, "020106")}, CERT_STATUS_REVOKED},
        {"reason cut short", {extension(kReason, "0A01")}, CERT_STATUS_REVOKED},
        {"no extensions", {}, CERT_STATUS_REVOKED},
    };
    for (const Row& r : rows) {
        for (bool withVersion : {true, false}) {
            SCOPED_TRACE(std::string(r.name) + (withVersion ? " v2" : " v1"));
            // Serial 5 comes first, so finding serial 7 means stepping past another entry. Each
            // row is built in both versions because the field positions differ.
            CCrl crl(makeCrl({entry(5, {}), entry(7, r.extensions)}, withVersion));
            EXPECT_EQ(0, crl.getNextUpdate().getTag());
            EXPECT_TRUE(crl.isCurrent(time(nullptr), 0));  // no nextUpdate
            int status = static_cast<int>(CERT_STATUS_GOOD);
            // The status is preset to GOOD, so every row must overwrite it. A malformed reason, a
            // reason under a foreign OID, or no extensions at all falls back to REVOKED.
            ASSERT_TRUE(crl.isRevoked(CASN1Integer(7), status, nullptr));
            EXPECT_EQ(r.status, static_cast<u32>(status));
            status = static_cast<int>(CERT_STATUS_GOOD);
            // For an absent serial the call returns false and leaves status untouched.
            EXPECT_FALSE(crl.isRevoked(CASN1Integer(6), status, nullptr));
            EXPECT_EQ(CERT_STATUS_GOOD, static_cast<u32>(status));
        }
    }
}

TEST(Asn1Time, StrictUtcAndGeneralizedTime) {
    struct Row {
        u8 tag;
        const char* text;
        bool ok;
        long long seconds;
    } rows[] = {
        {0x17, "700101000000Z", true, 0},
        {0x17, "491231235959Z", true, 2524607999LL},  // 2049
        {0x17, "500101000000Z", true, -631152000LL},  // 1950
        {0x18, "20240229120000Z", true, 1709208000LL},
        {0x18, "20230229120000Z", false, 0},
        {0x17, "240115103000", false, 0},
        {0x17, "2401151030Z00", false, 0},
        {0x18, "240115103000Z", false, 0},
        {0x17, "20240115103000Z", false, 0},
        {0x17, "241315103000Z", false, 0},
        {0x17, "240115243000Z", false, 0},
        {0x04, "240115103000Z", false, 0},
        {0x17, "", false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        CASN1UTCTime t(r.text);
        // setTag reuses each text under another tag. GeneralizedTime needs a four-digit year, and
        // a wrong tag such as 0x04 (OCTET STRING) is refused.
        t.setTag(r.tag);
        time_t out = 12345;
        EXPECT_EQ(r.ok, parseAsn1Time(t, out));
        if (r.ok) {
            EXPECT_EQ(r.seconds, static_cast<long long>(out));
        } else {
            // A refused time leaves out holding its preset value.
            EXPECT_EQ(12345, out);
        }
    }
}

}  // namespace
