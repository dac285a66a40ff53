// COCSPRequest against `openssl ocsp -reqout`, and COCSPResponse's
// acceptance rules over real answers of the loopback responder (openssl
// ocsp -index) in each of its modes.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "include/vantor.h"
#include "pki/CCertificate.h"
#include "pki/CCrl.h"
#include "pki/COCSPRequest.h"
#include "pki/COCSPResponse.h"
#include "support/peers.h"
#include "test_cert_files.h"
#include "support/test_support.h"

namespace {

std::string str(const ZelByteArray& a) { return std::string(reinterpret_cast<const char*>(a.getData()), a.getLength()); }

ZelByteArray bytes(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

class OcspTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        subca = loadCert(pki->issuerCert()).release();
    }
    static void TearDownTestSuite() {
        delete subca;
        delete pki;
        subca = nullptr;
        pki = nullptr;
    }
    void SetUp() override { pki->ocsp().setMode(""); }

    // Our request for NAME, and the responder's raw answer to it.
    static ZelByteArray request(const std::string& name) {
        std::unique_ptr<CCertificate> cert = loadCert(pki->cert(name));
        COCSPRequest req(*cert, *subca);
        ZelByteArray der;
        req.toByteArray(der);
        return der;
    }
    static ZelByteArray ask(const std::string& name) {
        vt::HttpReply reply = vt::httpExchange(pki->ocsp().url(), str(request(name)), "application/ocsp-request");
        EXPECT_EQ(0, reply.curlCode);
        return bytes(reply.body);
    }
    static CASN1Sequence certId(const std::string& name) {
        std::unique_ptr<CCertificate> cert = loadCert(pki->cert(name));
        return COCSPRequest::makeCertID(*cert, *subca);
    }

    static vt::TestPki* pki;
    static CCertificate* subca;
};
vt::TestPki* OcspTest::pki = nullptr;
CCertificate* OcspTest::subca = nullptr;

// RFC 6960 §4.1.1 CertID with the issuer's key hash: byte for byte what
// openssl sends without a nonce, and openssl reads it back.
TEST_F(OcspTest, RequestIsWhatOpensslSends) {
    vt::TempDir tmp;
    for (const char* name : {"qualified", "revoked", "gentime", "tsa"}) {
        SCOPED_TRACE(name);
        ZelByteArray ours = request(name);
        std::string theirs = tmp.file(std::string(name) + ".openssl.der");
        ASSERT_EQ(0, vt::run("openssl ocsp -issuer " + vt::shq(pki->issuerCert()) + " -cert " +
                             vt::shq(pki->cert(name)) + " -no_nonce -reqout " + vt::shq(theirs) + " >/dev/null 2>&1"));
        EXPECT_EQ(vt::readFile(theirs), str(ours));

        std::string mine = tmp.file(std::string(name) + ".der");
        vt::writeFile(mine, str(ours));
        std::string text;
        ASSERT_EQ(0, vt::run("openssl ocsp -reqin " + vt::shq(mine) + " -req_text 2>&1", &text));
        EXPECT_NE(std::string::npos, text.find("Hash Algorithm: sha1")) << text;
        EXPECT_NE(std::string::npos, text.find("Serial Number: " + pki->serial(name))) << text;
        EXPECT_EQ(std::string::npos, text.find("Nonce")) << text;

        // The CertID inside the request is the one makeCertID gives.
        COCSPRequest parsed(*loadCert(pki->cert(name)), *subca);
        EXPECT_EQ(certId(name), parsed.getCertID());
    }
}

// Each row: responder mode, certificate, and what the answer must give.
TEST_F(OcspTest, AnswersOfTheResponderByMode) {
    struct Row {
        const char* mode;
        const char* cert;
        COCSPResponse::Acceptance acceptance;
        int status;
        const char* revocationTime;
    };
    const Row rows[] = {
        {"ca", "qualified", COCSPResponse::ACCEPTED, (int)CERT_STATUS_GOOD, ""},
        {"ca", "gentime", COCSPResponse::ACCEPTED, (int)CERT_STATUS_GOOD, ""},
        {"ca", "revoked", COCSPResponse::ACCEPTED, (int)CERT_STATUS_REVOKED, "20240115103000Z"},
        {"ca", "hold", COCSPResponse::ACCEPTED, (int)CERT_STATUS_SUSPENDED, "20240115103000Z"},
        {"ca", "revokednr", COCSPResponse::ACCEPTED, (int)CERT_STATUS_REVOKED, "20240115103000Z"},
        {"ca sha1", "qualified", COCSPResponse::ACCEPTED, (int)CERT_STATUS_GOOD, ""},
        {"ca keyid nocerts", "revoked", COCSPResponse::ACCEPTED, (int)CERT_STATUS_REVOKED, "20240115103000Z"},
        {"delegated", "qualified", COCSPResponse::ACCEPTED, (int)CERT_STATUS_GOOD, ""},
        {"delegated sha1", "hold", COCSPResponse::ACCEPTED, (int)CERT_STATUS_SUSPENDED, "20240115103000Z"},
        {"unknown", "qualified", COCSPResponse::ACCEPTED, (int)CERT_STATUS_UNKNOWN, ""},
        // The responder's certificate is what makes a delegated answer
        // verifiable: without it nothing authorises the responder key.
        {"delegated nocerts", "qualified", COCSPResponse::BAD_SIGNATURE, -2, ""},
        // Same subject as the CA, unrelated key: forged.
        {"rogue", "qualified", COCSPResponse::BAD_SIGNATURE, -2, ""},
        {"rogue", "revoked", COCSPResponse::BAD_SIGNATURE, -2, ""},
        {"trylater", "qualified", COCSPResponse::NOT_SUCCESSFUL, -2, ""},
        {"internal", "qualified", COCSPResponse::NOT_SUCCESSFUL, -2, ""},
        {"unauth", "qualified", COCSPResponse::NOT_SUCCESSFUL, -2, ""},
    };
    const time_t now = time(nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.mode) + " / " + r.cert);
        pki->ocsp().setMode(r.mode);
        COCSPResponse response(ask(r.cert));
        EXPECT_EQ(r.acceptance, response.accept(certId(r.cert), *subca, now, 300));
        if (r.status == -2) continue;
        CSingleResponse single = response.getFirstSingleResponse();
        EXPECT_EQ(r.status, single.getStatus());
        CASN1Object t = single.getRevocationTime();
        EXPECT_EQ(r.revocationTime, std::string(reinterpret_cast<const char*>(t.value.getData()), t.value.getLength()));
        EXPECT_EQ(0x18, single.getThisUpdate().getTag());
        EXPECT_EQ(0x18, single.getNextUpdate().getTag());  // -ndays 1
    }
}

TEST_F(OcspTest, AnswerAboutAnotherCertificateIsRefused) {
    COCSPResponse response(ask("qualified"));
    EXPECT_EQ(COCSPResponse::ACCEPTED, response.accept(certId("qualified"), *subca, time(nullptr), 300));
    EXPECT_EQ(COCSPResponse::CERTID_MISMATCH, response.accept(certId("plain"), *subca, time(nullptr), 300));
}

// A delegated responder certificate counts only for the CA that issued it:
// checked against another CA (here the foreign one), neither the response
// nor the responder certificate verifies.
TEST_F(OcspTest, DelegatedResponderOfAnotherCaIsRefused) {
    pki->ocsp().setMode("delegated");
    COCSPResponse response(ask("qualified"));
    std::unique_ptr<CCertificate> foreignca = loadCert(pki->cert("foreignca"));
    std::unique_ptr<CCertificate> root = loadCert(pki->cert("root"));
    EXPECT_EQ(COCSPResponse::ACCEPTED, response.accept(certId("qualified"), *subca, time(nullptr), 300));
    EXPECT_EQ(COCSPResponse::BAD_SIGNATURE, response.accept(certId("qualified"), *foreignca, time(nullptr), 300));
    EXPECT_EQ(COCSPResponse::BAD_SIGNATURE, response.accept(certId("qualified"), *root, time(nullptr), 300));
}

// RFC 6960 §4.2.2.1: thisUpdate must not lie in the future, nextUpdate must
// not have passed (with the clock tolerance).
TEST_F(OcspTest, AnswerMustBeCurrent) {
    COCSPResponse response(ask("qualified"));
    CSingleResponse single = response.getFirstSingleResponse();
    time_t thisUpdate = 0, nextUpdate = 0;
    ASSERT_TRUE(parseAsn1Time(single.getThisUpdate(), thisUpdate));
    ASSERT_TRUE(parseAsn1Time(single.getNextUpdate(), nextUpdate));
    const CASN1Sequence id = certId("qualified");
    EXPECT_EQ(COCSPResponse::ACCEPTED, response.accept(id, *subca, thisUpdate, 0));
    EXPECT_EQ(COCSPResponse::NOT_CURRENT, response.accept(id, *subca, thisUpdate - 1, 0));
    EXPECT_EQ(COCSPResponse::ACCEPTED, response.accept(id, *subca, thisUpdate - 300, 300));
    EXPECT_EQ(COCSPResponse::NOT_CURRENT, response.accept(id, *subca, thisUpdate - 301, 300));
    EXPECT_EQ(COCSPResponse::ACCEPTED, response.accept(id, *subca, nextUpdate, 0));
    EXPECT_EQ(COCSPResponse::NOT_CURRENT, response.accept(id, *subca, nextUpdate + 1, 0));
}

// A changed byte anywhere in the signed ResponseData breaks the signature;
// every truncation, the empty answer and garbage are refused without a crash.
// RFC 6960 §4.2.1: an OCSPResponse, ResponseBytes, BasicOCSPResponse or
// ResponseData holding an element after its last field is no answer
// (openssl ocsp refuses the same bytes); the sound answer is accepted.
TEST_F(OcspTest, ElementAfterTheLastFieldIsRefused) {
    pki->ocsp().setMode("ca");
    const std::string full = str(ask("revoked"));
    const CASN1Sequence id = certId("revoked");
    const time_t now = time(nullptr);
    ASSERT_EQ(COCSPResponse::ACCEPTED, COCSPResponse(bytes(full)).accept(id, *subca, now, 300));
    const std::string pay("\x0C\x0BPAY 999 EUR", 13);  // UTF8String
    // The BasicOCSPResponse is the content of the OCTET STRING in
    // responseBytes: changed there and wrapped again.
    const CBasicOCSPResponse basic = COCSPResponse(bytes(full)).getBasicResponse();
    ZelByteArray basicDer;
    basic.toByteArray(basicDer);
    auto wrapped = [&](const std::string& basicValue) {
        const std::string responseBytes =
            vt::derValue(0x30, std::string("\x06\x09\x2B\x06\x01\x05\x05\x07\x30\x01\x01", 11) +
                                   vt::derValue(0x04, basicValue));
        return vt::derValue(0x30, std::string("\x0A\x01\x00", 3) + vt::derValue(static_cast<char>(0xA0), responseBytes));
    };
    ASSERT_EQ(wrapped(str(basicDer)), full);
    const struct {
        const char* label;
        std::string answer;
    } rows[] = {
        {"OCSPResponse", vt::withElementInside(full, {}, pay)},
        {"ResponseBytes", vt::withElementInside(full, {1, 0}, pay)},
        {"BasicOCSPResponse", wrapped(vt::withElementInside(str(basicDer), {}, pay))},
        {"ResponseData", wrapped(vt::withElementInside(str(basicDer), {0}, pay))},
    };
    vt::TempDir tmp;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        vt::writeFile(tmp.file("extra.der"), row.answer);
        EXPECT_NE(vt::run("openssl ocsp -respin " + vt::shq(tmp.file("extra.der")) +
                          " -resp_text -noverify >/dev/null 2>&1"),
                  0);
        bool accepted = false;
        try {
            accepted = COCSPResponse(bytes(row.answer)).accept(id, *subca, now, 300) == COCSPResponse::ACCEPTED;
        } catch (const CASN1Exception&) {
        }
        EXPECT_FALSE(accepted);
    }
}

TEST_F(OcspTest, DamagedAnswersAreRefusedWithoutCrashing) {
    for (const char* mode : {"ca", "delegated"}) {
        SCOPED_TRACE(mode);
        pki->ocsp().setMode(mode);
        ZelByteArray full = ask("revoked");
        const CASN1Sequence id = certId("revoked");
        const time_t now = time(nullptr);
        ASSERT_EQ(COCSPResponse::ACCEPTED, COCSPResponse(full).accept(id, *subca, now, 300));

        // The revocation time text lies inside the signed part: make it 2025.
        std::string all = str(full);
        size_t at = all.find("20240115103000Z");
        ASSERT_NE(std::string::npos, at);
        ZelByteArray changed = full;
        changed.getData()[at + 3] = '5';
        EXPECT_EQ(COCSPResponse::BAD_SIGNATURE, COCSPResponse(changed).accept(id, *subca, now, 300));

        for (u32 n = 0; n < full.getLength(); n += (n < 80 ? 1 : 5)) {
            try {
                COCSPResponse cut(ZelByteArray(full.getData(), n));
                EXPECT_NE(COCSPResponse::ACCEPTED, cut.accept(id, *subca, now, 300)) << n;
            } catch (const CASN1Exception&) {
            }
        }
    }
    for (const char* mode : {"garbage", "error"}) {
        pki->ocsp().setMode(mode);
        ZelByteArray answer = ask("qualified");
        try {
            COCSPResponse r(answer);
            EXPECT_NE(COCSPResponse::ACCEPTED, r.accept(certId("qualified"), *subca, time(nullptr), 300));
        } catch (const CASN1Exception&) {
        }
    }
}

}  // namespace
