// ".tsr", ".tst" and ".tsd" verification through the exported functions,
// judged against `openssl ts -verify` where openssl can judge.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_verify_p7m_fixtures.h"

namespace {

// Test fixture for time-stamp verification; the fx fixture files and pki certificates it uses come
// from vtv::VerifySuite.
class VerifyTs : public vtv::VerifySuite {
protected:
    // Runs openssl ts -verify on a fixture file against its data, trusting the PKI chain and
    // taking the TSA certificate as untrusted. The option is "-in" for a reply and "-token_in -in"
    // for a bare token. Openssl's output is discarded, so the return is 0 only when openssl
    // accepts.
    static int opensslVerdict(const std::string& option, const std::string& file, const std::string& data) {
        return vt::run("openssl ts -verify " + option + " " + vt::shq(fx->file(file)) + " -data " +
                       vt::shq(fx->file(data)) + " -CAfile " + vt::shq(pki->chainPem()) + " -untrusted " +
                       vt::shq(pki->tsaCert()) + " >/dev/null 2>&1");
    }
};

// Checks the fields every valid stamp in these fixtures shares. The imprint's 44 characters fit a
// 32-byte SHA-256 digest in base64 (ceil(32/3) * 4 = 44). A stamp with no revocation option set
// carries no revocation record.
void expectValidStamp(const TS_INFO* ts) {
    // ASSERT in a void helper returns from the helper only, so a null stamp stops the checks below
    // without ending the test.
    ASSERT_NE(ts, nullptr);
    // Masking with kValidBits lets extra status bits pass while every valid bit must be set; a
    // failure prints the status in hex.
    EXPECT_EQ(ts->status & vtv::kValidBits, vtv::kValidBits) << std::hex << ts->status;
    EXPECT_NE(std::string(ts->subject).find("Vantor Test TSA"), std::string::npos) << ts->subject;
    EXPECT_STREQ(ts->digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    EXPECT_STREQ(ts->timeStampImprintAlgorithm, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(std::strlen(ts->timeStampImprint), 44u);
    EXPECT_EQ(std::strlen(ts->timeStampDate), 15u);
    EXPECT_GT(std::strlen(ts->timeStampSerial), 0u);
    EXPECT_GT(ts->certificateLength, 300);
    EXPECT_EQ(ts->revocationInfo, nullptr);
    EXPECT_EQ(ts->extensionCount, 0);
    EXPECT_EQ(ts->signingCertificateV2[0], '\0');
}

TEST_F(VerifyTs, ValidFilesInEveryForm) {
    struct Case {
        const char* file;
        int type;
        int signers;  // -1: no signer list
    } cases[] = {
        {"content.tsr", VANTOR_FILETYPE_TSR, -1},  {"content.b64.tsr", VANTOR_FILETYPE_TSR, -1},
        {"content.pem.tsr", VANTOR_FILETYPE_TSR, -1}, {"content.tst", VANTOR_FILETYPE_TST, -1},
        {"chain.tst", VANTOR_FILETYPE_TST, -1},    {"rotated.tst", VANTOR_FILETYPE_TST, -1},    {"content.tsd", VANTOR_FILETYPE_TSD, -1},
        {"segmented.tsd", VANTOR_FILETYPE_TSD, -1}, {"p7m.tsd", VANTOR_FILETYPE_TSD, 1},
    };
    // SCOPED_TRACE tags each failure with the case's file name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        vtv::Verification v(fx->file(c.file), c.type);
        ASSERT_EQ(v.code, 0u);
        expectValidStamp(v.result.timeStampInfo);
        EXPECT_EQ(v.count(), c.signers);
        // Only p7m.tsd carries signers; its one record must have every valid bit too.
        if (c.signers > 0) {
            EXPECT_EQ(v.rec(0).status & vtv::kValidBits, vtv::kValidBits);
        }
    }
    // Openssl can judge only the reply and bare-token forms against content.txt; the .tsd cases
    // rest on the library's verdict alone.
    EXPECT_EQ(opensslVerdict("-in", "content.tsr", "content.txt"), 0);
    EXPECT_EQ(opensslVerdict("-token_in -in", "content.tst", "content.txt"), 0);
}

// A .tsd stamped over other data keeps every bit of the token check but the
// signature bit; openssl says the same of the token against that data.
TEST_F(VerifyTs, TsdTimeStampMustCoverItsContent) {
    vtv::Verification good(fx->file("content.tsd"), VANTOR_FILETYPE_TSD);
    vtv::Verification other(fx->file("other.tsd"), VANTOR_FILETYPE_TSD);
    ASSERT_EQ(other.code, 0u);
    ASSERT_NE(other.result.timeStampInfo, nullptr);
    // Clearing only the signature bit from the good status means every other bit must match
    // exactly.
    EXPECT_EQ(other.result.timeStampInfo->status,
              good.result.timeStampInfo->status & ~VANTOR_STATUS_SIGNATURE_VALID);
    // p7m.tst was stamped over other data, so openssl must refuse it against content.txt.
    EXPECT_NE(opensslVerdict("-token_in -in", "p7m.tst", "content.txt"), 0);
}

// Tokens a TSA signed but that are no RFC 3161 time stamp (tsa_server.py
// modes: a TSTInfo read by its tags, one signer, a tsa name naming the
// signer, a TSA certificate's keyUsage): the record is there and not valid,
// as openssl ts -verify refuses each.
TEST_F(VerifyTs, MalformedTokensReadNotValid) {
    const std::string query = fx->file("stamp.tsq");
    // A SHA-256 query with -cert, so each reply includes the TSA certificate.
    ASSERT_EQ(vt::run("openssl ts -query -data " + vt::shq(fx->file("content.txt")) + " -sha256 -cert -out " +
                      vt::shq(query) + " 2>/dev/null"),
              0);
    // Each mode starts a TSA that answers with a differently malformed token, written to its own
    // .tsr below.
    for (const char* mode : {"noserial", "utcgentime", "version2", "tsaname", "twosigners", "catsa"}) {
        SCOPED_TRACE(mode);
        auto tsa = pki->startTsa(mode);
        const vt::HttpReply reply = vt::httpExchange(tsa->url(), vt::readFile(query), "application/timestamp-query");
        const std::string file = std::string("malformed-") + mode + ".tsr";
        vt::writeFile(fx->file(file), reply.body);
        vtv::Verification v(fx->file(file), VANTOR_FILETYPE_TSR);
        // The call itself succeeds and a stamp record exists; only the signature bit must be
        // clear.
        ASSERT_EQ(v.code, 0u);
        ASSERT_NE(v.result.timeStampInfo, nullptr);
        EXPECT_EQ(v.result.timeStampInfo->status & VANTOR_STATUS_SIGNATURE_VALID, 0u)
            << std::hex << v.result.timeStampInfo->status;
        EXPECT_NE(opensslVerdict("-in", file, "content.txt"), 0);
    }
}

TEST_F(VerifyTs, RefusedInputs) {
    {
        vtv::Verification v(fx->file("missing.tsr"), VANTOR_FILETYPE_TSR);
        EXPECT_EQ(v.code, VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(v.result.timeStampInfo, nullptr);
    }
    // Makes the base64 copy the first case expects refused; the command's exit code is not
    // checked.
    vt::run("cd " + vt::shq(fx->dir()) + " && base64 content.tst > content.b64.tst");
    struct Case {
        const char* file;
        int type;
    } cases[] = {{"content.b64.tst", VANTOR_FILETYPE_TST},  // DER only
                 {"content.txt", VANTOR_FILETYPE_TSR},
                 {"content.txt", VANTOR_FILETYPE_TSD},
                 {"attached.p7m", VANTOR_FILETYPE_TSD}};
    for (const Case& c : cases) {
        vtv::Verification v(fx->file(c.file), c.type);
        // Any nonzero code passes; the exact error is not checked.
        EXPECT_NE(v.code, 0u) << c.file;
    }
}

TEST_F(VerifyTs, RevocationOptionGivesEveryStampARecord) {
    // The trailing true turns on the revocation option the test is named for: both the stamp and
    // the first signer record must then carry revocation info.
    vtv::Verification v(fx->file("p7m.tsd"), VANTOR_FILETYPE_TSD, "", true);
    ASSERT_EQ(v.code, 0u);
    ASSERT_NE(v.result.timeStampInfo->revocationInfo, nullptr);
    EXPECT_EQ(v.result.timeStampInfo->revocationInfo->status, CERT_STATUS_GOOD);
    ASSERT_NE(v.rec(0).revocationInfo, nullptr);
}

TEST_F(VerifyTs, RepeatedVerificationReleasesEverything) {
    // Each pair is released at the end of its iteration before the next begins; the OR is 0 only
    // when both codes are 0.
    for (int i = 0; i < 200; ++i) {
        vtv::Verification a(fx->file("p7m.tsd"), VANTOR_FILETYPE_TSD);
        vtv::Verification b(fx->file("content.tsr"), VANTOR_FILETYPE_TSR);
        ASSERT_EQ(a.code | b.code, 0u);
    }
}

}  // namespace
