// vantor_sign_sign with a key from a PKCS#12 file, through libvantor.so as a
// host loads it. The files are made by openssl (tests/tools/make_p12.py) from
// the test PKI; every envelope written must pass `openssl cms -verify`
// against the test CA with the key's own certificate as signer, and every
// time-stamp token `openssl ts -verify`. Every refusal writes nothing and
// says why in the log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/crypto/SHA256.h"
#include "pki/CSignedDocument.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"

namespace {

using vt::api;

const char* const kPassword = vt::TestPki::kP12Password;

std::string hex(const u8* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += d[p[i] >> 4];
        out += d[p[i] & 15];
    }
    return out;
}

struct Job {
    std::string p12;
    std::string password = kPassword;
    std::string input;
    std::string output;
    bool detached = false;
    std::string tsa;
};

class SignP12Test : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        files = new vt::TempDir();
        std::string out;
        std::string cmd = "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_p12.py") + " " +
                          vt::shq(pki->dir()) + " " + vt::shq(files->path()) + " 2>&1";
        ASSERT_EQ(0, vt::run(cmd, &out)) << out;
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        log = dir.file("vantor.log");
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
    }
    void TearDown() override {
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    }

    static std::string p12(const std::string& name) { return files->file(name + ".p12"); }

    // Signs in CAdES mode. A PKCS#11 module that does not exist is set too:
    // the file must be preferred, so the module is never loaded.
    static uint32_t sign(const Job& job) {
        SignContext* ctx = api().sign_init();
        EXPECT_NE(nullptr, ctx);
        auto set = [&](int option, const std::string& value) {
            EXPECT_EQ(0u, api().sign_set_string(ctx, option, value.c_str()));
        };
        set(ORBEL_OPT_P12_FILEPATH, job.p12);
        set(ORBEL_OPT_P12_PASSWORD, job.password);
        set(VANTOR_OPT_PKCS11, "/nonexistent/pkcs11-module.so");
        set(VANTOR_OPT_PIN, "1234");
        set(VANTOR_OPT_INPUTFILE, job.input);
        set(VANTOR_OPT_OUTPUTFILE, job.output);
        if (!job.tsa.empty()) set(VANTOR_OPT_TSA_URL, job.tsa);
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_CADES, 1));
        EXPECT_EQ(0u, api().sign_set_int(ctx, VANTOR_OPT_DETACHED, job.detached));
        uint32_t rv = api().sign_sign(ctx);
        EXPECT_EQ(0u, api().sign_cleanup(ctx));
        return rv;
    }

    std::string input(const std::string& text) {
        std::string path = dir.file("in.txt");
        vt::writeFile(path, text);
        return path;
    }

    // No file at path, and no temporary file beside it.
    void expectNothingWritten(const std::string& path) {
        EXPECT_FALSE(vt::fileExists(path)) << path;
        for (const std::string& name : vt::listDir(dir.path())) EXPECT_EQ(std::string::npos, name.find(".vantor-")) << name;
    }

    static vt::TestPki* pki;
    static vt::TempDir* files;
    vt::TempDir dir;
    std::string log;
};
vt::TestPki* SignP12Test::pki = nullptr;
vt::TempDir* SignP12Test::files = nullptr;

// Each kind of file signs, attached and detached, with and without a time
// stamp. openssl accepts the envelope against the test CA, and the signer it
// reports is the key's own certificate, also where the file lists the CA
// certificates first. The password reaches the log only as "****".
TEST_F(SignP12Test, EveryKindOfFileSignsAndOpensslAccepts) {
    auto tsa = pki->startTsa("");
    const std::string big = files->file("big.pem");
    const std::string qualified = pki->cert("qualified");
    struct Case {
        const char* file;
        const char* password;
        const std::string& signer;
        bool detached;
        bool stamped;
    };
    const Case cases[] = {
        {"legacy-2048", kPassword, qualified, false, false},
        {"legacy-2048", kPassword, qualified, true, true},
        {"des3-2048", kPassword, qualified, true, false},
        {"des3-2048", kPassword, qualified, false, true},
        // OpenSSL 3's default MAC (HMAC-SHA256) beside the 3DES bags.
        {"des3-sha256mac", kPassword, qualified, false, false},
        {"des3-sha256mac", kPassword, qualified, true, true},
        {"legacy-4096", kPassword, big, false, true},
        {"des3-4096", kPassword, big, true, false},
        {"cafirst", kPassword, qualified, false, false},
        {"cafirst-mac", kPassword, qualified, true, false},
        {"latin1", "caf\xe9", qualified, false, false},
    };
    const std::string text = "PKCS#12 signed text\n\x01\x02\xff";
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.detached ? " detached" : " attached") + (c.stamped ? " stamped" : ""));
        Job job;
        job.p12 = p12(c.file);
        job.password = c.password;
        job.input = input(text);
        job.output = dir.file("out" + std::to_string(n++) + ".p7m");
        job.detached = c.detached;
        if (c.stamped) job.tsa = tsa->url();
        ASSERT_EQ(0u, sign(job));

        const std::string signer = dir.file("signer.pem");
        std::string cmd = "openssl cms -verify -binary -inform DER -in " + vt::shq(job.output) + " -CAfile " +
                          vt::shq(pki->chainPem()) + " -purpose any -out /dev/null -signer " + vt::shq(signer);
        if (c.detached) cmd += " -content " + vt::shq(job.input);
        std::string out;
        ASSERT_EQ(0, vt::run(cmd + " 2>&1", &out)) << out;
        std::string expected, got;
        vt::run("openssl x509 -outform DER -in " + vt::shq(c.signer) + " | od -An -tx1", &expected);
        vt::run("openssl x509 -outform DER -in " + vt::shq(signer) + " | od -An -tx1", &got);
        EXPECT_EQ(expected, got);

        std::string data = vt::readFile(job.output);
        CSignedDocument doc(reinterpret_cast<const u8*>(data.data()), static_cast<int>(data.size()));
        CSignerInfo si = doc.getSignerInfo(0);
        EXPECT_EQ(c.signer == big ? 512u : 256u, si.getEncryptedDigest().value.getLength());
        ASSERT_EQ(c.stamped, si.hasTimeStampToken());
        if (c.stamped) {
            // The token stamps the SHA-256 of the signature value.
            std::string token = dir.file("token.der");
            ZelByteArray der;
            si.getTimeStampToken().toByteArray(der);
            vt::writeFile(token, std::string(reinterpret_cast<const char*>(der.getData()), der.getLength()));
            CASN1Object value = si.getEncryptedDigest();
            u8 imprint[32];
            sha256(value.value.getData(), value.value.getLength(), imprint);
            cmd = "openssl ts -verify -digest " + hex(imprint, 32) + " -sha256 -token_in -in " + vt::shq(token) +
                  " -CAfile " + vt::shq(pki->chainPem()) + " -untrusted " + vt::shq(pki->tsaCert()) + " 2>&1";
            EXPECT_EQ(0, vt::run(cmd, &out)) << out;
        }
    }
    std::string logText = vt::readFile(log);
    EXPECT_EQ(std::string::npos, logText.find(kPassword));
    EXPECT_EQ(std::string::npos, logText.find("caf\xe9"));
    EXPECT_NE(std::string::npos, logText.find("Option: ORBEL_OPT_P12_PASSWORD, Value: ****")) << logText;
    EXPECT_EQ(std::string::npos, logText.find("Attach P11"));
}

// Files that must not sign: the code, an error line naming the reason, and
// no output. A wrong password or a damaged file is caught by the MAC before
// anything is decrypted; without a MAC, by the CBC padding.
TEST_F(SignP12Test, RefusedFilesWriteNothing) {
    struct Case {
        const char* name;
        std::string file;
        const char* password;
        uint32_t code;
        const char* logged;
    };
    const Case cases[] = {
        {"wrong password", p12("legacy-2048"), "test1235", VANTOR_ERROR_GENERIC, "wrong password or damaged file"},
        {"wrong password, all 3DES", p12("des3-4096"), "", VANTOR_ERROR_GENERIC, "wrong password or damaged file"},
        {"UTF-8 instead of Latin-1", p12("latin1"), "caf\xc3\xa9", VANTOR_ERROR_GENERIC,
         "wrong password or damaged file"},
        {"wrong password, no MAC", p12("cafirst"), "test12345", VANTOR_ERROR_GENERIC,
         "does not decrypt: wrong password or damaged file"},
        {"damaged MAC", p12("badmac"), kPassword, VANTOR_ERROR_GENERIC, "integrity check failed"},
        {"damaged content", p12("damaged"), kPassword, VANTOR_ERROR_GENERIC, "integrity check failed"},
        {"wrong password, SHA-256 MAC", p12("des3-sha256mac"), "test1235", VANTOR_ERROR_GENERIC,
         "wrong password or damaged file"},
        {"damaged SHA-256 MAC", p12("badmac-sha256"), kPassword, VANTOR_ERROR_GENERIC, "integrity check failed"},
        {"SHA-512 MAC", p12("des3-sha512mac"), kPassword, VANTOR_ERROR_GENERIC,
         "unsupported integrity algorithm (2.16.840.1.101.3.4.2.3)"},
        {"truncated", p12("truncated"), kPassword, VANTOR_ERROR_GENERIC, "damaged or truncated file"},
        {"PBES2 (OpenSSL 3 default)", p12("pbes2"), kPassword, VANTOR_ERROR_GENERIC,
         "unsupported encryption (PBES2"},
        {"PBES2 with a SHA-1 MAC", p12("pbes2-sha1mac"), kPassword, VANTOR_ERROR_GENERIC,
         "unsupported encryption (PBES2"},
        {"no private key", p12("nokey"), kPassword, VANTOR_ERROR_GENERIC, "holds no private key"},
        {"key without its certificate", p12("keyca"), kPassword, VANTOR_ERROR_CERT_NOT_FOUND,
         "holds no certificate for its private key"},
        {"MAC iteration count over the cap", p12("hugeiter"), kPassword, VANTOR_ERROR_GENERIC,
         "MAC parameters out of range"},
        {"no such file", files->file("missing.p12"), kPassword, VANTOR_ERROR_FILE_NOT_FOUND,
         "missing.p12: cannot be read"},
        {"a directory", files->path(), kPassword, VANTOR_ERROR_FILE_NOT_FOUND,
         "cannot be read (a directory, not a regular file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::writeFile(log, "");
        Job job;
        job.p12 = c.file;
        job.password = c.password;
        job.input = input("not to be signed\n");
        job.output = dir.file("refused.p7m");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.code, sign(job));
        // Refusals come before any costly work: the over-cap count is never used.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        expectNothingWritten(job.output);
        std::string logText = vt::readFile(log);
        // One error line, which says why.
        std::vector<std::string> errors;
        for (const std::string& line : vt::readLines(log))
            if (line.find("], 1, ") != std::string::npos) errors.push_back(line);
        ASSERT_EQ(errors.size(), 1u) << logText;
        EXPECT_NE(std::string::npos, errors[0].find(c.logged)) << logText;
        EXPECT_EQ(std::string::npos, logText.find(c.password[0] ? c.password : "\x01")) << logText;
    }
}

// A host that only signs with a key file loads neither libcurl (with the
// dozens of libraries it needs) nor libxml2: they are loaded on the first
// transfer or XML document. Each run is a fresh process, the demo host, whose
// dynamic loader lists every library it loads (LD_DEBUG=files).
TEST_F(SignP12Test, NetworkAndXmlLibrariesLoadOnlyWhenUsed) {
    auto tsa = pki->startTsa("");
    auto loaded = [&](const std::string& tsaUrl) {
        const std::string output = dir.file("host.p7m");
        std::string cmd = "LD_DEBUG=files " + vt::shq(VANTOR_DEMO_PATH) + " " + vt::shq(VANTOR_SO_PATH) + " " +
                          vt::shq(log) + " sign-p12 " + vt::shq(p12("legacy-2048")) + " " + vt::shq(kPassword) +
                          " " + vt::shq(input("host text\n")) + " " + vt::shq(output);
        if (!tsaUrl.empty()) cmd += " " + vt::shq(tsaUrl);
        std::string out;
        EXPECT_EQ(0, vt::run(cmd + " 2>&1", &out)) << out;
        EXPECT_TRUE(vt::fileExists(output));
        EXPECT_NE(std::string::npos, out.find("file=" VANTOR_SO_PATH)) << "no loader trace:\n" << out;
        std::remove(output.c_str());
        return out;
    };
    const std::string plain = loaded("");
    EXPECT_EQ(std::string::npos, plain.find("libcurl.so")) << plain;
    EXPECT_EQ(std::string::npos, plain.find("libxml2.so")) << plain;
    const std::string stamped = loaded(tsa->url());
    EXPECT_NE(std::string::npos, stamped.find("file=libcurl.so.4")) << stamped;
    EXPECT_EQ(std::string::npos, stamped.find("libxml2.so")) << stamped;
}

}  // namespace
