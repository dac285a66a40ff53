// Result codes and inputs as a host sees them through libvantor.so: what
// comes back is what happened, for every input a host can hand over.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

// Edits of an openssl-made envelope (python standard library only):
//   nosigners IN OUT : the same SignedData with an empty SignerInfos SET
//   overrun IN OUT   : the SignerInfo's length one byte longer than its SET,
//                      with a byte appended so that it still fits the file
//   lengths IN DIR   : DIR/N.p7m for the N-th definite length of the
//                      envelope's constructed tree (depth first; the
//                      contents of primitive values are not entered), that
//                      length one more than it was; prints the count, then
//                      the N whose edit still happens to read as whole
//                      values at every level (the bytes behind the longer
//                      value parse by chance)
const char* const kCmsEdit = R"PY(
import sys
def node(d, p):
    n = d[p + 1]; hl = 2
    if n & 0x80:
        k = n & 0x7F; L = int.from_bytes(d[p + 2:p + 2 + k], 'big'); hl = 2 + k
    else:
        L = n
    return hl, L
def kids(d, p):
    hl, L = node(d, p); q = p + hl; out = []
    while q < p + hl + L:
        out.append(q); h, l = node(d, q); q += h + l
    return out
def raw(d, p):
    hl, L = node(d, p); return d[p:p + hl + L]
def tlv(tag, c):
    n = len(c)
    ln = bytes([n]) if n < 0x80 else bytes([0x82]) + n.to_bytes(2, 'big')
    return bytes([tag]) + ln + c
cmd, src, dst = sys.argv[1:4]
d = open(src, 'rb').read()
if cmd == 'lengths':
    spots = []
    def visit(p):
        n = d[p + 1]
        if n & 0x80:
            k = n & 0x7F; L = int.from_bytes(d[p + 2:p + 2 + k], 'big')
            if L + 1 < 256 ** k: spots.append((p + 2, k, L + 1))
        elif n < 0x7F:
            spots.append((p + 1, 1, n + 1))
        if d[p] & 0x20:
            for q in kids(d, p): visit(q)
    visit(0)
    def whole(e, p, end):
        while p < end:
            if end - p < 2: return False
            n = e[p + 1]; hl = 2
            if n == 0x80: return False
            if n & 0x80:
                k = n & 0x7F; hl = 2 + k
                if k > 4 or end - p < hl: return False
                L = int.from_bytes(e[p + 2:p + hl], 'big')
            else:
                L = n
            if L > end - p - hl: return False
            if e[p] & 0x20 and not whole(e, p + hl, p + hl + L): return False
            p += hl + L
        return True
    chance = []
    for i, (at, k, L) in enumerate(spots):
        e = bytearray(d); e[at:at + k] = L.to_bytes(k, 'big')
        open('%s/%d.p7m' % (dst, i), 'wb').write(bytes(e))
        n = e[1] & 0x7F if e[1] & 0x80 else 0
        top = 2 + n + (int.from_bytes(e[2:2 + n], 'big') if n else e[1])
        if top <= len(e) and whole(e, 0, top): chance.append(i)
    print(len(spots), *chance); sys.exit(0)
ci = kids(d, 0); sd = kids(d, ci[1])[0]; parts = kids(d, sd)
if cmd == 'nosigners':
    body = b''.join(raw(d, k) for k in parts[:-1]) + b'\x31\x00'
    out = tlv(0x30, raw(d, ci[0]) + tlv(0xA0, tlv(0x30, body)))
else:
    si = kids(d, parts[-1])[0]; hl, L = node(d, si)
    assert hl == 4
    out = bytearray(d); out[si + 2:si + 4] = (L + 1).to_bytes(2, 'big'); out = bytes(out) + b'\x00'
open(dst, 'wb').write(out)
)PY";

// One verification through the loaded library; the record is released at
// the end of the scope.
struct SoVerification {
    VerifyResult result{};
    uint32_t code = 0;
    uint32_t setCode = 0;  // result of setting the input file
    std::string report;

    explicit SoVerification(const std::string& input, const std::string& reportFile = "",
                            int type = VANTOR_FILETYPE_AUTO) {
        VerifyContext* ctx = api().verify_init();
        setCode = api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        if (!reportFile.empty()) {
            std::remove(reportFile.c_str());
            api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, reportFile.c_str());
        }
        code = api().verify_verify(ctx, &result);
        api().verify_cleanup(ctx);
        if (!reportFile.empty() && vt::fileExists(reportFile)) report = vt::readFile(reportFile);
    }
    ~SoVerification() { api().verify_cleanup_result(&result); }
    SoVerification(const SoVerification&) = delete;
    SoVerification& operator=(const SoVerification&) = delete;
};

// One test PKI and openssl-made files per suite; the library loaded as a
// host loads it, logging into the suite's directory.
class HonestResults : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        std::string q = vt::shq(pki->cert("qualified")), qk = vt::shq(pki->key("qualified"));
        std::string script = "set -e; cd " + vt::shq(dir->path()) +
                             "\n"
                             "printf 'hello signed world\\n' > content.txt\n"
                             "openssl cms -sign -binary -md sha256 -nodetach -signer " +
                             q + " -inkey " + qk + " -in content.txt -outform DER -out attached.p7m\n"
                             "openssl cms -sign -binary -md sha384 -nodetach -signer " +
                             q + " -inkey " + qk + " -in content.txt -outform DER -out sha384.p7m\n"
                             // A certificates-only SignedData: no SignerInfo, no content.
                             "openssl crl2pkcs7 -nocrl -certfile " + q + " -outform DER -out certsonly.p7m\n"
                             "python3 cmsedit.py nosigners attached.p7m nosigners.p7m\n"
                             "python3 cmsedit.py overrun attached.p7m overrun.p7m\n"
                             "mkdir lengths; python3 cmsedit.py lengths attached.p7m lengths > lengths/count\n"
                             "printf 'not a time stamp' > garbage.tsr; cp garbage.tsr garbage.tst\n"
                             "printf '\\060\\003\\002\\001' > truncated.tsd\n"
                             // A signature value changed in its last byte.
                             "python3 -c \"import sys; d = bytearray(open('attached.p7m', 'rb').read()); "
                             "d[-1] ^= 1; open('badsig.p7m', 'wb').write(d)\"\n";
        vt::writeFile(dir->file("cmsedit.py"), kCmsEdit);
        std::string out;
        if (vt::run("bash -c " + vt::shq(script) + " 2>&1", &out) != 0) throw std::runtime_error(out);
    }
    static void TearDownTestSuite() {
        api().cleanup();
        delete dir;
        dir = nullptr;
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        log = dir->file("vantor.log");
        std::remove(log.c_str());
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
    }
    void TearDown() override { api().set_string(VANTOR_OPT_LOGFILE, ""); }

    static std::string file(const std::string& name) { return dir->file(name); }
    std::string logText() const { return vt::fileExists(log) ? vt::readFile(log) : std::string(); }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* dir = nullptr;
    std::string log;
};

// A path longer than its field used to be cut to one that names another,
// existing file, which was then verified in its place and reported valid.
TEST_F(HonestResults, OversizedPathIsRefusedNotCut) {
    // A valid envelope whose path is exactly as long as the field holds.
    std::string base = file("");
    std::string existing = base + std::string(259 - base.size() - 4, 'x') + ".p7m";
    ASSERT_EQ(existing.size(), 259u);
    ASSERT_EQ(vt::run("cp " + vt::shq(file("attached.p7m")) + " " + vt::shq(existing)), 0);
    {
        SoVerification fits(existing);
        EXPECT_EQ(fits.setCode, 0u);
        EXPECT_EQ(fits.code, 0u);
    }
    struct Case {
        std::string input;
        const char* why;
    } cases[] = {
        {existing + "_missing.p7m", "cut, it names the existing file"},
        {existing.substr(0, 255) + "/" + std::string(300, 'y') + ".p7m", "far beyond the field"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        SoVerification v(c.input, file("report.xml"));
        EXPECT_EQ(v.setCode, VANTOR_ERROR_GENERIC);
        // The field stays empty: there is no input to verify.
        EXPECT_EQ(v.code, VANTOR_ERROR_INVALID_FILE);
        EXPECT_EQ(v.result.signerList, nullptr);
        EXPECT_NE(logText().find("VANTOR_OPT_INPUTFILE: value of " + std::to_string(c.input.size()) +
                                 " characters refused, the field holds 259"),
                  std::string::npos);
    }
}

// X.690 §8.1.1: every value inside a constructed one ends inside it. Each
// definite length of an openssl envelope made one longer, at any depth
// (certificates, attributes, the signature value), makes the file a
// malformed envelope: refused whole, never verified from what still parses.
TEST_F(HonestResults, EveryLengthRunningPastItsParentIsAParseError) {
    std::istringstream listed(vt::readFile(file("lengths/count")));
    int count = 0;
    listed >> count;
    std::set<int> byChance;
    for (int i; listed >> i;) byChance.insert(i);
    ASSERT_GT(count, 100);
    EXPECT_LT(byChance.size() * 10, static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        SoVerification v(file("lengths/" + std::to_string(i) + ".p7m"));
        EXPECT_EQ(v.result.resultCode, v.code);
        if (!byChance.count(i)) {
            EXPECT_EQ(v.code, VANTOR_ERROR_INVALID_FILE);
            EXPECT_EQ(v.result.signerList, nullptr);
            continue;
        }
        // Well-formed by chance (a certificate's BOOLEAN taking the next
        // tag, say), but no longer what was signed: no signer is valid.
        const uint32_t valid = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CA_FOUND |
                               VANTOR_STATUS_CERT_SIGNATURE_OK;
        if (v.code != 0 || !v.result.signerList) continue;
        for (int32_t r = 0; r < v.result.signerList->count; ++r)
            EXPECT_NE(v.result.signerList->records[r].status & valid, valid);
    }
}

// Every outcome of a verification comes back twice, as the code returned
// and as resultCode, and a named report is written for it; a failure is
// "KO" in the report, never a partial result that reads as success.
TEST_F(HonestResults, EveryFailureIsReturnedRecordedAndReported) {
    vt::writeFile(file("empty.p7m"), "");
    struct Case {
        const char* input;
        const char* plain;  // detached-content file
        uint32_t code;
        const char* why;
    } cases[] = {
        {"certsonly.p7m", "", VANTOR_ERROR_INVALID_FILE, "no SignerInfo and no content"},
        {"certsonly.p7m", "content.txt", VANTOR_ERROR_INVALID_FILE, "no SignerInfo, content given"},
        {"nosigners.p7m", "", VANTOR_ERROR_INVALID_FILE, "no SignerInfo, content attached"},
        {"overrun.p7m", "", VANTOR_ERROR_INVALID_FILE, "a SignerInfo running past its SET"},
        {"empty.p7m", "", VANTOR_ERROR_INVALID_FILE, "empty file"},
        {"missing.p7m", "", VANTOR_ERROR_FILE_NOT_FOUND, "no such file"},
        {"garbage.tsr", "", VANTOR_ERROR_GENERIC, "a response that does not parse"},
        {"garbage.tst", "", VANTOR_ERROR_GENERIC, "a token that does not parse"},
        {"truncated.tsd", "", VANTOR_ERROR_GENERIC, "a TimeStampedData that does not parse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + ": " + c.why);
        VerifyContext* ctx = api().verify_init();
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file(c.input).c_str());
        if (*c.plain) api().verify_set_string(ctx, VANTOR_OPT_PLAINTEXT, file(c.plain).c_str());
        std::string report = file("report.xml");
        std::remove(report.c_str());
        api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
        VerifyResult result;
        std::memset(&result, 0, sizeof result);
        uint32_t code = api().verify_verify(ctx, &result);
        api().verify_cleanup(ctx);
        EXPECT_EQ(code, c.code) << std::hex << code;
        EXPECT_EQ(result.resultCode, code);
        EXPECT_EQ(result.signerList, nullptr);
        ASSERT_TRUE(vt::fileExists(report));
        std::string xml = vt::readFile(report);
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%X", c.code);
        EXPECT_NE(xml.find(std::string("<errorCode>") + hex + "</errorCode>"), std::string::npos) << xml;
        EXPECT_NE(xml.find("<status>KO</status>"), std::string::npos) << xml;
        EXPECT_EQ(xml.find("<status>OK</status>"), std::string::npos) << xml;
        api().verify_cleanup_result(&result);
    }
}

// A report that cannot be written is a failure of the call, and the
// records stay filled for the host to read.
TEST_F(HonestResults, UnwritableReportFailsTheCallAndKeepsTheRecords) {
    const std::string targets[] = {file("missing/dir/report.xml"), file("attached.p7m") + "/report.xml"};
    for (const std::string& report : targets) {
        SCOPED_TRACE(report);
        SoVerification v(file("attached.p7m"), report);
        EXPECT_EQ(v.code, VANTOR_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(v.result.resultCode, VANTOR_ERROR_FILE_NOT_FOUND);
        ASSERT_NE(v.result.signerList, nullptr);
        ASSERT_EQ(v.result.signerList->count, 1);
        EXPECT_NE(v.result.signerList->records[0].status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
        EXPECT_TRUE(v.report.empty());
    }
    SoVerification written(file("attached.p7m"), file("report.xml"));
    EXPECT_EQ(written.code, 0u);
    EXPECT_NE(written.report.find("<status>OK</status>"), std::string::npos);
}

// Only regular files are read: a FIFO (which would block), a device (which
// never ends), a directory and a file beyond what a byte array holds are
// refused at once, before a byte is read, by verification, extraction and
// signing alike.
TEST_F(HonestResults, OnlyRegularFilesAreRead) {
    const std::string fifo = file("pipe.p7m");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = file("big.p7m");  // sparse: 4 GiB, one byte past the limit
    ASSERT_EQ(vt::run("truncate -s 4294967296 " + vt::shq(big)), 0);
    struct Case {
        std::string input;
        const char* why;
        const char* logged;
    } cases[] = {
        {fifo, "FIFO without a writer", "Not a regular file"},
        {"/dev/zero", "device", "Not a regular file"},
        {dir->path(), "directory", "Not a regular file"},
        {big, "larger than a byte array", "larger than a byte array holds"},
    };
    alarm(120);  // a read that blocks ends the test instead of hanging it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::remove(log.c_str());
        auto start = std::chrono::steady_clock::now();
        {
            SoVerification v(c.input, file("report.xml"), VANTOR_FILETYPE_P7M);
            EXPECT_EQ(v.code, VANTOR_ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(v.result.resultCode, VANTOR_ERROR_FILE_NOT_FOUND);
            EXPECT_EQ(v.result.signerList, nullptr);
            EXPECT_NE(v.report.find("<status>KO</status>"), std::string::npos);
        }
        // Extraction and signing share the reader.
        ReadContext* rd = api().read_init();
        api().read_set_string(rd, VANTOR_OPT_INPUTFILE, c.input.c_str());
        api().read_set_int(rd, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_P7M);
        api().read_set_string(rd, VANTOR_OPT_OUTPUTFILE, file("extracted.txt").c_str());
        EXPECT_EQ(api().read_read(rd), VANTOR_ERROR_FILE_NOT_FOUND);
        api().read_cleanup(rd);
        EXPECT_FALSE(vt::fileExists(file("extracted.txt")));
        SignContext* sg = api().sign_init();
        api().sign_set_string(sg, VANTOR_OPT_INPUTFILE, c.input.c_str());
        api().sign_set_string(sg, VANTOR_OPT_OUTPUTFILE, file("signed.p7m").c_str());
        api().sign_set_string(sg, VANTOR_OPT_PKCS11, "/nonexistent/module.so");
        EXPECT_EQ(api().sign_sign(sg), VANTOR_ERROR_FILE_NOT_FOUND);
        api().sign_cleanup(sg);
        EXPECT_FALSE(vt::fileExists(file("signed.p7m")));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_NE(logText().find(c.logged), std::string::npos);
    }
    alarm(0);
    std::remove(fifo.c_str());
    std::remove(big.c_str());
}

// The reason given for a signature that does not verify is that it does
// not verify, whatever else its status word lacks (a digest other than
// SHA-256 leaves the SHA-256 bit clear as well), with the digest named when
// it is one the library does not compute.
TEST_F(HonestResults, InvalidSignatureIsReportedAsSuch) {
    const std::pair<const char*, const char*> inputs[] = {
        {"badsig.p7m", "Signature not valid"},
        {"sha384.p7m", "Signature not valid: digest algorithm SHA-384 (2.16.840.1.101.3.4.2.2) is not supported"}};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.first);
        SoVerification v(file(input.first), file("report.xml"));
        ASSERT_EQ(v.code, 0u);
        ASSERT_NE(v.result.signerList, nullptr);
        ASSERT_EQ(v.result.signerList->count, 1);
        EXPECT_EQ(v.result.signerList->records[0].status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
        EXPECT_NE(v.report.find(std::string("<errorMessage>") + input.second), std::string::npos)
            << v.report;
        EXPECT_EQ(v.report.find("SHA256 algorithm"), std::string::npos);
    }
    // openssl agrees on the changed signature value, and accepts the original.
    std::string verify = "openssl cms -verify -binary -inform DER -CAfile " + vt::shq(pki->chainPem()) + " -out /dev/null -in ";
    EXPECT_NE(vt::run(verify + vt::shq(file("badsig.p7m")) + " >/dev/null 2>&1"), 0);
    EXPECT_EQ(vt::run(verify + vt::shq(file("attached.p7m")) + " >/dev/null 2>&1"), 0);
}

}  // namespace
