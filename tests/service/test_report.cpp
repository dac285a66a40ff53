// The XML verification report over hand-made result records: layout pinned
// by golden files (tests/service/golden/*.xml), verdicts, certificate
// elements, awkward texts, and how the report file is written.
//
// Golden files: run with VANTOR_UPDATE_GOLDEN=1 to rewrite them from the
// current output (then review the diff).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "service/flows.h"
#include "service/globals.h"
#include "service/records.h"
#include "service/report.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/xml_doc.h"
#include "vantor.h"

namespace {

const std::string kGoldenDir = std::string(VANTOR_SOURCE_DIR) + "/tests/service/golden/";

// 2025-06-01 12:00:00 UTC unless a test moves it.
std::time_t g_now = 1748779200;
// Installed as the report clock in SetUp, so the times the report reads come from g_now and not
// from the wall clock. Tests move g_now to pin verificationTime and the expiry comparison, and
// TearDown removes the hook again.
std::time_t testClock() { return g_now; }

// Builds a UTC instant from calendar fields. timegm is used rather than mktime so the machine's
// time zone never shifts the result. tm_year counts from 1900 and tm_mon from 0, hence the
// offsets. For example, utc(2025, 6, 1, 12, 0, 0) is the instant SetUp gives g_now.
std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
    // Zero-initialised so the fields not set below (tm_isdst, tm_wday, tm_yday) hold no stray
    // values.
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

// Every check a signature can pass, as the flows would set it for a good,
// CAdES, SHA-256 signature whose certificate status was answered good.
const uint32_t kAllGood = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_GOOD | VANTOR_STATUS_CERT_QUALIFIED |
                          VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_REVOCATION_CHECKED |
                          VANTOR_STATUS_ATTR_CONTENT_TYPE | VANTOR_STATUS_ATTR_MESSAGE_DIGEST |
                          VANTOR_STATUS_ATTR_SIGNING_CERTIFICATE | VANTOR_STATUS_SIGNATURE_VALID |
                          VANTOR_STATUS_SHA256 | VANTOR_STATUS_CA_VALID | VANTOR_STATUS_CA_GOOD |
                          VANTOR_STATUS_CA_REVOCATION_CHECKED | VANTOR_STATUS_CA_FOUND |
                          VANTOR_STATUS_NON_REPUDIATION;

// Read from disk on each call. The tests that attach it all see the same DER, and
// FixtureCertificateElements compares the report's PEM against openssl's rendering of this same
// file.
std::vector<unsigned char> fixtureCert() { return vt::readBytes(kGoldenDir + "report-cert.der"); }

// Takes the field by array reference, so only real char-array members of a record fit, not
// pointers. The copy itself is left to setText with the std::string's C string.
template <size_t N>
void put(char (&field)[N], const std::string& text) {
    setText(field, text.c_str());
}

// A template because SignerRecord and TS_INFO both have certificate and certificateLength. Any
// certificate already attached is freed first, and free on a null pointer does nothing. The buffer
// comes from malloc to match that free.
template <typename R>
void setCertificate(R* r, const std::vector<unsigned char>& der) {
    std::free(r->certificate);
    r->certificate = static_cast<uint8_t*>(std::malloc(der.size()));
    std::memcpy(r->certificate, der.data(), der.size());
    // Length in bytes of the DER just copied, narrowed to the record's int32_t field.
    r->certificateLength = static_cast<int32_t>(der.size());
}

// The texts a flow copies from the fixture certificate; no certificate bytes.
template <typename R>
void fillCommon(R* r, uint32_t status, const std::string& cn) {
    // The subject and issuer are DN strings that the report splits into one element per key (CN,
    // O, C). The validity bounds are UTCTime in YYMMDDHHMMSSZ form, so 200101000000Z is 2020-01-01
    // 00:00:00 and 491231235959Z is 2049-12-31 23:59:59. ExpiryMarkFollowsTheClock tests exactly
    // these two bounds.
    put(r->subject, "CN=" + cn + ",O=Vantor Test,C=IT");
    put(r->serial, "4242");
    put(r->issuer, "CN=Report CA,O=Vantor Test,C=IT");
    put(r->certNotBefore, "200101000000Z");
    put(r->certNotAfter, "491231235959Z");
    // The SHA-256 algorithm OID, the same digest that VANTOR_STATUS_SHA256 in kAllGood claims.
    put(r->digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    r->status = status;
}

// Adds the fields that only a signer carries on top of the shared ones. The CN parameter lets
// countersigners and the rows of a multi-signer result be told apart in the output.
void fillSigner(SignerRecord* r, uint32_t status, const std::string& cn = "Report Signer") {
    fillCommon(r, status, cn);
    put(r->signingTime, "240115103000Z");
    put(r->signingCertificateV2, "2.16.840.1.101.3.4.2.1");
}

// Allocated with allocTsInfo and never freed here. It is attached either to a result or to a
// signer, and the owning Result's destructor releases it. Its date is four-digit-year
// GeneralizedTime, unlike the signer's UTCTime signing time.
TS_INFO* newTimeStamp(uint32_t status, const std::string& cn = "Report TSA") {
    TS_INFO* t = allocTsInfo();
    fillCommon(t, status, cn);
    put(t->timeStampDate, "20240115103005Z");
    put(t->timeStampImprintAlgorithm, "2.16.840.1.101.3.4.2.1");
    put(t->timeStampImprint, "q83vEjRWeJASNFZ4kBI0VniQEjRWeJASNFZ4kBI0Vng=");
    put(t->timeStampSerial, "0A1B2C");
    return t;
}

// Fills only what a real answer of that kind would carry. thisUpdate is set for any answered
// status. revocationTime is set only for revoked or suspended. An UNKNOWN answer leaves both texts
// empty.
RevocationInfo* newRevocation(uint32_t source, uint32_t status) {
    RevocationInfo* i = allocRevocationInfo();
    i->source = source;
    i->status = status;
    if (status != CERT_STATUS_UNKNOWN) setText(i->thisUpdate, "250601000000Z");
    if (status == CERT_STATUS_REVOKED || status == CERT_STATUS_SUSPENDED) setText(i->revocationTime, "240115103000Z");
    return i;
}

// Countersigners are a plain SignerRecord array. The caller must also set counterSignerCount on
// the parent record, which this helper does not do.
SignerRecord* newCounterSigners(int count) { return allocSignerRecords(count); }

// A result that owns its records.
struct Result {
    // Value-initialised, so every pointer member starts null and the destructor releases only what
    // a test attached.
    VerifyResult r = {};
    // contentName defaults to empty for file types whose report has no separate content name.
    Result(int32_t type, const std::string& fileName, const std::string& contentName = "") {
        r.fileType = type;
        setText(r.fileName, fileName.c_str());
        setText(r.contentName, contentName.c_str());
    }
    // Releases the whole tree in one call: signer lists, countersigner arrays, time stamps,
    // certificates and revocation records that the tests hung on it.
    ~Result() { releaseVerifyResult(&r); }
    // Copying is disabled because two copies would release the same pointers twice.
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    // Replaces the result's signer list and returns its record array, so a test fills
    // records[0..count-1] in place.
    SignerRecord* signers(int count) {
        r.signerList = allocSignerList(count);
        return r.signerList->records;
    }
};

// ---- Reading reports back ----

using Doc = vt::XmlDoc;

// Parses the file with xmllint, independently of the XPath reader the tests use. --noout
// suppresses the echo and --nonet keeps it off the network. stderr is folded into the captured
// output so the parse errors reach the failure message, and exit status 0 means well-formed. The
// path is shell-quoted by shq.
bool wellFormed(const std::string& path, std::string* diagnostics = nullptr) {
    std::string out;
    int rc = vt::run("xmllint --noout --nonet " + vt::shq(path) + " 2>&1", &out);
    if (diagnostics) *diagnostics = out;
    return rc == 0;
}

// Fixture for every report test. It points the report clock at g_now and writes each report to
// report.xml in a fresh temporary directory. It also resets the globals that individual tests
// change, since those would otherwise leak into the next test.
class ReportTest : public ::testing::Test {
protected:
    // g_oidMap is global and outlives each test, so the display names are registered once per
    // suite. ReportPkiTest calls this too, so both suites see the same names.
    static void SetUpTestSuite() {
        // The display names the report looks up; QcSSCD (0.4.0.1862.1.4) and
        // the userNotice qualifier (1.3.6.1.5.5.7.2.2) stay unknown.
        g_oidMap.put("0.4.0.1862.1.1", "QcCompliance");
        g_oidMap.put("0.4.0.1862.1.3", "QcRetentionPeriod");
        g_oidMap.put("1.3.6.1.5.5.7.2.1", "CPS");
    }
    // Runs before every test and undoes what earlier tests may have left behind: a moved clock, a
    // proxy host, or revocation turned on.
    void SetUp() override {
        g_now = utc(2025, 6, 1, 12, 0, 0);
        setReportClock(testClock);
        g_settings.proxyHost[0] = '\0';
        ctx.revocation = 0;
        // Every report in a test goes to the same path, so each call overwrites the previous one.
        setText(ctx.reportFile, dir.file("report.xml").c_str());
    }
    // Clears the hook so code run after these tests does not read the frozen test clock.
    void TearDown() override { setReportClock(nullptr); }

    // Writes the report; expects success and a well-formed file.
    std::string report(Result& result) {
        // Lets a test set only ctx.revocation. The result's revocationCheck flag follows it on
        // every report.
        result.r.revocationCheck = ctx.revocation;
        // Zero is success. A failing write returns an error code instead, as
        // FailedWriteLeavesNothingBehind shows.
        EXPECT_EQ(ConvertResultIntoXML(&ctx, &result.r), 0u);
        std::string diagnostics;
        EXPECT_TRUE(wellFormed(ctx.reportFile, &diagnostics)) << diagnostics;
        return vt::readFile(ctx.reportFile);
    }

    // Compares the whole report byte for byte with a stored file. With VANTOR_UPDATE_GOLDEN set,
    // the file is rewritten first, so the comparison then always passes. Without it, a missing
    // golden file stops the test through the ASSERT rather than producing an empty comparison.
    void expectGolden(Result& result, const std::string& name) {
        std::string text = report(result);
        std::string golden = kGoldenDir + name;
        if (std::getenv("VANTOR_UPDATE_GOLDEN")) vt::writeFile(golden, text);
        ASSERT_TRUE(vt::fileExists(golden)) << golden;
        EXPECT_EQ(text, vt::readFile(golden)) << "report differs from " << golden;
    }

    // A fresh directory per test, so the listDir checks see only what that test wrote.
    vt::TempDir dir;
    VerifyContext ctx;
};

// ---- Layout ----

TEST_F(ReportTest, LayoutByFileType) {
    // One row per file type: whether the result gets a signer list and/or a top-level time stamp,
    // and the golden file that pins the layout.
    struct Case {
        int32_t type;
        const char* fileName;
        const char* content;
        bool signers;
        bool timeStamp;
        const char* golden;
    };
    const Case cases[] = {
        {VANTOR_FILETYPE_P7M, "doc.txt.p7m", "doc.txt", true, false, "layout_1_p7m.xml"},
        {VANTOR_FILETYPE_PDF, "doc.pdf", "", true, false, "layout_2_pdf.xml"},
        {VANTOR_FILETYPE_M7M, "mail.m7m", "mail", true, true, "layout_3_m7m.xml"},
        {VANTOR_FILETYPE_TSR, "doc.tsr", "", false, true, "layout_4_tsr.xml"},
        {VANTOR_FILETYPE_TST, "doc.tst", "", false, true, "layout_5_tst.xml"},
        // A .tsd whose content is not a signed document: no signer list.
        {VANTOR_FILETYPE_TSD, "doc.txt.tsd", "doc.txt", false, true, "layout_6_tsd.xml"},
        {VANTOR_FILETYPE_XML, "doc.xml", "", true, false, "layout_7_xml.xml"},
        {VANTOR_FILETYPE_UNKNOWN, "doc.bin", "", false, false, "layout_other.xml"},
    };
    // A new Result for each case, so no records carry over. SCOPED_TRACE names the golden file in
    // any failure message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        Result result(c.type, c.fileName, c.content);
        if (c.signers) fillSigner(result.signers(1), kAllGood);
        if (c.timeStamp) result.r.timeStampInfo = newTimeStamp(kAllGood);
        expectGolden(result, c.golden);
    }
}

// With an empty proxy host and revocation off, both root attributes say disabled. Setting a host
// and ctx.revocation flips both to enabled. release and releaseDate are fixed texts.
TEST_F(ReportTest, RootAttributesFollowProxyAndRevocationSettings) {
    Result result(VANTOR_FILETYPE_UNKNOWN, "doc.bin");
    Doc off(report(result));
    EXPECT_EQ(off.one("/Vantor/@release"), "1.0");
    EXPECT_EQ(off.one("/Vantor/@releaseDate"), "15/04/2013");
    EXPECT_EQ(off.one("/Vantor/@useProxy"), "disabled");
    EXPECT_EQ(off.one("/Vantor/@downloadCRL"), "disabled");
    setText(g_settings.proxyHost, "proxy.example");
    ctx.revocation = 1;
    Doc on(report(result));
    // Cleared right away, and SetUp clears it again before the next test in any case.
    g_settings.proxyHost[0] = '\0';
    EXPECT_EQ(on.one("/Vantor/@useProxy"), "enabled");
    EXPECT_EQ(on.one("/Vantor/@downloadCRL"), "enabled");
}

// R is on, so the revocation answers attached below take part in the verdicts written to the
// golden file.
TEST_F(ReportTest, SignerWithCertificateTimeStampAndRevocation) {
    // A signer with the fixture certificate, its OCSP answer (good), and a
    // signature time stamp with the same certificate and a CRL answer.
    ctx.revocation = 1;
    Result result(VANTOR_FILETYPE_P7M, "contract.pdf.p7m", "contract.pdf");
    SignerRecord* r = result.signers(1);
    fillSigner(r, kAllGood);
    setCertificate(r, fixtureCert());
    r->revocationInfo = newRevocation(REVOCATION_SOURCE_OCSP, CERT_STATUS_GOOD);
    r->timeStamp = newTimeStamp(kAllGood);
    setCertificate(r->timeStamp, fixtureCert());
    r->timeStamp->revocationInfo = newRevocation(REVOCATION_SOURCE_CRL, CERT_STATUS_GOOD);
    expectGolden(result, "signer_ok_full.xml");
}

TEST_F(ReportTest, ErrorResults) {
    {
        // A failed result with no records at all: only the error form is expected.
        Result result(VANTOR_FILETYPE_P7M, "broken.p7m", "broken");
        result.r.resultCode = VANTOR_ERROR_INVALID_FILE;
        expectGolden(result, "error_p7m.xml");
    }
    {
        // Both elements carry the same error form, the code in upper-case
        // hexadecimal as the log writes it.
        Result result(VANTOR_FILETYPE_M7M, "mail.m7m", "mail");
        // All 32 bits set, so the error text must print the full width of the code in hex.
        result.r.resultCode = 0xFFFFFFFFu;
        fillSigner(result.signers(1), kAllGood);  // ignored after a failure
        result.r.timeStampInfo = newTimeStamp(kAllGood);
        expectGolden(result, "error_m7m.xml");
    }
    // Refused before any flow ran (a type that is not verified, no input):
    // the error form all the same, without a file type.
    for (int32_t type : {VANTOR_FILETYPE_UNKNOWN, 9}) {
        SCOPED_TRACE(type);
        Result result(type, "archive.tar");
        result.r.resultCode = VANTOR_ERROR_INVALID_FILE;
        Doc doc(report(result));
        EXPECT_EQ(doc.one("/Vantor/signedData/@filename"), "archive.tar");
        EXPECT_EQ(doc.count("/Vantor/signedData/@filetype"), 0u);
        // The expected text is VANTOR_ERROR_INVALID_FILE in upper-case hex with a 0x prefix.
        // errorMessage repeats it after "error n: ".
        EXPECT_EQ(doc.one("/Vantor/signedData/errorCode"), "0x84000005");
        EXPECT_EQ(doc.one("/Vantor/signedData/errorMessage"), "error n: 0x84000005");
        EXPECT_EQ(doc.one("/Vantor/signedData/status"), "KO");
        // signedData is the root's only child: no time stamp or other element is added after a
        // refusal.
        EXPECT_EQ(doc.count("/Vantor/*"), 1u);
    }
}

// The attribute is named xadesCompliant only when the first lower-case ".xml" in the name is its
// last four characters. For "a.xml.xml" (length 9) the first ".xml" starts at index 1, not 5, so
// the name gives cadesCompliant. "a.XML" fails because the match is case-sensitive, and "xml"
// because it has no dot.
TEST_F(ReportTest, CompliantAttributeNameFollowsXmlFileName) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.xml", "xadesCompliant"},
        {"a.xml.p7m", "cadesCompliant"},
        {"a.XML", "cadesCompliant"},
        {"a.xml.xml", "cadesCompliant"},  // the first ".xml" is not the last four characters
        {"xml", "cadesCompliant"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Result result(VANTOR_FILETYPE_XML, c.first);
        fillSigner(result.signers(1), VANTOR_STATUS_SIGNATURE_VALID);  // no CAdES bit
        Doc doc(report(result));
        // "false" whichever name is used, since the status carries only the signature bit.
        EXPECT_EQ(doc.one(std::string("//signer/@") + c.second), "false");
    }
}

// ---- Verdicts ----

// Each test of the three verdicts, in a row of its own that fails that test
// alone: the verdict elements of the one signer, countersigner or time stamp
// the row fills. R of a signer is the result's revocation flag; of a
// countersigner and a time stamp, that its record has a revocation record. A
// reason given for the record's verdict (refuseWith) follows the message of
// the signature test only.
TEST_F(ReportTest, EachVerdictTest) {
    // The enumerator values index paths[] below, so the two orders must stay the same.
    enum Kind { kSigner, kCounterSigner, kTimeStamp };
    struct Row {
        Kind kind;
        uint32_t status;
        bool revocation;
        const char* message;  // null: "OK"
        const char* reason;   // given for the record's verdict, or null
    };
    // Clears the CA-found bit and every bit that only a found CA could set. This makes the row a
    // consistent missing-CA case, which reports "CA Certificate not found" and not the
    // certificate-signature message.
    const uint32_t noCa = kAllGood & ~(VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK |
                                       VANTOR_STATUS_CA_VALID | VANTOR_STATUS_CA_GOOD |
                                       VANTOR_STATUS_CA_REVOCATION_CHECKED);
    // No revocation answer at all: neither checked nor good. With R on, this gives the
    // not-accessible message.
    const uint32_t noAnswer = kAllGood & ~(VANTOR_STATUS_REVOCATION_CHECKED | VANTOR_STATUS_CERT_GOOD);
    // The good bit is swapped for revoked, so only the revocation test fails. The suspended and CA
    // variants below follow the same pattern.
    const uint32_t revoked = (kAllGood & ~VANTOR_STATUS_CERT_GOOD) | VANTOR_STATUS_CERT_REVOKED;
    const uint32_t suspended = (kAllGood & ~VANTOR_STATUS_CERT_GOOD) | VANTOR_STATUS_CERT_SUSPENDED;
    const uint32_t caRevoked = (kAllGood & ~VANTOR_STATUS_CA_GOOD) | VANTOR_STATUS_CA_REVOKED;
    const uint32_t caSuspended = (kAllGood & ~VANTOR_STATUS_CA_GOOD) | VANTOR_STATUS_CA_SUSPENDED;
    // A reason the status bits cannot express. refuseWith attaches it to the record's verdict so
    // the message can carry it.
    const char* const why = "digest algorithm SHA-512 (2.16.840.1.101.3.4.2.3) is not supported";
    const Row rows[] = {
        {kSigner, kAllGood & ~VANTOR_STATUS_NON_REPUDIATION, true, "Key not enabled for signature", nullptr},
        {kSigner, kAllGood & ~VANTOR_STATUS_SHA256, true, "Not signed by SHA256 algorithm", nullptr},
        {kSigner, kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, true, "Signature not valid", nullptr},
        {kSigner, noCa, true, "CA Certificate not found", nullptr},
        {kSigner, kAllGood & ~VANTOR_STATUS_CERT_SIGNATURE_OK, true, "Certificate signature not valid", nullptr},
        {kSigner, kAllGood & ~VANTOR_STATUS_CERT_VALID, true, "Certificate expired", nullptr},
        {kSigner, noAnswer, true, "CRL not accessible", nullptr},
        {kSigner, revoked, true, "Certificate Revoked", nullptr},
        {kSigner, suspended, true, "Certificato suspended", nullptr},
        {kSigner, caRevoked, true, "CA Certificate Revoked", nullptr},
        {kSigner, caSuspended, true, "CA Certificate suspended", nullptr},
        {kSigner, kAllGood, true, nullptr, nullptr},
        {kSigner, revoked, false, nullptr, nullptr},
        {kCounterSigner, kAllGood & ~VANTOR_STATUS_NON_REPUDIATION, true, "Key not enabled for signature", nullptr},
        {kCounterSigner, kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, true, "Signature not valid", nullptr},
        {kCounterSigner, kAllGood & ~VANTOR_STATUS_SHA256, true, nullptr, nullptr},
        {kCounterSigner, noCa, true, "CA Certificate not found", nullptr},
        {kCounterSigner, kAllGood & ~VANTOR_STATUS_CERT_SIGNATURE_OK, true, "Certificate signature not valid",
         nullptr},
        {kCounterSigner, kAllGood & ~VANTOR_STATUS_CERT_VALID, true, "Certificate expired", nullptr},
        {kCounterSigner, noAnswer, true, "CRL not accessible", nullptr},
        {kCounterSigner, revoked, true, "Certificate Revoked", nullptr},
        {kCounterSigner, suspended, true, "Certificate suspended", nullptr},
        {kCounterSigner, caRevoked, true, "CA Certificate revoked", nullptr},
        {kCounterSigner, caSuspended, true, "CA Certificate suspended", nullptr},
        {kCounterSigner, kAllGood, true, nullptr, nullptr},
        {kCounterSigner, revoked, false, nullptr, nullptr},
        {kTimeStamp, kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, true, "Timestamp signature not valid", nullptr},
        {kTimeStamp, kAllGood & ~VANTOR_STATUS_NON_REPUDIATION, true, nullptr, nullptr},
        {kTimeStamp, noCa, true, "CA Certificate not found", nullptr},
        {kTimeStamp, kAllGood & ~VANTOR_STATUS_CERT_SIGNATURE_OK, true, "Certificate signature not valid", nullptr},
        {kTimeStamp, kAllGood & ~VANTOR_STATUS_CERT_VALID, true, "Certificate expired", nullptr},
        {kTimeStamp, noAnswer, true, "CRL not  accessible", nullptr},
        {kTimeStamp, revoked, true, "Certificate Revoked", nullptr},
        {kTimeStamp, suspended, true, "Certificate suspended", nullptr},
        {kTimeStamp, caRevoked, true, "CA Certificate Revoked", nullptr},
        {kTimeStamp, caSuspended, true, "CA Certificate suspended", nullptr},
        {kTimeStamp, kAllGood, true, nullptr, nullptr},
        {kTimeStamp, revoked, false, nullptr, nullptr},
        // A reason the status word cannot carry.
        {kSigner, kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, true, "Signature not valid", why},
        {kCounterSigner, kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, true, "Signature not valid", why},
        {kTimeStamp, kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, true, "Timestamp signature not valid", why},
        {kSigner, kAllGood & ~VANTOR_STATUS_NON_REPUDIATION, true, "Key not enabled for signature", why},
    };
    const char* const paths[] = {"/Vantor/signedData/signer", "/Vantor/signedData/signer/countersigner",
                                 "/Vantor/signedData/signer/signatureTimeStamp"};
    // Each row gets its own Result and report, so a failing row cannot affect the next one, and
    // its index and message appear in the trace.
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i) + ": " + (row.message ? row.message : "OK"));
        // Only signer rows use the result-level flag. The other kinds get R from the
        // revocationInfo attached further down.
        ctx.revocation = row.kind == kSigner && row.revocation;
        Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
        SignerRecord* signer = result.signers(1);
        // Only the record under test gets the row's status. The parent signer stays fully good, so
        // its own verdict adds no message to the path being checked.
        fillSigner(signer, row.kind == kSigner ? row.status : kAllGood);
        // Empty unless the row has a reason. It is kept for the record under test in every row,
        // and an empty verdict leaves the message unchanged. This local shadows the outer reason
        // text.
        ZelVerdict why;
        if (row.reason) refuseWith(&why, "test", "%s", row.reason);
        // keepVerdict takes the record array, its length and the index the verdict belongs to.
        if (row.kind == kSigner) keepVerdict(result.r.signerList->records, 1, 0, why);
        if (row.kind == kCounterSigner) {
            signer->counterSigners = newCounterSigners(1);
            signer->counterSignerCount = 1;
            fillSigner(&signer->counterSigners[0], row.status, "Countersigner");
            if (row.revocation) signer->counterSigners[0].revocationInfo = allocRevocationInfo();
            keepVerdict(signer->counterSigners, 1, 0, why);
        } else if (row.kind == kTimeStamp) {
            signer->timeStamp = newTimeStamp(row.status);
            if (row.revocation) signer->timeStamp->revocationInfo = allocRevocationInfo();
            keepVerdict(signer->timeStamp, why);
        }
        Doc doc(report(result));
        const std::string path = paths[row.kind];
        // Rows with no message must produce no errorMessage at all and an OK status.
        if (!row.message) {
            EXPECT_EQ(doc.count(path + "/errorMessage"), 0u);
            EXPECT_EQ(doc.one(path + "/status"), "OK");
            continue;
        }
        // For example, the signature row with a reason expects "Signature not valid: digest
        // algorithm SHA-512 (2.16.840.1.101.3.4.2.3) is not supported". The key-usage row with the
        // same reason expects its bare message, because the reason follows only the signature
        // test's message.
        const std::string expected = row.reason ? std::string(row.message) + ": " + row.reason : row.message;
        const bool explained = row.reason && std::strcmp(row.message, "Key not enabled for signature") != 0;
        // all() rather than one(), so a second errorMessage for the same record also fails the
        // row.
        EXPECT_EQ(doc.all(path + "/errorMessage"),
                  std::vector<std::string>{explained ? expected : std::string(row.message)});
        EXPECT_EQ(doc.one(path + "/status"), "KO");
        // The message comes right before its status.
        EXPECT_EQ(doc.count(path + "/errorMessage/following-sibling::*[1][self::status]"), 1u);
    }
}

// The first test that holds wins: a status failing two neighbouring tests
// gets the message of the earlier one; the revocation tests need R.
// The words of a verdict stay with the record they were kept for: a record
// released and another allocated in its place (the same address, as the
// allocator hands it out again) has none, two results alive at once keep
// their own, and a copied record (PDF fields sharing one signature) carries
// the words of the one it copies.
TEST_F(ReportTest, VerdictWordsStayWithTheirRecord) {
    // Fails only the signature test, so any words kept appear after "Signature not valid".
    const uint32_t notValid = kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID;
    // Builds a verdict that holds the given words, without the source tag that refuseWith adds.
    auto because = [](const char* words) {
        ZelVerdict why;
        why.add(words);
        return why;
    };
    const std::string signer = "/Vantor/signedData/signer";
    // Kept only to say in a failure message whether the allocator reused the first array's
    // address.
    const void* firstAddress = nullptr;
    {
        Result first(VANTOR_FILETYPE_P7M, "a.p7m", "a");
        SignerRecord* r = first.signers(2);
        fillSigner(&r[0], notValid);
        fillSigner(&r[1], notValid);
        // Words kept for index 0 of a two-record array. Index 1 shares the array but keeps
        // nothing, so its message stays bare.
        keepVerdict(r, 2, 0, because("first words"));
        firstAddress = r;
        // Created while the first result is still alive, so the two results' words are checked
        // side by side.
        Result second(VANTOR_FILETYPE_P7M, "b.p7m", "b");
        fillSigner(second.signers(1), notValid);
        keepVerdict(second.r.signerList->records, 1, 0, because("second words"));
        EXPECT_EQ(Doc(report(first)).all(signer + "/errorMessage"),
                  (std::vector<std::string>{"Signature not valid: first words", "Signature not valid"}));
        EXPECT_EQ(Doc(report(second)).all(signer + "/errorMessage"),
                  std::vector<std::string>{"Signature not valid: second words"});

        // Makes record 1 a copy of record 0, as PDF fields sharing one signature are. The next
        // line then keeps record 0's verdict for index 1 too, so both messages carry "first
        // words".
        copySignerRecord(&r[1], r[0]);
        keepVerdict(r, 2, 1, *keptVerdict(r, 2, 0));
        EXPECT_EQ(Doc(report(first)).all(signer + "/errorMessage"),
                  (std::vector<std::string>{"Signature not valid: first words", "Signature not valid: first words"}));
    }
    // Released; the same shapes allocated again, at the same address or not.
    for (int i = 0; i < 8; ++i) {
        Result again(VANTOR_FILETYPE_P7M, "c.p7m", "c");
        SignerRecord* r = again.signers(2);
        fillSigner(&r[0], notValid);
        fillSigner(&r[1], notValid);
        EXPECT_EQ(keptVerdict(r, 2, 0), nullptr) << (r == firstAddress ? "same address" : "other address");
        EXPECT_EQ(Doc(report(again)).all(signer + "/errorMessage"),
                  (std::vector<std::string>{"Signature not valid", "Signature not valid"}));
    }
    // A time stamp's words go with it, and a countersigner's with its array.
    Result stamped(VANTOR_FILETYPE_P7M, "d.p7m", "d");
    SignerRecord* r = stamped.signers(1);
    fillSigner(r, kAllGood);
    r->timeStamp = newTimeStamp(notValid);
    keepVerdict(r->timeStamp, because("stamp words"));
    // The countersigner array has two records, and words are kept for index 1 only. Index 0 is
    // fully good, so it adds no message of its own.
    r->counterSigners = newCounterSigners(2);
    r->counterSignerCount = 2;
    fillSigner(&r->counterSigners[0], kAllGood, "Countersigner");
    fillSigner(&r->counterSigners[1], notValid, "Countersigner");
    keepVerdict(r->counterSigners, 2, 1, because("countersigner words"));
    Doc doc(report(stamped));
    EXPECT_EQ(doc.all(signer + "/signatureTimeStamp/errorMessage"),
              std::vector<std::string>{"Timestamp signature not valid: stamp words"});
    EXPECT_EQ(doc.all(signer + "/countersigner/errorMessage"),
              std::vector<std::string>{"Signature not valid: countersigner words"});
    // The signer itself is fully good, so the words kept for its time stamp and countersigner must
    // not surface on it.
    EXPECT_EQ(doc.all(signer + "/errorMessage"), std::vector<std::string>{});
}

TEST_F(ReportTest, VerdictPrecedence) {
    // The same status goes to the signer, its one countersigner and its signature time stamp. A
    // null message means OK for that record.
    struct Case {
        uint32_t status;
        bool revocation;
        const char* signer;
        const char* counterSigner;
        const char* timeStamp;
    };
    const uint32_t revoked = (kAllGood & ~VANTOR_STATUS_CERT_GOOD) | VANTOR_STATUS_CERT_REVOKED;
    // For example, with only non-repudiation and SHA-256 cleared, the signer and countersigner say
    // "Key not enabled for signature" while the time stamp is OK. Time stamps do not test key
    // usage, and EachVerdictTest shows the countersigner ignoring SHA-256. With revoked but R off,
    // all three stay OK.
    const Case cases[] = {
        // A signature that does not verify is named first, before the bits
        // that only a verified signature sets.
        {0, true, "Signature not valid", "Signature not valid", "Timestamp signature not valid"},
        {kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID & ~VANTOR_STATUS_SHA256 & ~VANTOR_STATUS_NON_REPUDIATION, true,
         "Signature not valid", "Signature not valid", "Timestamp signature not valid"},
        {kAllGood & ~VANTOR_STATUS_NON_REPUDIATION & ~VANTOR_STATUS_SHA256, true, "Key not enabled for signature",
         "Key not enabled for signature", nullptr},
        {kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID & ~VANTOR_STATUS_CA_FOUND, true, "Signature not valid",
         "Signature not valid", "Timestamp signature not valid"},
        {kAllGood & ~VANTOR_STATUS_CA_FOUND & ~VANTOR_STATUS_CERT_VALID, true, "CA Certificate not found",
         "CA Certificate not found", "CA Certificate not found"},
        {kAllGood & ~VANTOR_STATUS_CERT_SIGNATURE_OK & ~VANTOR_STATUS_CERT_VALID, true,
         "Certificate signature not valid", "Certificate signature not valid", "Certificate signature not valid"},
        {revoked & ~VANTOR_STATUS_CERT_VALID, true, "Certificate expired", "Certificate expired",
         "Certificate expired"},
        {revoked | VANTOR_STATUS_CA_REVOKED, true, "Certificate Revoked", "Certificate Revoked", "Certificate Revoked"},
        {revoked, false, nullptr, nullptr, nullptr},
        {kAllGood & ~VANTOR_STATUS_REVOCATION_CHECKED, false, nullptr, nullptr, nullptr},
        // The whole-word value of a signature without content names the
        // missing content, never a certificate reason.
        {VANTOR_STATUS_NO_CONTENT, false, "Content to verify is missing", "Content to verify is missing",
         "Content to verify is missing"},
        {VANTOR_STATUS_NO_CONTENT, true, "Content to verify is missing", "Content to verify is missing",
         "Content to verify is missing"},
        // A signing-certificate attribute naming another certificate is the
        // cause of the refused value, so it is named before it.
        {(kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID) | VANTOR_STATUS_SIGNING_CERT_MISMATCH, true,
         "Signing certificate attribute names another certificate",
         "Signing certificate attribute names another certificate",
         "Signing certificate attribute names another certificate"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        ctx.revocation = c.revocation;
        Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
        SignerRecord* r = result.signers(1);
        fillSigner(r, c.status);
        r->counterSigners = newCounterSigners(1);
        r->counterSignerCount = 1;
        fillSigner(&r->counterSigners[0], c.status);
        r->timeStamp = newTimeStamp(c.status);
        // R for the countersigner and the time stamp is only whether a revocation record is
        // attached. Both get one exactly when the result's flag is on, so all three records see
        // the same R.
        if (c.revocation) {
            r->counterSigners[0].revocationInfo = allocRevocationInfo();
            r->timeStamp->revocationInfo = allocRevocationInfo();
        }
        Doc doc(report(result));
        // Checks one record path, either for the single expected message with KO or for no message
        // with OK.
        auto expect = [&](const std::string& path, const char* message) {
            if (message) {
                EXPECT_EQ(doc.all(path + "/errorMessage"), std::vector<std::string>{message}) << path;
                EXPECT_EQ(doc.one(path + "/status"), "KO") << path;
            } else {
                EXPECT_EQ(doc.count(path + "/errorMessage"), 0u) << path;
                EXPECT_EQ(doc.one(path + "/status"), "OK") << path;
            }
        };
        expect("/Vantor/signedData/signer", c.signer);
        expect("/Vantor/signedData/signer/countersigner", c.counterSigner);
        expect("/Vantor/signedData/signer/signatureTimeStamp", c.timeStamp);
    }
}

// A signature bound to another certificate, or without content, is not
// called CAdES- or XAdES-compliant; a valid signature over part of the
// document keeps its verdict and says what it covers; so does one whose
// signing-certificate reference names another issuer and serial.
TEST_F(ReportTest, ComplianceAndCoverage) {
    struct Case {
        int32_t fileType;
        const char* name;
        uint32_t status;
        const char* compliant;
        const char* verdict;
        const char* warning;
    };
    // Adds the partial-coverage bit to a fully good status. The verdict must stay OK with a
    // warning, and compliance must stay true.
    const uint32_t partial = kAllGood | VANTOR_STATUS_PARTIAL_COVERAGE;
    // The signing-certificate attribute names another certificate, and the signature is refused,
    // so compliance is reported false as well.
    const uint32_t mismatch = (kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID) | VANTOR_STATUS_SIGNING_CERT_MISMATCH;
    const Case cases[] = {
        {VANTOR_FILETYPE_P7M, "doc.p7m", kAllGood, "true", "OK", nullptr},
        {VANTOR_FILETYPE_P7M, "doc.p7m", mismatch, "false", "KO", nullptr},
        {VANTOR_FILETYPE_P7M, "doc.p7m", VANTOR_STATUS_NO_CONTENT, "false", "KO", nullptr},
        {VANTOR_FILETYPE_XML, "doc.xml", mismatch, "false", "KO", nullptr},
        {VANTOR_FILETYPE_PDF, "doc.pdf", partial, "true", "OK", "The document was changed after this signature"},
        {VANTOR_FILETYPE_XML, "doc.xml", partial, "true", "OK", "The signature covers only part of the document"},
        {VANTOR_FILETYPE_PDF, "doc.pdf", kAllGood, "true", "OK", nullptr},
        {VANTOR_FILETYPE_P7M, "doc.p7m", kAllGood | VANTOR_STATUS_ISSUER_SERIAL_MISMATCH, "true", "OK",
         "The signing certificate reference names another issuer and serial number"},
        {VANTOR_FILETYPE_XML, "doc.xml", kAllGood | VANTOR_STATUS_ISSUER_SERIAL_MISMATCH, "true", "OK",
         "The signing certificate reference names another issuer and serial number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.status));
        Result result(c.fileType, c.name, "");
        fillSigner(result.signers(1), c.status);
        Doc doc(report(result));
        // Picks the attribute from the file type. In these cases each XML type's name ends in
        // ".xml" and no other name does, so this agrees with the name rule tested in
        // CompliantAttributeNameFollowsXmlFileName.
        const std::string attr = c.fileType == VANTOR_FILETYPE_XML ? "xadesCompliant" : "cadesCompliant";
        EXPECT_EQ(doc.one("/Vantor/signedData/signer/@" + attr), c.compliant);
        EXPECT_EQ(doc.one("/Vantor/signedData/signer/status"), c.verdict);
        // The warning depends on the file type: the PDF and XML texts for partial coverage differ,
        // while the issuer-and-serial text is the same for both.
        if (c.warning)
            EXPECT_EQ(doc.all("/Vantor/signedData/signer/warningMessage"), std::vector<std::string>{c.warning});
        else
            EXPECT_EQ(doc.count("/Vantor/signedData/signer/warningMessage"), 0u);
    }
}

// ---- Countersigners, revocation answers ----

TEST_F(ReportTest, NestedCounterSignersWithTimeStamps) {
    Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
    SignerRecord* signer = result.signers(1);
    fillSigner(signer, kAllGood);
    signer->counterSigners = newCounterSigners(2);
    signer->counterSignerCount = 2;
    // The first countersigner carries its own time stamp and a nested countersigner whose
    // signature fails. The golden file pins how deep elements are laid out.
    SignerRecord* first = &signer->counterSigners[0];
    fillSigner(first, kAllGood, "First");
    first->signingTime[0] = '\0';  // a countersigner's signingTime element stays, empty
    first->timeStamp = newTimeStamp(kAllGood);
    first->counterSigners = newCounterSigners(1);
    first->counterSignerCount = 1;
    fillSigner(&first->counterSigners[0], kAllGood & ~VANTOR_STATUS_SIGNATURE_VALID, "Nested");
    // The second countersigner has a minimal set of bits, with no revocation or SHA-256 bits. Its
    // resulting verdict is whatever the golden file records.
    fillSigner(&signer->counterSigners[1], VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_NON_REPUDIATION |
                                               VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CA_FOUND |
                                               VANTOR_STATUS_CERT_SIGNATURE_OK,
               "Second");
    expectGolden(result, "countersigners.xml");
}

TEST_F(ReportTest, RevocationAnswers) {
    // R is on, so every answer below shows in the verdicts pinned by revocation.xml.
    ctx.revocation = 1;
    struct Case {
        uint32_t source, status;
    };
    const Case cases[] = {
        {REVOCATION_SOURCE_OCSP, CERT_STATUS_GOOD},      {REVOCATION_SOURCE_OCSP, CERT_STATUS_REVOKED},
        {REVOCATION_SOURCE_OCSP, CERT_STATUS_SUSPENDED}, {REVOCATION_SOURCE_OCSP, CERT_STATUS_UNKNOWN},
        {REVOCATION_SOURCE_CRL, CERT_STATUS_GOOD},       {REVOCATION_SOURCE_CRL, CERT_STATUS_REVOKED},
        {REVOCATION_SOURCE_CRL, CERT_STATUS_SUSPENDED},  {REVOCATION_SOURCE_CRL, CERT_STATUS_UNKNOWN},
    };
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
    // One signer per answer kind, all in a single report: four OCSP answers, then four CRL
    // answers.
    SignerRecord* r = result.signers(n);
    for (int i = 0; i < n; ++i) {
        // The certificate-status bit is set to match the answer. GOOD sets the good bit, REVOKED
        // and SUSPENDED set theirs, and UNKNOWN sets none.
        uint32_t status = kAllGood & ~VANTOR_STATUS_CERT_GOOD;
        if (cases[i].status == CERT_STATUS_GOOD) status |= VANTOR_STATUS_CERT_GOOD;
        if (cases[i].status == CERT_STATUS_REVOKED) status |= VANTOR_STATUS_CERT_REVOKED;
        if (cases[i].status == CERT_STATUS_SUSPENDED) status |= VANTOR_STATUS_CERT_SUSPENDED;
        fillSigner(&r[i], status, "Signer " + std::to_string(i + 1));
        r[i].revocationInfo = newRevocation(cases[i].source, cases[i].status);
    }
    expectGolden(result, "revocation.xml");
}

TEST_F(ReportTest, CounterSignerNestingIsCapped) {
    // Deeper than the cap, so the report must stop descending. The count check assumes
    // kReportMaxCounterSignerDepth is below 40.
    const int levels = 40;
    Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
    SignerRecord* r = result.signers(1);
    fillSigner(r, kAllGood);
    for (int i = 0; i < levels; ++i) {
        r->counterSigners = newCounterSigners(1);
        r->counterSignerCount = 1;
        // Each level is the only countersigner of the one above it, which makes a single chain 40
        // deep.
        r = &r->counterSigners[0];
        fillSigner(r, kAllGood, "Level " + std::to_string(i + 1));
    }
    Doc doc(report(result));
    ASSERT_TRUE(doc.doc);
    // Exactly the cap's number of countersigner elements, and the deepest one written is "Level
    // <cap>". So the outermost levels are kept and the deeper ones dropped.
    EXPECT_EQ(doc.count("//countersigner"), static_cast<size_t>(kReportMaxCounterSignerDepth));
    EXPECT_EQ(doc.one("//countersigner[not(countersigner)]/subject/CN"),
              "Level " + std::to_string(kReportMaxCounterSignerDepth));
}

// ---- Certificate elements ----

TEST_F(ReportTest, ExpiryMarkFollowsTheClock) {
    struct Case {
        std::time_t now;
        bool expired;
    };
    const Case cases[] = {
        {utc(2019, 12, 31, 23, 59, 59), true},   // before notBefore
        {utc(2020, 1, 1, 0, 0, 0), false},       // both bounds inclusive
        {utc(2049, 12, 31, 23, 59, 59), false},
        {utc(2050, 1, 1, 0, 0, 0), true},        // after notAfter (500101... > 491231...)
    };
    for (const Case& c : cases) {
        // Set before the report and before reportTimeText, so both read the same instant.
        g_now = c.now;
        SCOPED_TRACE(reportTimeText());
        Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
        SignerRecord* r = result.signers(1);
        fillSigner(r, kAllGood);
        setCertificate(r, fixtureCert());
        Doc doc(report(result));
        // verificationTime must be the text of the test clock, not the wall clock.
        EXPECT_EQ(doc.one("//signer/verificationTime"), reportTimeText());
        // Outside the bounds in either direction, certExpired holds the notAfter text,
        // 491231235959Z, even when the clock is before notBefore. Inside, the element is absent.
        EXPECT_EQ(doc.all("//signer/certExpired"),
                  c.expired ? std::vector<std::string>{"491231235959Z"} : std::vector<std::string>{});
    }
}

TEST_F(ReportTest, AwkwardTextsStayWellFormed) {
    // XML-special characters in every kind of text, invalid UTF-8 and control
    // bytes, and name keys that are not XML names.
    Result result(VANTOR_FILETYPE_P7M, "R&D <\"x\"> 'q'.p7m", "R&D <\"x\"> 'q'");
    SignerRecord* r = result.signers(1);
    fillSigner(r, kAllGood);
    // One DN containing an XML-special CN, an OID key, a key with a space, an invalid two-byte
    // sequence, a control byte and a multi-byte C value. The literal is split after \x01 because
    // "\x018" would otherwise be read as a single hex escape.
    put(r->subject, "CN=A & B <C>,2.5.4.97=VATIT-1,my attr=x,O=bad\xC3\x28utf\x01" "8,C=\xE2\x82\xAC");
    put(r->digestAlgorithm, "]]> & <!-- -->");
    Doc doc(report(result));
    ASSERT_TRUE(doc.doc);
    EXPECT_EQ(doc.one("/Vantor/signedData/@filename"), "R&D <\"x\"> 'q'.p7m");
    EXPECT_EQ(doc.one("/Vantor/signedData/@content"), "R&D <\"x\"> 'q'");
    EXPECT_EQ(doc.one("//signer/subject/CN"), "A & B <C>");
    // Keys that are not XML names become element names: an underscore is prefixed when the name
    // starts with a digit, and the space becomes an underscore.
    EXPECT_EQ(doc.one("//signer/subject/_2.5.4.97"), "VATIT-1");
    EXPECT_EQ(doc.one("//signer/subject/my_attr"), "x");
    // The stray lead byte and the control byte each become U+FFFD, encoded as EF BF BD. The byte
    // after the lead byte, "(", survives as itself.
    EXPECT_EQ(doc.one("//signer/subject/O"), "bad\xEF\xBF\xBD(utf\xEF\xBF\xBD" "8");
    EXPECT_EQ(doc.one("//signer/subject/C"), "\xE2\x82\xAC");
    // Markup-like text in an element must read back unchanged after parsing.
    EXPECT_EQ(doc.one("//signer/digestAlgorithm"), "]]> & <!-- -->");
}

// reportText replaces what XML 1.0 cannot hold with U+FFFD. This covers NUL and C0 controls other
// than tab, CR and LF, and each byte of an ill-formed sequence. Tab, CR, LF and 0x7F are kept. For
// example, the overlong two-byte form gives two replacements, a surrogate three, and a code point
// above U+10FFFF four.
TEST(ReportText, ReplacesWhatXmlCannotHold) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain \t\r\n", "plain \t\r\n"},
        {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},
        {"\x1F\x7F", "\xEF\xBF\xBD\x7F"},
        {"\xC3\xA8", "\xC3\xA8"},                                   // è
        {"\xE8", "\xEF\xBF\xBD"},                                   // Latin-1 è alone
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},   // U+FFFE
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                   // U+1F600
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                   // cut sequence
    };
    for (const auto& c : cases) EXPECT_EQ(reportText(c.first.data(), c.first.size()), c.second);
    // Element names: a leading digit or '-' gets an underscore prefix, spaces and colons become
    // underscores, and the empty key becomes "_". Each non-ASCII byte becomes an underscore, so
    // the two-byte è gives "__".
    EXPECT_EQ(reportElementName("CN"), "CN");
    EXPECT_EQ(reportElementName("1.2.3"), "_1.2.3");
    EXPECT_EQ(reportElementName("QC Compliance:x"), "QC_Compliance_x");
    EXPECT_EQ(reportElementName("-a"), "_-a");
    EXPECT_EQ(reportElementName(""), "_");
    EXPECT_EQ(reportElementName("\xC3\xA8"), "__");
}

TEST_F(ReportTest, FixtureCertificateElements) {
    Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
    SignerRecord* r = result.signers(1);
    fillSigner(r, kAllGood);
    setCertificate(r, fixtureCert());
    Doc doc(report(result));
    // QcSSCD is not in the display-name map: nothing for it.
    EXPECT_EQ(doc.all("//signer/qcStatements/*"), (std::vector<std::string>{"", "20"}));
    EXPECT_EQ(doc.count("//signer/qcStatements/QcCompliance"), 1u);
    EXPECT_EQ(doc.one("//signer/qcStatements/QcRetentionPeriod"), "20");
    EXPECT_EQ(doc.all("//policyInformation/policyID"),
              (std::vector<std::string>{"1.3.6.1.4.1.99999.1.1", "1.3.6.1.4.1.99999.1.2"}));
    EXPECT_EQ(doc.all("//policyQualifier/policyQualifierID"),
              (std::vector<std::string>{"1.3.6.1.5.5.7.2.1", "1.3.6.1.5.5.7.2.2"}));
    EXPECT_EQ(doc.one("//policyQualifier/CPS"), "https://ca.example/cps?a=1&b=2");
    // A qualifier with no display name gets an element named by its OID with an underscore prefix.
    EXPECT_EQ(doc.count("//policyQualifier/_1.3.6.1.5.5.7.2.2"), 1u);
    std::string pem;
    // openssl converts the fixture to PEM. grep drops the BEGIN/END lines and tr joins the base64,
    // so the report's certificate must hold the body on one line between the two marker lines.
    ASSERT_EQ(vt::run("openssl x509 -inform DER -in " + vt::shq(kGoldenDir + "report-cert.der") +
                          " | grep -v -- ----- | tr -d '\\n'", &pem), 0);
    EXPECT_EQ(doc.one("//signer/certificate"),
              "-----BEGIN CERTIFICATE-----\n" + pem + "\n-----END CERTIFICATE-----");
}

// Certificates of the test PKI, made by openssl in a fresh directory.
class ReportPkiTest : public ReportTest {
protected:
    // Builds the test PKI once for the suite; the same certificates are reused by every test in
    // it.
    static void SetUpTestSuite() {
        ReportTest::SetUpTestSuite();
        pki = new vt::TestPki(false);
    }
    // Deletes the PKI after the last test and nulls the pointer so nothing can reach the freed
    // object.
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    // Shared by all tests of the suite, and set only between SetUpTestSuite and TearDownTestSuite.
    static vt::TestPki* pki;
};
vt::TestPki* ReportPkiTest::pki = nullptr;

TEST_F(ReportPkiTest, CertificatesOfTheTestPki) {
    struct Case {
        const char* name;
        std::vector<std::string> qc;        // names of the qcStatements children
        std::vector<std::string> policies;  // policyID texts
    };
    const Case cases[] = {
        {"qualified", {"QcCompliance"}, {"1.3.6.1.4.1.99999.1.1", "0.4.0.194112.1.2"}},
        {"plain", {}, {}},
    };
    g_now = std::time(nullptr);  // these certificates are valid from yesterday on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
        SignerRecord* r = result.signers(1);
        fillSigner(r, kAllGood);
        setCertificate(r, vt::readBytes(pki->certDer(c.name)));
        Doc doc(report(result));
        // qcStatements is written even when the certificate has none, as for "plain".
        // policyInformationList, by contrast, is omitted when there are no policies.
        EXPECT_EQ(doc.count("//signer/qcStatements"), 1u);
        EXPECT_EQ(doc.count("//signer/qcStatements/*"), c.qc.size());
        for (const std::string& n : c.qc) EXPECT_EQ(doc.count("//signer/qcStatements/" + n), 1u) << n;
        EXPECT_EQ(doc.all("//signer/policyInformationList/policyInformation/policyID"), c.policies);
        EXPECT_EQ(doc.count("//signer/policyInformationList"), c.policies.empty() ? 0u : 1u);
        EXPECT_EQ(doc.count("//signer/certExpired"), 0u);
        std::string body;
        // The expected body is the PEM file's lines without the marker lines, joined with no
        // newlines.
        for (const std::string& line : vt::readLines(pki->cert(c.name)))
            if (line.find("-----") == std::string::npos) body += line;
        EXPECT_EQ(doc.one("//signer/certificate"),
                  "-----BEGIN CERTIFICATE-----\n" + body + "\n-----END CERTIFICATE-----");
    }

    // A GeneralizedTime notAfter (2055-12-31 23:59:59) compares as an
    // instant, past the two-digit years of UTCTime.
    Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
    SignerRecord* r = result.signers(1);
    fillSigner(r, kAllGood);
    setCertificate(r, vt::readBytes(pki->certDer("gentime")));
    // The record's notAfter is overridden with the four-digit-year form to match the "gentime"
    // certificate.
    put(r->certNotAfter, "20551231235959Z");
    g_now = utc(2055, 12, 31, 23, 59, 59);
    EXPECT_EQ(Doc(report(result)).count("//certExpired"), 0u);
    // One second past the bound flips the result. Exactly at notAfter it is still valid, as in the
    // UTCTime case.
    g_now += 1;
    EXPECT_EQ(Doc(report(result)).one("//certExpired"), "20551231235959Z");
}

// Through the exported functions: a verification whose flow refuses the file
// still writes the report with the error form, and a report that cannot be
// written does not change the verification's code.
TEST_F(ReportTest, ExportedVerifyWritesTheErrorReport) {
    // Content that is not DER at all, so the flow refuses it before any signer is read.
    std::string input = dir.file("garbage.p7m");
    vt::writeFile(input, "this is not a signed document");
    for (bool writable : {true, false}) {
        SCOPED_TRACE(writable);
        // A file in a directory that does not exist, so the report cannot be written.
        std::string reportFile = writable ? dir.file("out.xml") : dir.file("missing/out.xml");
        VerifyContext* vctx = vantor_verify_init();
        ASSERT_NE(vctx, nullptr);
        ASSERT_EQ(vantor_verify_set_string(vctx, VANTOR_OPT_INPUTFILE, input.c_str()), 0u);
        ASSERT_EQ(vantor_verify_set_string(vctx, VANTOR_OPT_OUTPUTFILE, reportFile.c_str()), 0u);
        VerifyResult result = {};
        // The verification's code is the flow's refusal in both rounds, whether or not the report
        // could be written.
        EXPECT_EQ(vantor_verify_verify(vctx, &result), VANTOR_ERROR_INVALID_FILE);
        EXPECT_EQ(result.resultCode, VANTOR_ERROR_INVALID_FILE);
        vantor_verify_cleanup_result(&result);
        releaseVerifyResult(&result);
        vantor_verify_cleanup(vctx);
        if (!writable) {
            // The failed write must leave no file at the requested path.
            EXPECT_FALSE(vt::fileExists(reportFile));
            continue;
        }
        std::string diagnostics;
        ASSERT_TRUE(wellFormed(reportFile, &diagnostics)) << diagnostics;
        Doc doc(vt::readFile(reportFile));
        EXPECT_EQ(doc.one("/Vantor/signedData/@filename"), input);
        // The type comes from the .p7m name even though the content is refused. The content name
        // is the input path without its extension.
        EXPECT_EQ(doc.one("/Vantor/signedData/@filetype"), "PKCS7 file");
        EXPECT_EQ(doc.one("/Vantor/signedData/@content"), dir.file("garbage"));
        EXPECT_EQ(doc.one("/Vantor/signedData/errorCode"), "0x84000005");
        // The code, then the words of the failure's error line.
        EXPECT_EQ(doc.one("/Vantor/signedData/errorMessage"),
                  "error n: 0x84000005: " + input +
                      ": not a CMS SignedData (a DER SEQUENCE with a long-form length expected at offset 0)");
        EXPECT_EQ(doc.one("/Vantor/signedData/status"), "KO");
        EXPECT_EQ(doc.count("/Vantor/timeStamp"), 0u);
    }
}

// ---- Writing the file ----

TEST_F(ReportTest, ReplacesAnExistingReportKeepingItsMode) {
    vt::writeFile(ctx.reportFile, "old report");
    // A mode other than the default, to show that the replacement keeps the old file's
    // permissions.
    ASSERT_EQ(chmod(ctx.reportFile, 0640), 0);
    Result result(VANTOR_FILETYPE_UNKNOWN, "doc.bin");
    std::string text = report(result);
    EXPECT_NE(text.find("<Vantor "), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(ctx.reportFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only report.xml remains, so no temporary file from the write is left in the directory.
    EXPECT_EQ(vt::listDir(dir.path()), std::vector<std::string>{"report.xml"});
}

TEST_F(ReportTest, FailedWriteLeavesNothingBehind) {
    // The log goes to a separate directory, so the listDir checks on dir are not disturbed by the
    // log file.
    vt::TempDir logDir;
    g_logger.setLogFile(logDir.file("log.txt").c_str());
    g_logger.setLevel(ZEL_LOG_ERROR);
    Result result(VANTOR_FILETYPE_P7M, "doc.p7m", "doc");
    fillSigner(result.signers(1), kAllGood);

    // The directory does not exist.
    setText(ctx.reportFile, dir.file("missing/report.xml").c_str());
    // The error path returns VANTOR_ERROR_FILE_NOT_FOUND and creates nothing in the test
    // directory.
    EXPECT_EQ(ConvertResultIntoXML(&ctx, &result.r), VANTOR_ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(vt::listDir(dir.path()).empty());

    // The report name is a directory: the new file is written, then cannot
    // take the name, and is removed.
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
    setText(ctx.reportFile, dir.file("taken").c_str());
    EXPECT_EQ(ConvertResultIntoXML(&ctx, &result.r), VANTOR_ERROR_FILE_NOT_FOUND);
    // The written file was removed: only the directory remains, and nothing was put inside it.
    EXPECT_EQ(vt::listDir(dir.path()), std::vector<std::string>{"taken"});
    EXPECT_TRUE(vt::listDir(dir.file("taken")).empty());

    // A write cut short (file size limit) keeps the old report whole.
    setText(ctx.reportFile, dir.file("report.xml").c_str());
    vt::writeFile(ctx.reportFile, "old report");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // 64 bytes is far shorter than any report, so the write must fail partway through.
    small.rlim_cur = 64;
    // SIGXFSZ is ignored, so exceeding the limit makes the write return an error instead of the
    // signal ending the test process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    uint32_t code = ConvertResultIntoXML(&ctx, &result.r);
    // Both the limit and the signal handler are restored at once, so later writes, including
    // gtest's output and the log checked below, are not cut short.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, VANTOR_ERROR_FILE_NOT_FOUND);
    // The old report is untouched, so the partial write never replaced it.
    EXPECT_EQ(vt::readFile(ctx.reportFile), "old report");
    std::vector<std::string> left = vt::listDir(dir.path());
    // Sorted so the comparison does not depend on the order in which listDir returns names.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"report.xml", "taken"}));

    std::string log = vt::readFile(logDir.file("log.txt"));
    // The logger is detached from the temporary file before the checks; that directory is removed
    // when logDir goes out of scope.
    g_logger.setLogFile("");
    EXPECT_NE(log.find("<-- ConvertResultIntoXML"), std::string::npos) << log;
    // The first failure, the missing directory, is logged with the report path and the system's
    // error text.
    EXPECT_NE(log.find("report " + dir.file("missing/report.xml") + ": cannot be written (No such file"),
              std::string::npos)
        << log;
}

}  // namespace
