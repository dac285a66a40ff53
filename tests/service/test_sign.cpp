// vantor_sign_sign over SoftHSM2 tokens: every envelope written is checked by
// `openssl cms -verify`, every time-stamp token by `openssl ts -verify`; the
// refusals write no output. Each TEST runs in its own process (ctest), so
// each loads the module with its own token configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/SHA256.h"
#include "pki/CSignedDocument.h"
#include "service/contexts.h"
#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

const char* const kToken = "vantor-sign";
const char* const kPin = "pin-4711-Sg";

const char* const kSha1 = "1.3.14.3.2.26";
const char* const kSha256 = "2.16.840.1.101.3.4.2.1";
const char* const kSha1Rsa = "1.2.840.113549.1.1.5";
const char* const kSha256Rsa = "1.2.840.113549.1.1.11";

std::string oidText(const CASN1Object& oid) {
    ZelByteArray text;
    CASN1ObjectIdentifier(oid).toString(text);
    return reinterpret_cast<const char*>(text.getData());
}

std::string bytes(const CASN1Object& value) {
    ZelByteArray der;
    value.toByteArray(der);
    return std::string(reinterpret_cast<const char*>(der.getData()), der.getLength());
}

std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

std::unique_ptr<CSignedDocument> parse(const std::string& file) {
    std::string data = vt::readFile(file);
    return std::make_unique<CSignedDocument>(reinterpret_cast<const u8*>(data.data()), static_cast<int>(data.size()));
}

// The settings of one signing call.
struct Job {
    std::string input;
    std::string output;  // "" leaves the option unset
    int type = VANTOR_FILETYPE_AUTO;
    bool cades = false;
    bool detached = false;
    bool verifyCertificate = false;
    std::string module = vt::softHsmModule();
    std::string pin = kPin;
    std::string alias;
    std::string tsa;
    int slot = -1;
};

class SignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    // A token holding the qualified certificate and its key (label
    // "signer", id 01).
    void SetUp() override {
        hsm = std::make_unique<vt::SoftHsm>();
        hsm->init(kToken, kPin);
        hsm->key(kToken, kPin, pki->key("qualified"), "signer", "01");
        hsm->cert(kToken, kPin, pki->certDer("qualified"), "signer", "01");
    }

    static void configure(SignContext* ctx, const Job& job) {
        auto str = [&](int opt, const std::string& v) {
            if (!v.empty()) {
                ASSERT_EQ(0u, vantor_sign_set_string(ctx, opt, v.c_str()));
            }
        };
        str(VANTOR_OPT_INPUTFILE, job.input);
        str(VANTOR_OPT_OUTPUTFILE, job.output);
        str(VANTOR_OPT_PKCS11, job.module);
        str(VANTOR_OPT_PIN, job.pin);
        str(VANTOR_OPT_ALIAS, job.alias);
        str(VANTOR_OPT_TSA_URL, job.tsa);
        ASSERT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, job.type));
        ASSERT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_CADES, job.cades));
        ASSERT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_DETACHED, job.detached));
        ASSERT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_VERIFY_USER_CERTIFICATE, job.verifyCertificate));
        ASSERT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_SLOT, job.slot));
    }

    static uint32_t sign(const Job& job) {
        SignContext* ctx = vantor_sign_init();
        configure(ctx, job);
        uint32_t rv = vantor_sign_sign(ctx);
        EXPECT_EQ(0u, vantor_sign_cleanup(ctx));
        return rv;
    }

    std::string file(const std::string& name, const std::string& data) {
        std::string path = dir.file(name);
        vt::writeFile(path, data);
        return path;
    }

    // `openssl cms -verify` of an envelope (with the content file for a
    // detached one); 0 when accepted.
    static int opensslVerify(const std::string& p7m, const std::string& content, std::string* log) {
        std::string cmd = "openssl cms -verify -binary -inform DER -in " + vt::shq(p7m) + " -CAfile " +
                          vt::shq(pki->chainPem()) + " -purpose any -out /dev/null";
        if (!content.empty()) cmd += " -content " + vt::shq(content);
        return vt::run(cmd + " 2>&1", log);
    }

    // No file at path, and no temporary file beside it.
    void expectNothingWritten(const std::string& path) {
        EXPECT_FALSE(vt::fileExists(path)) << path;
        std::string listing;
        vt::run("ls -A " + vt::shq(dir.path()) + " | grep -c '^\\.vantor-' || true", &listing);
        EXPECT_EQ("0\n", listing);
    }

    static vt::TestPki* pki;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
};
vt::TestPki* SignTest::pki = nullptr;

// Attached, detached, PKCS#7 (SHA-1) and CAdES (SHA-256): openssl accepts
// each envelope; the SignerInfo names the digest actually used; the content
// is embedded exactly when the signature is not detached, also when it is
// empty (an eContent of no octets, which openssl extracts as an empty file). A detached input is
// digested as it is read, 1 MiB at a time: the large inputs span several
// reads and end part-way into one, and their bytes repeat with a period
// (251) that no read size divides, so a piece lost, repeated or reordered
// changes the digest.
TEST_F(SignTest, EnvelopesOpensslAccepts) {
    const std::string text = "The quick brown fox\x00\x01\xff jumps over the lazy dog.\n";
    std::string large(3 * 1024 * 1024 + 1000, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i % 251);
    struct Case {
        const char* name;
        std::string content;
        bool cades;
        bool detached;
        const char* digest;
        const char* signatureAlgorithm;
    };
    const Case cases[] = {
        {"attached SHA-1 mode", text, false, false, kSha1, kSha1Rsa},
        {"detached SHA-1 mode", text, false, true, kSha1, kSha1Rsa},
        {"attached CAdES", text, true, false, kSha256, kSha256Rsa},
        {"detached CAdES", text, true, true, kSha256, kSha256Rsa},
        {"empty input, attached", "", true, false, kSha256, kSha256Rsa},
        {"empty input, detached", "", true, true, kSha256, kSha256Rsa},
        {"detached SHA-1 mode, several reads", large, false, true, kSha1, kSha1Rsa},
        {"detached CAdES, several reads", large, true, true, kSha256, kSha256Rsa},
        {"binary 300 kB", std::string(300000, '\xA5'), false, false, kSha1, kSha1Rsa},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Job job;
        job.input = file("in" + std::to_string(n) + ".bin", c.content);
        job.output = dir.file("out" + std::to_string(n++) + ".p7m");
        job.cades = c.cades;
        job.detached = c.detached;
        ASSERT_EQ(0u, sign(job));

        auto doc = parse(job.output);
        const bool embedded = !c.detached;
        EXPECT_EQ(!embedded, doc->isDetached());
        if (embedded) {
            ZelByteArray content;
            doc->getContent(content);
            EXPECT_EQ(c.content, std::string(reinterpret_cast<const char*>(content.getData()), content.getLength()));
        }
        ASSERT_EQ(1u, doc->getSignerInfos().getCount());
        CSignerInfo si = doc->getSignerInfo(0);
        EXPECT_EQ(c.digest, oidText(si.getDigestAlgorithm().getAlgorithm()));
        EXPECT_EQ(c.signatureAlgorithm, oidText(CAlgorithmIdentifier(si.elementAt(4)).getAlgorithm()));
        CASN1SetOf algorithms = doc->getDigestAlgorithms();
        ASSERT_EQ(1u, algorithms.getCount());
        EXPECT_EQ(c.digest, oidText(CAlgorithmIdentifier(algorithms.elementAt(0)).getAlgorithm()));
        EXPECT_EQ(bytes(CCertificate(doc->getCertificates().elementAt(0))), vt::readFile(pki->certDer("qualified")));

        std::string log;
        EXPECT_EQ(0, opensslVerify(job.output, embedded ? "" : job.input, &log)) << log;
        // A changed content is refused (the digest covers the content).
        if (!embedded) {
            std::string changed = file("changed.bin", c.content + "x");
            EXPECT_NE(0, opensslVerify(job.output, changed, &log));
        }
    }
}

// Without an output name the envelope goes to "<input>.p7m" (a .p7m input
// is signed in parallel into "<input>.p7m.p7m"); the context keeps its empty
// output setting, so a second input on the same context gets its own name.
TEST_F(SignTest, DerivedOutputNames) {
    std::string report = file("report.txt", "report");
    std::string stamp = file("a.tsd", "not a time stamp");
    SignContext* ctx = vantor_sign_init();
    Job job;
    job.input = report;
    configure(ctx, job);
    ASSERT_EQ(0u, vantor_sign_sign(ctx));
    EXPECT_EQ('\0', ctx->outputFile[0]);
    ASSERT_EQ(0u, vantor_sign_set_string(ctx, VANTOR_OPT_INPUTFILE, stamp.c_str()));
    // Signing twice on one context: the first signer and generator are
    // released (the sanitizer run checks for leaks).
    ASSERT_EQ(0u, vantor_sign_sign(ctx));
    ASSERT_EQ(0u, vantor_sign_set_string(ctx, VANTOR_OPT_INPUTFILE, (report + ".p7m").c_str()));
    ASSERT_EQ(0u, vantor_sign_sign(ctx));
    EXPECT_EQ(0u, vantor_sign_cleanup(ctx));

    std::string log;
    EXPECT_EQ(0, opensslVerify(report + ".p7m", "", &log)) << log;
    EXPECT_EQ(0, opensslVerify(stamp + ".p7m", "", &log)) << log;
    EXPECT_EQ(0, opensslVerify(report + ".p7m.p7m", "", &log)) << log;
    EXPECT_EQ(2u, parse(report + ".p7m.p7m")->getSignerInfos().getCount());

    // A derived name that does not fit 260 bytes is refused; nothing written.
    std::string deep = dir.path() + "/" + std::string(200, 'd');
    ASSERT_EQ(0, vt::run("mkdir -p " + vt::shq(deep)));
    std::string longInput = deep + "/" + std::string(259 - deep.size() - 1 - 3, 'f');
    ASSERT_LE(longInput.size(), 259u);
    ASSERT_GT(longInput.size() + 4, 259u);
    vt::writeFile(longInput, "x");
    job.input = longInput;
    EXPECT_EQ(VANTOR_ERROR_FILE_NOT_FOUND, sign(job));
    std::string listing;
    vt::run("ls -A " + vt::shq(deep), &listing);
    EXPECT_EQ(std::string(longInput.substr(deep.size() + 1)) + "\n", listing);
}

// Parallel signatures: signed once, then twice more; the old SignerInfos
// stay first and unchanged, the certificate is added again, a digest
// algorithm already listed is not listed twice, and openssl verifies every
// signer.
TEST_F(SignTest, ParallelSignatures) {
    std::string content = "contract text\n";
    Job job;
    job.input = file("contract.txt", content);
    job.output = dir.file("one.p7m");
    job.cades = true;
    ASSERT_EQ(0u, sign(job));

    job.input = job.output;
    job.output = dir.file("two.p7m");
    ASSERT_EQ(0u, sign(job));
    job.input = job.output;
    job.output = dir.file("three.p7m");
    job.cades = false;  // the SHA-1 mode adds SHA-1 to the digest algorithms
    job.type = VANTOR_FILETYPE_P7M;
    ASSERT_EQ(0u, sign(job));

    auto one = parse(dir.file("one.p7m"));
    auto two = parse(dir.file("two.p7m"));
    auto three = parse(dir.file("three.p7m"));
    ASSERT_EQ(2u, two->getSignerInfos().getCount());
    ASSERT_EQ(3u, three->getSignerInfos().getCount());
    EXPECT_EQ(bytes(one->getSignerInfo(0)), bytes(three->getSignerInfo(0)));
    EXPECT_EQ(bytes(two->getSignerInfo(1)), bytes(three->getSignerInfo(1)));
    EXPECT_EQ(3u, three->getCertificates().getCount());
    EXPECT_EQ(1u, two->getDigestAlgorithms().getCount());
    CASN1SetOf algorithms = three->getDigestAlgorithms();
    ASSERT_EQ(2u, algorithms.getCount());
    EXPECT_EQ(kSha256, oidText(CAlgorithmIdentifier(algorithms.elementAt(0)).getAlgorithm()));
    EXPECT_EQ(kSha1, oidText(CAlgorithmIdentifier(algorithms.elementAt(1)).getAlgorithm()));
    ZelByteArray embedded;
    three->getContent(embedded);
    EXPECT_EQ(content, std::string(reinterpret_cast<const char*>(embedded.getData()), embedded.getLength()));

    std::string log;
    EXPECT_EQ(0, opensslVerify(dir.file("three.p7m"), "", &log)) << log;

    // Detached parallel signature over the envelope's content.
    job.input = dir.file("two.p7m");
    job.output = dir.file("two-detached.p7m");
    job.detached = true;
    ASSERT_EQ(0u, sign(job));
    EXPECT_TRUE(parse(job.output)->isDetached());
    EXPECT_EQ(0, opensslVerify(job.output, dir.file("contract.txt"), &log)) << log;
}

// An envelope made by openssl (another signer, another certificate, base64
// text) gains our signer beside its own.
TEST_F(SignTest, ParallelOnForeignEnvelope) {
    std::string content = file("doc.txt", "signed by openssl first\n");
    std::string theirs = dir.file("theirs.p7m");
    ASSERT_EQ(0, vt::run("openssl cms -sign -binary -nodetach -md sha256 -outform PEM -in " + vt::shq(content) +
                         " -signer " + vt::shq(pki->cert("plain")) + " -inkey " + vt::shq(pki->key("plain")) +
                         " -out " + vt::shq(theirs) + " 2>&1"));
    Job job;
    job.input = theirs;
    job.output = dir.file("ours.p7m");
    job.cades = true;
    ASSERT_EQ(0u, sign(job));
    auto doc = parse(job.output);
    EXPECT_EQ(2u, doc->getSignerInfos().getCount());
    EXPECT_EQ(1u, doc->getDigestAlgorithms().getCount());
    std::string log;
    EXPECT_EQ(0, opensslVerify(job.output, "", &log)) << log;
}

// A time stamp over the signature value: openssl verifies the envelope and
// the token (whose imprint is the SHA-256 of the signature value).
TEST_F(SignTest, TimeStamped) {
    auto tsa = pki->startTsa("");
    for (bool cades : {true, false}) {
        SCOPED_TRACE(cades ? "CAdES" : "SHA-1 mode");
        Job job;
        job.input = file("stamped.txt", "time-stamped text\n");
        job.output = dir.file(cades ? "stamped-cades.p7m" : "stamped-sha1.p7m");
        job.cades = cades;
        job.tsa = tsa->url();
        ASSERT_EQ(0u, sign(job));
        std::string log;
        EXPECT_EQ(0, opensslVerify(job.output, "", &log)) << log;

        CSignerInfo si = parse(job.output)->getSignerInfo(0);
        ASSERT_TRUE(si.hasTimeStampToken());
        std::string token = dir.file("token.der");
        vt::writeFile(token, bytes(si.getTimeStampToken()));
        CASN1Object value = si.getEncryptedDigest();
        u8 imprint[32];
        sha256(value.value.getData(), value.value.getLength(), imprint);
        std::string cmd = "openssl ts -verify -digest " + hex(std::string(reinterpret_cast<char*>(imprint), 32)) +
                          " -sha256 -token_in -in " + vt::shq(token) + " -CAfile " + vt::shq(pki->chainPem()) +
                          " -untrusted " + vt::shq(pki->tsaCert()) + " 2>&1";
        EXPECT_EQ(0, vt::run(cmd, &log)) << log;
    }
}

// No token for this signature: 0x8400001E, and an earlier output file is
// left as it was (no temporary file either).
TEST_F(SignTest, TimeStampFailures) {
    for (const char* mode : {"reject", "empty", "wrongimprint", "garbage", "unreachable"}) {
        SCOPED_TRACE(mode);
        std::unique_ptr<vt::Peer> tsa;
        Job job;
        if (std::string(mode) == "unreachable") {
            job.tsa = "http://127.0.0.1:1/";
        } else {
            tsa = pki->startTsa(mode);
            job.tsa = tsa->url();
        }
        job.input = file("in.txt", "content");
        job.output = file("kept.p7m", "earlier output");
        job.cades = true;
        EXPECT_EQ(VANTOR_ERROR_TSA, sign(job));
        EXPECT_EQ("earlier output", vt::readFile(job.output));
        std::string listing;
        vt::run("ls -A " + vt::shq(dir.path()), &listing);
        EXPECT_EQ("in.txt\nkept.p7m\n", listing);
    }
}

// Refusals, each with its code and no output file.
TEST_F(SignTest, Refusals) {
    // A second token with a key but no certificate.
    hsm->init("bare", kPin);
    hsm->key("bare", kPin, pki->key("plain"), "bare key", "09");
    int bareSlot = -1, signerSlot = -1;
    {
        vt::RawModule raw;
        ASSERT_EQ(CKR_OK, raw.initialize());
        std::vector<std::string> labels = raw.tokenLabels();
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == "bare") bareSlot = static_cast<int>(i);
            else if (labels[i] == kToken) signerSlot = static_cast<int>(i);
    }
    ASSERT_GE(bareSlot, 0);
    ASSERT_GE(signerSlot, 0);

    std::string text = file("in.txt", "content");
    std::string detached = dir.file("detached.p7m");
    {
        Job job;
        job.input = text;
        job.output = detached;
        job.detached = true;
        job.slot = signerSlot;
        ASSERT_EQ(0u, sign(job));
    }
    std::string garbage = file("garbage.p7m", std::string(200, 'G'));
    std::string pdf = file("doc.pdf", "%PDF-1.4\n");
    std::string xml = file("doc.xml", "<a>unclosed");

    struct Case {
        const char* name;
        Job job;
        uint32_t expected;
    };
    auto job = [&](auto change) {
        Job j;
        j.input = text;
        j.output = dir.file("out.p7m");
        j.slot = signerSlot;
        change(j);
        return j;
    };
    const Case cases[] = {
        {"wrong PIN", job([](Job& j) { j.pin = "wrong-pin"; }), static_cast<uint32_t>(CKR_PIN_INCORRECT)},
        {"no PIN: the key cannot be used", job([](Job& j) { j.pin = ""; }), VANTOR_ERROR_CERT_NOT_FOUND},
        {"alias not on the token", job([](Job& j) { j.alias = "nobody"; }), VANTOR_ERROR_CERT_NOT_FOUND},
        {"token without certificate", job([&](Job& j) { j.slot = bareSlot; }), VANTOR_ERROR_CERT_NOT_FOUND},
        {"no signer configured", job([](Job& j) { j.module = ""; }), VANTOR_ERROR_INVALID_SIGOPT},
        {"module cannot be loaded", job([](Job& j) { j.module = "/nonexistent/libp11.so"; }),
         VANTOR_ERROR_FILE_NOT_FOUND},
        {"no input file", job([](Job& j) { j.input = ""; }), VANTOR_ERROR_INVALID_FILE},
        {"missing input file", job([&](Job& j) { j.input = dir.file("missing.txt"); }), VANTOR_ERROR_FILE_NOT_FOUND},
        // Input that cannot be opened or read is refused before the signer
        // is set up (no signer here would give VANTOR_ERROR_INVALID_SIGOPT).
        {"missing input, detached, before the signer",
         job([&](Job& j) { j.input = dir.file("missing.txt"); j.detached = true; j.module = ""; }),
         VANTOR_ERROR_FILE_NOT_FOUND},
        {"unreadable input (a directory), detached, before the signer",
         job([&](Job& j) { j.input = dir.path(); j.detached = true; j.module = ""; }), VANTOR_ERROR_FILE_NOT_FOUND},
        {"unreadable input (a directory), attached, before the signer",
         job([&](Job& j) { j.input = dir.path(); j.module = ""; }), VANTOR_ERROR_FILE_NOT_FOUND},
        {"PDF by extension", job([&](Job& j) { j.input = pdf; }), VANTOR_ERROR_INVALID_FILE},
        {"XML by type, not well-formed", job([&](Job& j) { j.input = xml; j.type = VANTOR_FILETYPE_XML; }),
         VANTOR_ERROR_INVALID_FILE},
        {"parallel on no envelope", job([&](Job& j) { j.input = garbage; }), VANTOR_ERROR_INVALID_FILE},
        {"parallel on a detached envelope", job([&](Job& j) { j.input = detached; }), VANTOR_ERROR_DETACHED_PKCS7},
        {"certificate check without CA store", job([](Job& j) { j.verifyCertificate = true; }),
         VANTOR_ERROR_ISSUER_NOT_FOUND},
        {"output directory missing", job([&](Job& j) { j.output = dir.file("nodir/out.p7m"); }),
         VANTOR_ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, sign(c.job));
        expectNothingWritten(dir.file("out.p7m"));
    }
}

// The automatic choice skips a certificate without a key and prefers the
// qualified certificate; an alias picks its labelled certificate, which
// the certificate check then refuses when it has expired.
TEST_F(SignTest, CertificateChoice) {
    hsm->cert(kToken, kPin, pki->certDer("plain"), "orphan", "05");
    hsm->key(kToken, kPin, pki->key("expired"), "old", "02");
    hsm->cert(kToken, kPin, pki->certDer("expired"), "old", "02");
    Job job;
    job.input = file("in.txt", "choose");
    job.output = dir.file("auto.p7m");
    ASSERT_EQ(0u, sign(job));
    EXPECT_EQ(bytes(parse(job.output)->getSignerCertificate(0)), vt::readFile(pki->certDer("qualified")));

    job.output = dir.file("alias.p7m");
    job.alias = "old";
    ASSERT_EQ(0u, sign(job));
    EXPECT_EQ(bytes(parse(job.output)->getSignerCertificate(0)), vt::readFile(pki->certDer("expired")));

    job.output = dir.file("checked.p7m");
    job.verifyCertificate = true;
    EXPECT_EQ(VANTOR_ERROR_CERT_EXPIRED, sign(job));
    EXPECT_FALSE(vt::fileExists(job.output));
}

// The log at debug level carries the steps but never the PIN.
TEST_F(SignTest, LogLinesKeepThePinOut) {
    std::string logFile = dir.file("vantor.log");
    ASSERT_EQ(0u, vantor_set_string(VANTOR_OPT_LOGFILE, logFile.c_str()));
    ASSERT_EQ(0u, vantor_set_int(VANTOR_OPT_LOGLEVEL, 4));
    Job job;
    job.input = file("in.txt", "logged");
    job.output = dir.file("out.p7m");
    job.cades = true;
    ASSERT_EQ(0u, sign(job));
    job.pin = "wrong-pin-1234";
    EXPECT_EQ(static_cast<uint32_t>(CKR_PIN_INCORRECT), sign(job));
    ASSERT_EQ(0u, vantor_set_string(VANTOR_OPT_LOGFILE, ""));
    std::string log = vt::readFile(logFile);
    EXPECT_EQ(std::string::npos, log.find(kPin));
    EXPECT_EQ(std::string::npos, log.find("wrong-pin-1234"));
    for (const char* line : {"Load P11", "OpenSession", "Login", "SetData", "Sign", "CertificateHash: CKM_SHA256_RSA_PKCS",
                             "Outputfile: ",
                             "login refused: CKR_PIN_INCORRECT"})
        EXPECT_NE(std::string::npos, log.find(line)) << line;
}

}  // namespace
