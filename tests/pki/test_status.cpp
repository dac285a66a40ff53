// CCertificate::verifyStatus against the loopback OCSP responder and CRL
// distribution point of the test PKI, with the CA store loaded from its CA
// directory. Each row sets both peers, checks one certificate and compares
// the result and the RevocationInfo record; answers that come from a CRL are
// compared with `openssl verify -crl_check` over the same list.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "include/vantor.h"
#include "pki/CCertificate.h"
#include "pki/CCrl.h"
#include "pki/CertStore.h"
#include "pki/settings.h"
#include "support/peers.h"
#include "test_cert_files.h"
#include "support/test_support.h"

namespace {

RevocationInfo freshRecord() {
    RevocationInfo info;
    std::memset(&info, 0, sizeof info);
    info.status = CERT_STATUS_UNKNOWN;
    return info;
}

class StatusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        CertStore::Cleanup();
        CertStore::LoadDirectory(pki->caDir().c_str());
    }
    static void TearDownTestSuite() {
        CertStore::Cleanup();
        delete pki;
        pki = nullptr;
    }
    void SetUp() override { setModes("", ""); }

    static void setModes(const std::string& ocsp, const std::string& crl) {
        pki->ocsp().setMode(ocsp);
        pki->crl().setMode(crl);
        pki->ocsp().clearRequests();
        pki->crl().clearRequests();
    }
    // The file the CRL peer serves in `mode` ("" when it serves none).
    static std::string servedCrl(const std::string& mode) {
        if (mode.empty() || mode == "normal") return "ca.crl";
        if (mode.rfind("serve=", 0) == 0) return mode.substr(6);
        return "";
    }

    static vt::TestPki* pki;
};
vt::TestPki* StatusTest::pki = nullptr;

TEST_F(StatusTest, StatusAndRecordByResponderSetup) {
    struct Row {
        const char* ocsp;
        const char* crl;
        const char* cert;
        u32 status;
        u32 source;           // expected record source (0: none written)
        const char* revoked;  // expected revocationTime
        bool crlAsked;
    };
    const char* kTime = "240115103000Z";
    const Row rows[] = {
        // OCSP answers, signed by the CA or by its delegated responder.
        {"ca", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, "", false},
        {"ca", "", "plain", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, "", false},
        {"ca", "", "gentime", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, "", false},
        {"ca", "", "revoked", CERT_STATUS_REVOKED, REVOCATION_SOURCE_OCSP, kTime, false},
        {"ca", "", "hold", CERT_STATUS_SUSPENDED, REVOCATION_SOURCE_OCSP, kTime, false},
        {"ca", "", "revokednr", CERT_STATUS_REVOKED, REVOCATION_SOURCE_OCSP, kTime, false},
        {"ca sha1 keyid", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, "", false},
        {"delegated", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, "", false},
        {"delegated", "", "hold", CERT_STATUS_SUSPENDED, REVOCATION_SOURCE_OCSP, kTime, false},
        // OCSP gives no usable answer: the CRL decides.
        {"unknown", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, "", true},
        {"unknown", "", "revoked", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, kTime, true},
        {"rogue", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, "", true},
        {"rogue", "", "revoked", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, kTime, true},
        {"delegated nocerts", "", "hold", CERT_STATUS_SUSPENDED, REVOCATION_SOURCE_CRL, kTime, true},
        {"trylater", "", "hold", CERT_STATUS_SUSPENDED, REVOCATION_SOURCE_CRL, kTime, true},
        {"internal", "", "revokednr", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, kTime, true},
        {"unauth", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, "", true},
        {"empty", "", "revoked", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, kTime, true},
        {"garbage", "", "qualified", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, "", true},
        {"error", "", "hold", CERT_STATUS_SUSPENDED, REVOCATION_SOURCE_CRL, kTime, true},
        // The v1 list carries no reasons: listed means revoked.
        {"error", "serve=ca-v1.crl", "hold", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, kTime, true},
        {"error", "serve=ca-v1.crl", "revoked", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, kTime, true},
        {"error", "serve=ca-v1.crl", "plain", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, "", true},
        // No acceptable list: forged, empty, missing, not a CRL, server error.
        {"error", "serve=rogue.crl", "qualified", CERT_STATUS_UNAVAILABLE, 0, "", true},
        {"rogue", "serve=rogue.crl", "revoked", CERT_STATUS_UNAVAILABLE, 0, "", true},
        {"error", "empty", "qualified", CERT_STATUS_UNAVAILABLE, 0, "", true},
        {"error", "notfound", "qualified", CERT_STATUS_UNAVAILABLE, 0, "", true},
        {"error", "serve=garbage.crl", "revoked", CERT_STATUS_UNAVAILABLE, 0, "", true},
        {"error", "error", "qualified", CERT_STATUS_UNAVAILABLE, 0, "", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.ocsp) + " / " + r.crl + " / " + r.cert);
        setModes(r.ocsp, r.crl);
        std::unique_ptr<CCertificate> cert = loadCert(pki->cert(r.cert));
        RevocationInfo info = freshRecord();
        EXPECT_EQ(r.status, cert->verifyStatus(&info));

        EXPECT_EQ(1u, pki->ocsp().requests().size());
        EXPECT_EQ(r.crlAsked ? 1u : 0u, pki->crl().requests().size());
        const bool answered = r.source != 0;
        if (answered) {
            EXPECT_EQ(r.source, info.source);
            EXPECT_EQ(r.status, info.status);
        } else {
            EXPECT_EQ(CERT_STATUS_UNKNOWN, info.status);  // no answer in the record
        }
        EXPECT_STREQ(r.revoked, info.revocationTime);
        EXPECT_EQ(std::string(40, '\0'), std::string(info.reserved, sizeof info.reserved));
        if (r.source == REVOCATION_SOURCE_OCSP) {
            EXPECT_EQ(15u, std::strlen(info.thisUpdate)) << info.thisUpdate;  // GeneralizedTime
            EXPECT_EQ('Z', info.thisUpdate[14]);
        } else if (r.source == REVOCATION_SOURCE_CRL) {
            CCrl crl(fileBytes(pki->crlFile(servedCrl(r.crl))));
            CASN1Object t = crl.getThisUpdate();
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.value.getData()), t.value.getLength()),
                      std::string(info.thisUpdate));
        }

        // Answers from a list agree with openssl over the same list.
        const std::string served = servedCrl(r.crl);
        if (r.crlAsked && !served.empty()) {
            std::string out;
            vt::run("openssl verify -CAfile " + vt::shq(pki->chainPem()) + " -crl_check -CRLfile " +
                        vt::shq(pki->crlFile(served)) + " " + vt::shq(pki->cert(r.cert)) + " 2>&1",
                    &out);
            const bool revoked = r.status == CERT_STATUS_REVOKED || r.status == CERT_STATUS_SUSPENDED;
            if (revoked) {
                EXPECT_NE(std::string::npos, out.find("certificate revoked")) << out;
            } else if (r.status == CERT_STATUS_GOOD) {
                EXPECT_NE(std::string::npos, out.find(": OK")) << out;
            } else {
                EXPECT_EQ(std::string::npos, out.find(": OK")) << out;
            }
        }

        // Without a record the result is the same.
        setModes(r.ocsp, r.crl);
        EXPECT_EQ(r.status, cert->verifyStatus(nullptr));
    }
}

// Without its issuer in the CA store no answer can be authenticated: the
// responders are not asked and the status is unavailable.
TEST_F(StatusTest, IssuerNotInStoreGivesNoAnswer) {
    std::unique_ptr<CCertificate> foreign = loadCert(pki->cert("foreign"));
    RevocationInfo info = freshRecord();
    EXPECT_EQ(CERT_STATUS_UNAVAILABLE, foreign->verifyStatus(&info));
    EXPECT_EQ(CERT_STATUS_UNKNOWN, info.status);
    EXPECT_EQ(0u, info.source);
    EXPECT_TRUE(pki->ocsp().requests().empty());
    EXPECT_TRUE(pki->crl().requests().empty());

    // The same holds for a store that lacks the issuing CA (root only).
    CertStore::Cleanup();
    CertStore::AddCertificate(fileBytes(pki->certDer("root")));
    std::unique_ptr<CCertificate> revoked = loadCert(pki->cert("revoked"));
    EXPECT_EQ(CERT_STATUS_UNAVAILABLE, revoked->verifyStatus(nullptr));
    EXPECT_TRUE(pki->ocsp().requests().empty());
    CertStore::Cleanup();
    CertStore::LoadDirectory(pki->caDir().c_str());
    EXPECT_EQ(CERT_STATUS_REVOKED, revoked->verifyStatus(nullptr));
}

// Certificates without authorityInfoAccess and cRLDistributionPoints (the
// CAs, the delegated responder) have no source to ask.
TEST_F(StatusTest, CertificateWithoutSourcesStaysUnknown) {
    for (const char* name : {"subca", "ocsp"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<CCertificate> cert = loadCert(pki->cert(name));
        RevocationInfo info = freshRecord();
        EXPECT_EQ(CERT_STATUS_UNKNOWN, cert->verifyStatus(&info));
        EXPECT_EQ(0u, info.source);
        EXPECT_EQ(CERT_STATUS_UNKNOWN, info.status);
    }
    EXPECT_TRUE(pki->ocsp().requests().empty());
    EXPECT_TRUE(pki->crl().requests().empty());
}

// A certificate of the test CA with two OCSP responders and two CRL
// distribution points (each a peer of its own), made with openssl for the
// given serial; the peers answer from the CA's database by serial. A source
// whose mode is "closed" is named by a port where nothing listens instead of
// its peer; a peer in mode "silent" takes the request and does not answer
// within the HTTP time-out.
class TwoSourcesTest : public StatusTest {
protected:
    // The URL a certificate names for a source in `mode`, and the peer's mode.
    std::string sourceUrl(const vt::Peer& peer, const std::string& mode, const std::string& path) {
        if (mode == "closed") return "http://127.0.0.1:" + std::to_string(vt::closedPort()) + path;
        peer.setMode(mode == "silent" ? "slow" : mode);
        return peer.url(path);
    }
    std::unique_ptr<CCertificate> makeCert(const std::string& serialHex, const std::string& ocspAMode,
                                           const std::string& ocspBMode, const std::string& crlAMode,
                                           const std::string& crlBMode) {
        const std::string ext = tmp.file("ext.cnf");
        vt::writeFile(ext, "[ e ]\n"
                           "authorityKeyIdentifier = keyid\n"
                           "authorityInfoAccess = OCSP;URI:" + sourceUrl(*ocspA, ocspAMode, "/") + ",OCSP;URI:" +
                           sourceUrl(*ocspB, ocspBMode, "/") + "\n"
                           "crlDistributionPoints = URI:" + sourceUrl(*crlA, crlAMode, "/ca.crl") + ",URI:" +
                           sourceUrl(*crlB, crlBMode, "/ca.crl") + "\n");
        const std::string csr = tmp.file("ee.csr"), pem = tmp.file("ee.pem");
        EXPECT_EQ(0, vt::run("openssl req -new -key " + vt::shq(pki->key("plain")) +
                             " -subj '/C=XX/O=Vantor Test PKI/CN=Two Sources' -out " + vt::shq(csr) + " 2>/dev/null"));
        EXPECT_EQ(0, vt::run("openssl x509 -req -in " + vt::shq(csr) + " -CA " + vt::shq(pki->issuerCert()) +
                             " -CAkey " + vt::shq(pki->path("keys/subca.key")) + " -set_serial 0x" + serialHex +
                             " -days 30 -sha256 -extfile " + vt::shq(ext) + " -extensions e -out " + vt::shq(pem) +
                             " 2>/dev/null"));
        return loadCert(pem);
    }
    void SetUp() override {
        ocspA = vt::Peer::ocsp(pki->dir());
        ocspB = vt::Peer::ocsp(pki->dir());
        crlA = vt::Peer::crl(pki->path("crl"));
        crlB = vt::Peer::crl(pki->path("crl"));
    }
    vt::TempDir tmp;
    std::unique_ptr<vt::Peer> ocspA, ocspB, crlA, crlB;
};

TEST_F(TwoSourcesTest, RespondersInOrderAndFinalRevocation) {
    struct Row {
        const char* serial;  // 1001 good, 1006 revoked (keyCompromise), 1007 on hold
        const char* ocspA;
        const char* ocspB;
        const char* crlA;
        const char* crlB;
        u32 status;
        u32 source;
        size_t askedOcspB, askedCrlA, askedCrlB;
    };
    const Row rows[] = {
        // The second responder answers when the first has no usable answer.
        {"1001", "unknown", "ca", "", "", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, 1, 0, 0},
        {"1006", "error", "ca", "", "", CERT_STATUS_REVOKED, REVOCATION_SOURCE_OCSP, 1, 0, 0},
        {"1007", "empty", "delegated", "", "", CERT_STATUS_SUSPENDED, REVOCATION_SOURCE_OCSP, 1, 0, 0},
        {"1001", "rogue", "ca", "", "", CERT_STATUS_GOOD, REVOCATION_SOURCE_OCSP, 1, 0, 0},
        // A final first answer ends the search.
        {"1006", "ca", "ca", "", "", CERT_STATUS_REVOKED, REVOCATION_SOURCE_OCSP, 0, 0, 0},
        // Both CRLs are read; a failing second point makes the status unavailable.
        {"1001", "error", "trylater", "", "", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, 1, 1, 1},
        {"1001", "error", "error", "", "notfound", CERT_STATUS_UNAVAILABLE, REVOCATION_SOURCE_CRL, 1, 1, 1},
        {"1001", "error", "error", "serve=rogue.crl", "", CERT_STATUS_UNAVAILABLE, 0, 1, 1, 0},
        // A revocation found on the first list is final: the second is not asked.
        {"1006", "error", "error", "", "", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, 1, 1, 0},
        {"1007", "rogue", "rogue", "serve=ca-v1.crl", "", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, 1, 1, 0},
        // Transfer failures, a refused connection or no answer within the
        // time-out: an OCSP responder that cannot be reached gives no answer
        // and the lists decide; a list that cannot be fetched makes the
        // status unavailable, also after an earlier list answered.
        {"1001", "closed", "closed", "", "", CERT_STATUS_GOOD, REVOCATION_SOURCE_CRL, 0, 1, 1},
        {"1006", "silent", "closed", "", "", CERT_STATUS_REVOKED, REVOCATION_SOURCE_CRL, 0, 1, 0},
        {"1006", "closed", "closed", "closed", "", CERT_STATUS_UNAVAILABLE, 0, 0, 0, 0},
        {"1007", "silent", "closed", "silent", "", CERT_STATUS_UNAVAILABLE, 0, 0, 1, 0},
        {"1001", "closed", "closed", "", "silent", CERT_STATUS_UNAVAILABLE, REVOCATION_SOURCE_CRL, 0, 1, 1},
    };
    const int32_t savedTimeout = g_settings.requestTimeoutMs;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.serial) + " " + r.ocspA + "/" + r.ocspB + "/" + r.crlA + "/" + r.crlB);
        std::unique_ptr<CCertificate> cert = makeCert(r.serial, r.ocspA, r.ocspB, r.crlA, r.crlB);
        for (vt::Peer* p : {ocspA.get(), ocspB.get(), crlA.get(), crlB.get()}) p->clearRequests();
        // A silent peer answers after 6 s; the time-out ends the wait long
        // before, so the answer it would give is never used.
        bool silent = false;
        for (const char* mode : {r.ocspA, r.ocspB, r.crlA, r.crlB}) silent = silent || std::string(mode) == "silent";
        g_settings.requestTimeoutMs = silent ? 1500 : savedTimeout;

        RevocationInfo info = freshRecord();
        EXPECT_EQ(r.status, cert->verifyStatus(&info));
        g_settings.requestTimeoutMs = savedTimeout;
        EXPECT_EQ(r.source, info.source);
        if (r.source != 0) {
            EXPECT_EQ(r.status, info.status);
        }
        EXPECT_EQ(std::string(r.ocspA) == "closed" ? 0u : 1u, ocspA->requests().size());
        EXPECT_EQ(r.askedOcspB, ocspB->requests().size());
        EXPECT_EQ(r.askedCrlA, crlA->requests().size());
        EXPECT_EQ(r.askedCrlB, crlB->requests().size());
    }
}

}  // namespace
