// A further signer on an existing envelope, through libvantor.so as a host
// loads it, on envelopes that openssl made with an eContentType other than
// id-data: RFC 5652 §11.1, the new signer's contentType attribute names the
// envelope's eContentType, which stays as it was. openssl verifies both
// signers and prints the attribute; our verifier gives both signers the
// contentType bit (0x200).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;

// The OID in parentheses at the end of a line ("name (1.2.3)").
std::string oidOf(const std::string& line) {
    size_t open = line.rfind('('), close = line.rfind(')');
    return open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1) : "";
}

// The eContentType and then each signer's contentType attribute value, as
// `openssl cms -cmsout -print` shows them: "eContentType: name (oid)", and
// "object: contentType (...)" followed by its value line "OBJECT:name (oid)".
std::vector<std::string> printedTypes(const std::string& p7m) {
    std::string out;
    EXPECT_EQ(0, vt::run("openssl cms -cmsout -print -inform DER -in " + vt::shq(p7m) + " 2>&1", &out)) << out;
    std::vector<std::string> types;
    std::istringstream lines(out);
    bool attribute = false;
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (line.rfind("eContentType: ", 0) == 0) types.push_back(oidOf(line));
        if (attribute && line.rfind("OBJECT:", 0) == 0) {
            types.push_back(oidOf(line));
            attribute = false;
        }
        if (line.rfind("object: contentType (", 0) == 0) attribute = true;
    }
    return types;
}

class SignParallelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    // vantor_sign_sign with the qualified PKCS#12 key, the input taken as an
    // envelope to sign in parallel.
    static uint32_t signParallel(const std::string& input, const std::string& output, bool cades) {
        SignContext* ctx = api().sign_init();
        EXPECT_EQ(0u, api().sign_set_string(ctx, ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true).c_str()));
        EXPECT_EQ(0u, api().sign_set_string(ctx, ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password));
        EXPECT_EQ(0u, api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str()));
        EXPECT_EQ(0u, api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str()));
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M));
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_CADES, cades));
        uint32_t rv = api().sign_sign(ctx);
        EXPECT_EQ(0u, api().sign_cleanup(ctx));
        return rv;
    }

    // Our verifier's status word of each signer, in order.
    static std::vector<uint32_t> statuses(const std::string& p7m) {
        VerifyContext* ctx = api().verify_init();
        EXPECT_EQ(0u, api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, p7m.c_str()));
        EXPECT_EQ(0u, api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M));
        VerifyResult result{};
        EXPECT_EQ(0u, api().verify_verify(ctx, &result));
        std::vector<uint32_t> words;
        if (result.signerList)
            for (int i = 0; i < result.signerList->count; ++i) words.push_back(result.signerList->records[i].status);
        api().verify_cleanup_result(&result);
        EXPECT_EQ(0u, api().verify_cleanup(ctx));
        return words;
    }

    static vt::TestPki* pki;
    vt::TempDir dir;
};
vt::TestPki* SignParallelTest::pki = nullptr;

// Envelopes of three content types (id-data, a private type, id-ct-TSTInfo
// carried as plain content), each signed in parallel in both digest modes.
TEST_F(SignParallelTest, NewSignerNamesTheEnvelopesContentType) {
    const std::string content = dir.file("content.bin");
    vt::writeFile(content, "typed content\n\x00\x01\xff");
    struct Case {
        const char* type;
        bool cades;
    };
    const Case cases[] = {
        {"1.2.840.113549.1.7.1", true},
        {"1.3.6.1.4.1.55555.7", true},
        {"1.3.6.1.4.1.55555.7", false},
        {"1.2.840.113549.1.9.16.1.4", true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + (c.cades ? " CAdES" : " SHA-1 mode"));
        const std::string theirs = dir.file("theirs" + std::to_string(n) + ".p7m");
        const std::string ours = dir.file("ours" + std::to_string(n++) + ".p7m");
        std::string out;
        ASSERT_EQ(0, vt::run("openssl cms -sign -binary -nodetach -md sha256 -outform DER -econtent_type " +
                                 std::string(c.type) + " -in " + vt::shq(content) + " -signer " +
                                 vt::shq(pki->cert("plain")) + " -inkey " + vt::shq(pki->key("plain")) + " -out " +
                                 vt::shq(theirs) + " 2>&1",
                             &out))
            << out;
        ASSERT_EQ(0u, signParallel(theirs, ours, c.cades));

        // eContentType, then the contentType attribute of each signer.
        EXPECT_EQ((std::vector<std::string>{c.type, c.type, c.type}), printedTypes(ours));
        EXPECT_EQ(0, vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(ours) + " -CAfile " +
                                 vt::shq(pki->chainPem()) + " -purpose any -out " + vt::shq(dir.file("out.bin")) +
                                 " 2>&1",
                             &out))
            << out;
        EXPECT_EQ(vt::readFile(content), vt::readFile(dir.file("out.bin")));

        std::vector<uint32_t> words = statuses(ours);
        ASSERT_EQ(2u, words.size());
        for (uint32_t word : words) {
            EXPECT_EQ(VANTOR_STATUS_ATTR_CONTENT_TYPE, word & VANTOR_STATUS_ATTR_CONTENT_TYPE) << std::hex << word;
            EXPECT_EQ(VANTOR_STATUS_SIGNATURE_VALID, word & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << word;
        }
    }
}

}  // namespace
