// The trusted CA's own revocation status, through libvantor.so as a host
// sees it. An envelope is signed under an intermediate CA whose CRL
// distribution point is the test CRL peer (tests/tools/make_cdp_ca.sh); the
// CA directory holds that CA and the root that signs its CRLs. Each row sets
// the list the peer serves, verifies with revocation checking on or off, and
// checks the CA bits of the status word, the requests the peer saw and the
// report's verdict; openssl verify -crl_check judges the same list.
#include <gtest/gtest.h>

#include <string>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

constexpr uint32_t kCaBits = VANTOR_STATUS_CA_VALID | VANTOR_STATUS_CA_REVOKED | VANTOR_STATUS_CA_SUSPENDED |
                             VANTOR_STATUS_CA_GOOD | VANTOR_STATUS_CA_REVOCATION_CHECKED;

class CaStatusTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        work = new vt::TempDir();
        std::string out;
        ASSERT_EQ(0, vt::run("bash " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_cdp_ca.sh") + " " +
                                 vt::shq(pki->dir()) + " " + std::to_string(pki->crlPort()) + " 2>&1",
                             &out))
            << out;
        vt::writeFile(work->file("content.txt"), "Signed under a CA whose status can be asked.\n");
        ASSERT_EQ(0, vt::run("openssl cms -sign -binary -md sha256 -nodetach -outform DER -signer " +
                                 vt::shq(pki->path("cdp/signer.pem")) + " -inkey " + vt::shq(pki->key("qualified")) +
                                 " -in " + vt::shq(work->file("content.txt")) + " -out " +
                                 vt::shq(work->file("signed.p7m")) + " 2>&1",
                             &out))
            << out;
        // openssl takes the envelope as valid under the same chain.
        ASSERT_EQ(0, vt::run("openssl cms -verify -binary -inform DER -CAfile " + vt::shq(pki->path("cdp/chain.pem")) +
                                 " -purpose any -in " + vt::shq(work->file("signed.p7m")) + " -out /dev/null 2>&1",
                             &out))
            << out;
        vt::Api& api = vt::api();
        api.cleanup();
        ASSERT_EQ(0u, api.set_string(VANTOR_OPT_CACERT_DIR, pki->path("cdp/cadir").c_str()));
    }
    static void TearDownTestSuite() {
        vt::api().cleanup();
        delete work;
        work = nullptr;
        delete pki;
        pki = nullptr;
    }

    static vt::TestPki* pki;
    static vt::TempDir* work;
};
vt::TestPki* CaStatusTest::pki = nullptr;
vt::TempDir* CaStatusTest::work = nullptr;

TEST_F(CaStatusTest, CaRevocationBitsFollowTheListOfItsIssuer) {
    struct Row {
        const char* crlMode;    // what the CRL peer serves
        int revocation;         // VANTOR_OPT_REVOCATION
        uint32_t caBits;        // expected status & kCaBits
        size_t requests;        // CRL downloads
        const char* verdict;    // the signer's errorMessage, "" for none
        const char* opensslCrl; // PEM list for openssl verify, "" for none
        bool opensslRevoked;
    };
    const Row rows[] = {
        {"serve=root.crl", 1, VANTOR_STATUS_CA_VALID | VANTOR_STATUS_CA_GOOD | VANTOR_STATUS_CA_REVOCATION_CHECKED, 1,
         "", "root.crl.pem", false},
        {"serve=root-revoked.crl", 1,
         VANTOR_STATUS_CA_VALID | VANTOR_STATUS_CA_REVOKED | VANTOR_STATUS_CA_REVOCATION_CHECKED, 1,
         "CA Certificate Revoked", "root-revoked.crl.pem", true},
        {"serve=root-hold.crl", 1,
         VANTOR_STATUS_CA_VALID | VANTOR_STATUS_CA_SUSPENDED | VANTOR_STATUS_CA_REVOCATION_CHECKED, 1,
         "CA Certificate suspended", "root-hold.crl.pem", true},
        // No list: no answer, so none of the CA status bits.
        {"error", 1, VANTOR_STATUS_CA_VALID, 1, "", "", false},
        {"serve=rogue.crl", 1, VANTOR_STATUS_CA_VALID, 1, "", "", false},
        // Without revocation checking the CA is not asked either.
        {"serve=root-revoked.crl", 0, VANTOR_STATUS_CA_VALID, 0, "", "", false},
    };
    vt::Api& api = vt::api();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.crlMode) + (r.revocation ? " revocation" : " no revocation"));
        pki->crl().setMode(r.crlMode);
        pki->crl().clearRequests();
        const std::string report = work->file("report.xml");
        std::remove(report.c_str());

        VerifyContext* ctx = api.verify_init();
        ASSERT_NE(ctx, nullptr);
        api.verify_set_string(ctx, VANTOR_OPT_INPUTFILE, work->file("signed.p7m").c_str());
        api.verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
        api.verify_set_int(ctx, VANTOR_OPT_REVOCATION, r.revocation);
        VerifyResult result{};
        ASSERT_EQ(0u, api.verify_verify(ctx, &result));
        api.verify_cleanup(ctx);
        ASSERT_NE(result.signerList, nullptr);
        ASSERT_EQ(1, result.signerList->count);
        const uint32_t status = result.signerList->records[0].status;
        api.verify_cleanup_result(&result);

        EXPECT_EQ(r.caBits, status & kCaBits) << std::hex << status;
        const uint32_t found = VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_SIGNATURE_VALID;
        EXPECT_EQ(found, status & found) << std::hex << status;
        size_t asked = 0;
        for (const vt::PeerRequest& q : pki->crl().requests()) asked += q.target == "/root.crl" ? 1 : 0;
        EXPECT_EQ(r.requests, asked);
        EXPECT_EQ(r.requests, pki->crl().requests().size());

        const std::string xml = vt::readFile(report);
        if (r.verdict[0] != '\0') {
            EXPECT_NE(std::string::npos, xml.find(std::string("<errorMessage>") + r.verdict + "</errorMessage>"))
                << xml;
            EXPECT_NE(std::string::npos, xml.find("<status>KO</status>")) << xml;
        } else {
            EXPECT_EQ(std::string::npos, xml.find("<errorMessage>")) << xml;
            EXPECT_NE(std::string::npos, xml.find("<status>OK</status>")) << xml;
        }

        if (r.opensslCrl[0] != '\0') {
            std::string out;
            vt::run("openssl verify -CAfile " + vt::shq(pki->rootCert()) + " -crl_check -CRLfile " +
                        vt::shq(pki->path(std::string("cdp/") + r.opensslCrl)) + " " +
                        vt::shq(pki->path("cdp/cdpca.pem")) + " 2>&1",
                    &out);
            if (r.opensslRevoked) {
                EXPECT_NE(std::string::npos, out.find("certificate revoked")) << out;
            } else {
                EXPECT_NE(std::string::npos, out.find(": OK")) << out;
            }
        }
    }
    pki->crl().setMode("");
}

}  // namespace
