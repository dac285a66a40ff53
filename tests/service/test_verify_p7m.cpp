// ".p7m" verification through the exported functions, judged against
// `openssl cms -verify` where openssl can judge.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "test_verify_p7m_fixtures.h"

namespace {

// Tests of ".p7m" envelopes; as a VerifySuite, all tests of the suite share one test PKI and one
// fixture set, and the CA directory is set again before each test.
class VerifyP7m : public vtv::VerifySuite {
protected:
    // Exit status of openssl cms -verify on a fixture (0: valid).
    static int opensslVerdict(const std::string& name, const std::string& content = "") {
        // The -binary flag keeps content bytes unchanged, and -inform DER means only DER fixtures
        // can be judged, which is why the PEM and base64 cases below skip openssl.
        std::string cmd = "openssl cms -verify -binary -inform DER -CAfile " + vt::shq(pki->chainPem()) + " -in " +
                          vt::shq(fx->file(name)) + " -out /dev/null";
        // The content file is passed only for detached envelopes; an empty name means the content
        // is attached.
        if (!content.empty()) cmd += " -content " + vt::shq(fx->file(content));
        // Both output streams are discarded, so only the exit status is compared.
        return vt::run(cmd + " >/dev/null 2>&1");
    }
};

// Every form of a valid envelope gives fully valid records, one per signer
// of every level, outermost first, and openssl agrees.
TEST_F(VerifyP7m, ValidFormsFillEveryRecord) {
    // The signers count is the number of records across all levels: nested.p7m has two levels of
    // one signer each, and two.p7m has two signers at one level.
    struct Case {
        const char* file;
        const char* content;
        int signers;
        bool openssl;  // openssl reads DER only
    } cases[] = {
        {"attached.p7m", "", 1, true},      {"attached.pem.p7m", "", 1, false},
        {"attached.b64.p7m", "", 1, false}, {"detached.p7m", "content.txt", 1, true},
        {"nested.p7m", "", 2, true},        {"two.p7m", "", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // An empty content name leaves the plaintext option unset, because Verification skips an
        // empty plain path.
        vtv::Verification v(fx->file(c.file), VANTOR_FILETYPE_P7M, c.content[0] ? fx->file(c.content) : "");
        // ASSERT rather than EXPECT, because on failure there is no signer list and rec() would
        // read through a null pointer.
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.result.fileType, VANTOR_FILETYPE_P7M);
        // count() returns -1 when the result has no signer list, so this also fails cleanly in
        // that case.
        ASSERT_EQ(v.count(), c.signers);
        for (int i = 0; i < c.signers; ++i) {
            const SignerRecord& r = v.rec(i);
            // Only the kValidBits are compared, so other status bits such as the message-digest
            // bit do not break the check.
            EXPECT_EQ(r.status & vtv::kValidBits, vtv::kValidBits) << std::hex << r.status;
            EXPECT_EQ(r.status & VANTOR_STATUS_ATTR_MESSAGE_DIGEST, VANTOR_STATUS_ATTR_MESSAGE_DIGEST);
            EXPECT_STREQ(r.digestAlgorithm, "2.16.840.1.101.3.4.2.1");
            EXPECT_STREQ(r.signingCertificateV2, "2.16.840.1.101.3.4.2.1");
            // Only the length is pinned, because the signing time changes every time the fixtures
            // are rebuilt.
            EXPECT_EQ(std::strlen(r.signingTime), 13u);
            // Signed now, well after June 2011.
            EXPECT_EQ(r.sha1AfterJune2011, (r.status & VANTOR_STATUS_CERT_SHA256) ? 0 : 1);
            EXPECT_NE(std::string(r.issuer).find("Vantor Test"), std::string::npos) << r.issuer;
            EXPECT_GT(r.certificateLength, 300);
            ASSERT_NE(r.certificate, nullptr);
            // A DER certificate opens with a SEQUENCE tag, 0x30, and 300 bytes is a lower bound
            // for a real test certificate.
            EXPECT_EQ(r.certificate[0], 0x30);
            EXPECT_GT(r.extensionCount, 0);
            // This is a shape check only: each extension string must carry a ':' separator.
            for (int e = 0; e < r.extensionCount; ++e) EXPECT_NE(std::strchr(r.extensions[e], ':'), nullptr);
            // Without the revocation option, a signature time stamp or a countersignature, these
            // three pointers stay null.
            EXPECT_EQ(r.revocationInfo, nullptr);
            EXPECT_EQ(r.timeStamp, nullptr);
            EXPECT_EQ(r.counterSigners, nullptr);
        }
        // The PEM and base64 forms are skipped because opensslVerdict always reads DER.
        if (c.openssl) {
            EXPECT_EQ(opensslVerdict(c.file, c.content), 0);
        }
    }
    // Serial and subject of the qualified signer.
    vtv::Verification v(fx->file("two.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(v.count(), 2);
    // two.p7m lists the qualified signer first and the plain signer second, and each record's
    // serial must end with that signer's serial from the PKI.
    EXPECT_EQ(std::string(v.rec(0).serial).find(pki->serial("qualified")), std::string(v.rec(0).serial).size() - pki->serial("qualified").size());
    EXPECT_EQ(std::string(v.rec(1).serial).find(pki->serial("plain")), std::string(v.rec(1).serial).size() - pki->serial("plain").size());
    // Only the qualified certificate carries non-repudiation, so the bit tells the two records
    // apart.
    EXPECT_EQ(v.rec(1).status & VANTOR_STATUS_NON_REPUDIATION, 0u);
    EXPECT_NE(v.rec(0).status & VANTOR_STATUS_NON_REPUDIATION, 0u);
}

// Refusals: detached without content, missing files, non-envelopes; and
// verdicts that openssl shares: wrong detached content, unknown issuer.
TEST_F(VerifyP7m, RefusalsAndFailedChecksAgreeWithOpenssl) {
    {
        // A detached envelope with no content is refused outright, with no records at all.
        vtv::Verification v(fx->file("detached.p7m"), VANTOR_FILETYPE_P7M);
        EXPECT_EQ(v.code, VANTOR_ERROR_DETACHED_PKCS7);
        EXPECT_EQ(v.result.signerList, nullptr);
    }
    {
        // A missing content file gives the same code as a missing envelope.
        vtv::Verification v(fx->file("detached.p7m"), VANTOR_FILETYPE_P7M, fx->file("missing.txt"));
        EXPECT_EQ(v.code, VANTOR_ERROR_FILE_NOT_FOUND);
    }
    {
        vtv::Verification v(fx->file("missing.p7m"), VANTOR_FILETYPE_P7M);
        EXPECT_EQ(v.code, VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(v.result.signerList, nullptr);
    }
    {
        // A path that opens but cannot be read is not taken as empty input.
        vtv::Verification v(fx->dir(), VANTOR_FILETYPE_P7M);
        // Here the path is a directory.
        EXPECT_EQ(v.code, VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(v.result.signerList, nullptr);
    }
    // These inputs are plain text, a time-stamp reply and a zero-byte file; none is a signed
    // envelope.
    for (const char* notEnvelope : {"content.txt", "content.tsr", "empty.p7m"}) {
        // The file is written on every pass, so it exists by the third iteration, which reads it.
        vt::writeFile(fx->file("empty.p7m"), "");
        vtv::Verification v(fx->file(notEnvelope), VANTOR_FILETYPE_P7M);
        EXPECT_EQ(v.code, VANTOR_ERROR_INVALID_FILE) << notEnvelope;
        EXPECT_EQ(v.result.signerList, nullptr) << notEnvelope;
    }
    {
        // This content differs from content.txt only by the '?', so the envelope still parses
        // (code 0) but its signature fails.
        vt::writeFile(fx->file("other.txt"), "hello signed world?\n");
        vtv::Verification v(fx->file("detached.p7m"), VANTOR_FILETYPE_P7M, fx->file("other.txt"));
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
        EXPECT_NE(opensslVerdict("detached.p7m", "other.txt"), 0);
    }
    {
        // The foreign signer's chain is not in the CA directory, so the CA and
        // certificate-signature bits stay clear even though the signature over the content checks
        // out; openssl fails for the same reason.
        vtv::Verification v(fx->file("foreign.p7m"), VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u);
        EXPECT_EQ(v.rec(0).status & (VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK), 0u);
        EXPECT_NE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
        EXPECT_NE(opensslVerdict("foreign.p7m"), 0);
    }
}

// countersigned.p7m has one countersignature, while countersigned2.p7m has a countersignature that
// carries its own, so nesting is checked two levels deep.
TEST_F(VerifyP7m, CountersignaturesNestToAnyDepth) {
    vtv::Verification one(fx->file("countersigned.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(one.code, 0u);
    ASSERT_EQ(one.count(), 1);
    // Countersigners hang off their parent record rather than the top-level list, so count() stays
    // 1.
    ASSERT_EQ(one.rec(0).counterSignerCount, 1);
    const SignerRecord& cs = one.rec(0).counterSigners[0];
    EXPECT_EQ(cs.status & vtv::kValidBits, vtv::kValidBits) << std::hex << cs.status;
    // The innermost countersigner has no further countersigners, so its list pointer is null.
    EXPECT_EQ(cs.counterSigners, nullptr);
    EXPECT_EQ(opensslVerdict("countersigned.p7m"), 0);

    vtv::Verification two(fx->file("countersigned2.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(two.code, 0u);
    ASSERT_EQ(two.rec(0).counterSignerCount, 1);
    ASSERT_EQ(two.rec(0).counterSigners[0].counterSignerCount, 1);
    EXPECT_EQ(two.rec(0).counterSigners[0].counterSigners[0].status & vtv::kValidBits, vtv::kValidBits);
}

// A signature time stamp counts only for the signature it was made over.
TEST_F(VerifyP7m, SignatureTimeStampIsBoundToItsSignature) {
    // The token in stamped.p7m was made over the SHA-256 of this envelope's signature value.
    vtv::Verification v(fx->file("stamped.p7m"), VANTOR_FILETYPE_P7M);
    ASSERT_EQ(v.code, 0u);
    EXPECT_EQ(v.rec(0).status & vtv::kValidBits, vtv::kValidBits);
    const TS_INFO* ts = v.rec(0).timeStamp;
    ASSERT_NE(ts, nullptr);
    // The time-stamp record uses the same status bits as a signer record.
    EXPECT_EQ(ts->status & vtv::kValidBits, vtv::kValidBits) << std::hex << ts->status;
    EXPECT_NE(std::string(ts->subject).find("Vantor Test TSA"), std::string::npos);
    EXPECT_EQ(std::string(ts->serial).find(pki->serial("tsa")), std::string(ts->serial).size() - pki->serial("tsa").size());
    EXPECT_STREQ(ts->timeStampImprintAlgorithm, "2.16.840.1.101.3.4.2.1");
    // Only lengths are checked here; 44 characters is consistent with base64 of a 32-byte digest
    // (ceil(32/3)*4 = 44).
    EXPECT_EQ(std::strlen(ts->timeStampImprint), 44u);
    EXPECT_EQ(std::strlen(ts->timeStampDate), 15u);
    EXPECT_EQ(opensslVerdict("stamped.p7m"), 0);

    // The same token under another signature: the token itself verifies,
    // but it does not stamp this signature.
    vtv::Verification lifted(fx->file("lifted.p7m"), VANTOR_FILETYPE_P7M);
    // The lifted token's imprint covers attached.p7m's signature, not nested.p7m's outer one, so
    // its signature bit is clear while its TSA chain is still found.
    ASSERT_EQ(lifted.code, 0u);
    ASSERT_NE(lifted.rec(0).timeStamp, nullptr);
    EXPECT_EQ(lifted.rec(0).timeStamp->status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
    EXPECT_NE(lifted.rec(0).timeStamp->status & VANTOR_STATUS_CA_FOUND, 0u);
}

TEST_F(VerifyP7m, RevocationOptionFillsRecords) {
    // The fourth argument turns on revocation checking, which must fill both the signer's record
    // and the time stamp's record.
    vtv::Verification v(fx->file("stamped.p7m"), VANTOR_FILETYPE_P7M, "", true);
    ASSERT_EQ(v.code, 0u);
    ASSERT_NE(v.rec(0).revocationInfo, nullptr);
    ASSERT_NE(v.rec(0).timeStamp->revocationInfo, nullptr);
    // Both bits are required: a revocation check was made and it reported the certificate as good.
    EXPECT_EQ(v.rec(0).status & (VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_GOOD),
              VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_GOOD)
        << std::hex << v.rec(0).status;
    EXPECT_EQ(v.rec(0).revocationInfo->status, CERT_STATUS_GOOD);
}

// Envelopes nested deeper than the walk allows are refused, not walked.
TEST_F(VerifyP7m, NestingIsCapped) {
    // -nodetach embeds each input, so every run wraps the previous envelope in one more signed
    // level.
    std::string sign = "openssl cms -sign -binary -md sha256 -nodetach -outform DER -signer " +
                       vt::shq(pki->cert("qualified")) + " -inkey " + vt::shq(pki->key("qualified"));
    // deep1 is attached.p7m (one level), and each loop step adds a level, so deepN has N levels;
    // set -e stops at the first failed step.
    std::string script = "set -e; cd " + vt::shq(fx->dir()) +
                         "; cp attached.p7m deep1.p7m; for i in $(seq 2 33); do " + sign +
                         " -in deep$((i-1)).p7m -out deep$i.p7m; done";
    ASSERT_EQ(vt::run(script + " >/dev/null 2>&1"), 0);
    {
        vtv::Verification v(fx->file("deep32.p7m"), VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u);
        // 32 levels give 32 records, one signer per level, and rec(31) is the innermost.
        EXPECT_EQ(v.count(), 32);
        EXPECT_EQ(v.rec(31).status & vtv::kValidBits, vtv::kValidBits);
    }
    vtv::Verification v(fx->file("deep33.p7m"), VANTOR_FILETYPE_P7M);
    // One more level than deep32 is refused as a whole instead of being partly walked.
    EXPECT_EQ(v.code, VANTOR_ERROR_INVALID_FILE);
}

// A host verifying in a loop does not grow: LeakSanitizer checks the
// release at exit; without AddressSanitizer (whose quarantine holds freed
// blocks) the resident size is compared too.
TEST_F(VerifyP7m, RepeatedVerificationReleasesEverything) {
    // The lambda returns VmRSS in kB; substr(6) drops "VmRSS:", and stol skips the leading blanks
    // and stops before " kB". It returns 0 if the line is absent, which makes the difference 0.
    auto rssKb = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    const char* files[] = {"stamped.p7m", "countersigned2.p7m", "nested.p7m"};
    // The warm-up runs every path, revocation included, so one-time allocations happen before the
    // baseline is taken.
    for (int i = 0; i < 20; ++i)
        for (const char* f : files) vtv::Verification v(fx->file(f), VANTOR_FILETYPE_P7M, "", true);
    long before = rssKb();
    // This loop makes 600 verifications (200 rounds of 3 files) between the two readings.
    for (int i = 0; i < 200; ++i)
        for (const char* f : files) {
            vtv::Verification v(fx->file(f), VANTOR_FILETYPE_P7M);
            ASSERT_EQ(v.code, 0u);
        }
    long after = rssKb();
#if !defined(__SANITIZE_ADDRESS__)
    // Growth must stay under 4096 kB.
    EXPECT_LT(after - before, 4096) << before << " -> " << after;
#else
    (void)before;
    (void)after;
#endif
}

}  // namespace
