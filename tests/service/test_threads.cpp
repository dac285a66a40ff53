// Separate contexts used from several threads at once, through libvantor.so
// as a host loads it: every thread signs CMS, XML and PDF (with a key file,
// and CMS also with a SoftHSM2 token) and verifies what it signed with
// revocation checking against the OCSP peer, while the first inits race to
// load the CA store and the first XML and HTTP work races to set up libxml2
// and libcurl. Each result must be what one thread alone would get; the
// outputs are then judged by openssl cms -verify, xmlsec1 --verify and
// qpdf --check, and every log line must be whole. Built with
// ThreadSanitizer as well (scripts/test.sh), where any data race fails it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

const char* const kToken = "vantor-threads";
const char* const kPin = "4321";
const int kThreads = 4;
const int kRounds = 2;

// The checks of "Deciding validity" in vantor.h, revocation included.
bool valid(uint32_t status) {
    const uint32_t required = VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CA_FOUND |
                              VANTOR_STATUS_CERT_SIGNATURE_OK | VANTOR_STATUS_REVOCATION_CHECKED |
                              VANTOR_STATUS_CERT_GOOD;
    return status != VANTOR_STATUS_NO_CONTENT && (status & required) == required &&
           (status & (VANTOR_STATUS_CERT_REVOKED | VANTOR_STATUS_CERT_SUSPENDED)) == 0;
}

// Runs work(t) for t = 0 .. kThreads-1, each in a thread of its own, all
// let go at the same moment; returns when every one has finished.
void runAtOnce(const std::function<void(int)>& work) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            work(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

enum class Signer { KeyFile, Token };

struct Job {
    const char* name;
    int type;
    Signer signer;
    std::string input;
};

class Threads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        pki = std::make_unique<vt::TestPki>();
        hsm = std::make_unique<vt::SoftHsm>();
        hsm->init(kToken, kPin);
        hsm->key(kToken, kPin, pki->key("qualified"), "signer", "01");
        hsm->cert(kToken, kPin, pki->certDer("qualified"), "signer", "01");

        text = dir.file("text.txt");
        vt::writeFile(text, "signed by several threads at once\n");
        xml = dir.file("doc.xml");
        vt::writeFile(xml, "<?xml version=\"1.0\"?>\n<doc><item id=\"a\">threads</item></doc>\n");
        pdf = dir.file("doc.pdf");
        vt::writeBlankPdf(pdf);
        oidMap = dir.file("oid.txt");
        vt::writeFile(oidMap, "2.5.4.3=CN\n2.5.4.6=C\n2.5.4.10=O\n");
        log = dir.file("vantor.log");

        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
        ASSERT_EQ(0u, api().set_string(VANTOR_OPT_OID_MAP_FILE, oidMap.c_str()));
        // An empty store: the first inits of the threads race to load it.
        api().cleanup();
    }
    void TearDown() override {
        api().cleanup();
        api().set_string(VANTOR_OPT_LOGFILE, "");
        api().set_int(VANTOR_OPT_LOGLEVEL, 1);
    }

    uint32_t sign(const Job& job, const std::string& output) const {
        SignContext* ctx = api().sign_init();
        if (!ctx) return VANTOR_ERROR_GENERIC;
        auto set = [&](int option, const std::string& value) { api().sign_set_string(ctx, option, value.c_str()); };
        if (job.signer == Signer::KeyFile) {
            set(ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true));
            set(ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password);
        } else {
            set(VANTOR_OPT_PKCS11, vt::softHsmModule());
            set(VANTOR_OPT_PIN, kPin);
        }
        set(VANTOR_OPT_INPUTFILE, job.input);
        set(VANTOR_OPT_OUTPUTFILE, output);
        api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, job.type == VANTOR_FILETYPE_P7M ? 0 : job.type);
        api().sign_set_int(ctx, VANTOR_OPT_CADES, 1);
        uint32_t code = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return code;
    }

    // Verifies with revocation checking and a report; "" when the file is
    // valid, else what was wrong.
    std::string verify(const std::string& file, int type, const std::string& report) const {
        VerifyContext* ctx = api().verify_init();
        if (!ctx) return "no context";
        api().verify_set_string(ctx, VANTOR_OPT_INPUTFILE, file.c_str());
        api().verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        api().verify_set_int(ctx, VANTOR_OPT_REVOCATION, 1);
        api().verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, report.c_str());
        VerifyResult result{};
        uint32_t code = api().verify_verify(ctx, &result);
        std::string wrong;
        char buffer[64];
        if (code != 0) {
            std::snprintf(buffer, sizeof buffer, "code %X", code);
            wrong = buffer;
        } else if (!result.signerList || result.signerList->count != 1) {
            wrong = "not one signature";
        } else if (!valid(result.signerList->records[0].status)) {
            std::snprintf(buffer, sizeof buffer, "status %X", result.signerList->records[0].status);
            wrong = buffer;
        }
        api().verify_cleanup_result(&result);
        api().verify_cleanup(ctx);
        return wrong;
    }

    // Reads the content out of an envelope; its bytes or "" on failure.
    std::string extract(const std::string& envelope, const std::string& output) const {
        ReadContext* ctx = api().read_init();
        if (!ctx) return "";
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, envelope.c_str());
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        uint32_t code = api().read_read(ctx);
        api().read_cleanup(ctx);
        return code == 0 && vt::fileExists(output) ? vt::readFile(output) : "";
    }

    std::unique_ptr<vt::TestPki> pki;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
    std::string text, xml, pdf, oidMap, log;
};

// With the log at debug level the threads also log at once; without a log
// they take no lock of the logger, whose lock would otherwise order much of
// their work and so hide from ThreadSanitizer a race elsewhere.
TEST_P(Threads, SeparateContextsSignAndVerifyAtOnce) {
    const bool logged = GetParam();
    if (!logged) api().set_string(VANTOR_OPT_LOGFILE, "");
    const std::vector<Job> jobs = {
        {"p7m", VANTOR_FILETYPE_P7M, Signer::KeyFile, text},
        {"token.p7m", VANTOR_FILETYPE_P7M, Signer::Token, text},
        {"xml", VANTOR_FILETYPE_XML, Signer::KeyFile, xml},
        {"pdf", VANTOR_FILETYPE_PDF, Signer::KeyFile, pdf},
    };
    struct Outcome {
        std::string output;
        const Job* job;
        uint32_t signCode = 0;
        std::string verified;  // "" when valid
        std::string content;   // what reading an envelope gave
    };
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    runAtOnce([&](int t) {
        for (int round = 0; round < kRounds; ++round) {
            // Each thread starts with another kind of file, so that
            // every kind runs beside every other.
            for (size_t k = 0; k < jobs.size(); ++k) {
                const Job& job = jobs[(k + t) % jobs.size()];
                Outcome o;
                o.job = &job;
                const std::string stem = "t" + std::to_string(t) + "r" + std::to_string(round) + "-";
                o.output = dir.file(stem + "out." + job.name);
                o.signCode = sign(job, o.output);
                if (o.signCode == 0) {
                    o.verified = verify(o.output, job.type, dir.file(stem + job.name + ".report.xml"));
                    if (job.type == VANTOR_FILETYPE_P7M)
                        o.content = extract(o.output, dir.file(stem + job.name + ".content"));
                }
                outcomes[t].push_back(o);
            }
        }
    });

    size_t verifications = 0;
    for (const std::vector<Outcome>& list : outcomes) {
        ASSERT_EQ(list.size(), jobs.size() * kRounds);
        for (const Outcome& o : list) {
            SCOPED_TRACE(o.output);
            ASSERT_EQ(0u, o.signCode);
            EXPECT_EQ("", o.verified);
            ++verifications;
            std::string cmd, out;
            switch (o.job->type) {
            case VANTOR_FILETYPE_P7M:
                EXPECT_EQ(vt::readFile(text), o.content);
                cmd = "openssl cms -verify -binary -inform DER -in " + vt::shq(o.output) + " -CAfile " +
                      vt::shq(pki->chainPem()) + " -purpose any -out /dev/null";
                break;
            case VANTOR_FILETYPE_XML:
                cmd = "xmlsec1 --verify --trusted-pem " + vt::shq(pki->rootCert()) + " --trusted-pem " +
                      vt::shq(pki->issuerCert()) +
                      " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + vt::shq(o.output);
                break;
            default:
                cmd = "qpdf --check " + vt::shq(o.output);
            }
            EXPECT_EQ(0, vt::run(cmd + " 2>&1", &out)) << out;
        }
    }

    if (!logged) return;
    // Every line whole: a timestamp at its start, and one entry and one exit
    // line for each verification.
    size_t entries = 0, exits = 0;
    for (const std::string& line : vt::readLines(log)) {
        ASSERT_TRUE(line.size() > 28 && line[0] == '[' && line[25] == ']' && line.compare(26, 2, ", ") == 0)
            << line.substr(0, 200);
        if (line.find(", --> vantor_verify_verify, ") != std::string::npos) ++entries;
        if (line.find(", <-- vantor_verify_verify, ") != std::string::npos) ++exits;
    }
    EXPECT_EQ(verifications, entries);
    EXPECT_EQ(verifications, exits);
}

// A PKCS#11 module's initialisation and its token's login are the whole
// process's: signings with one token in several threads at once must each
// finish as if alone, none logged out or finalised by another.
TEST_F(Threads, TokenSigningsInSeveralThreadsEachSucceed) {
    api().set_string(VANTOR_OPT_LOGFILE, "");
    const int kSignings = 6;
    const Job job{"p7m", VANTOR_FILETYPE_P7M, Signer::Token, text};
    std::vector<std::vector<uint32_t>> codes(kThreads);
    runAtOnce([&](int t) {
        for (int i = 0; i < kSignings; ++i)
            codes[t].push_back(sign(job, dir.file("token-" + std::to_string(t) + "-" + std::to_string(i) + ".p7m")));
    });
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kSignings; ++i) {
            const std::string output = dir.file("token-" + std::to_string(t) + "-" + std::to_string(i) + ".p7m");
            SCOPED_TRACE(output);
            ASSERT_EQ(0u, codes[t][i]);
            std::string out;
            EXPECT_EQ(0, vt::run("openssl cms -verify -binary -inform DER -in " + vt::shq(output) + " -CAfile " +
                                     vt::shq(pki->chainPem()) + " -purpose any -out /dev/null 2>&1",
                                 &out))
                << out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Log, Threads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Logged" : "Unlogged");
                         });

}  // namespace
