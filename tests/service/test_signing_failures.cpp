// What signing refuses to stand behind, and how it says so, through
// libvantor.so as a host loads it: a time-stamp token whose signature does
// not verify is never embedded; the secrets of every signer stay out of the
// debug log whatever characters they hold and whatever a service echoes; a
// failure of the trust list, the token, the module or a remote service is
// one error line in words; and a signature is added beside one whose node
// set leaves every signature out. Peers: SoftHSM2, tsa_server.py,
// remote_sign_first.py, remote_sign_second.py, a PKCS#11 module whose
// calls go wrong or are NULL (tests/hosts/pkcs11_faults.c); oracles:
// openssl ts, xmlsec1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelBase64.h"
#include "service/signers/RemoteNamespaces.h"
#include "signers/softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "vantor.h"

namespace {

using vt::api;

const char* const kToken = "vantor-sign-failures";
// Each secret holds a non-ASCII letter, both quotes and XML's markup
// characters around an ASCII core that any spelling of the secret (raw,
// escaped, with character references) keeps as it is.
const std::string kPin = "\xc3\x84\"<PinCoreQ7w>&'\xc3\xb6";
const std::string kTsaPassword = "T\xc3\xa4\"<TsaCoreR4k>&'s";
const std::string kRemotePassword = "P\xc3\xa4ss\"<RemoteCoreW9z>&'w\xc3\xb6rd";
const std::string kOtp = "\xc3\xa9\"<OtpCoreM3x>&'";
// A PKCS#12 password is read as Latin-1 characters (openssl does so for
// text that is not UTF-8): 0xE4 is 'a' with diaeresis.
const std::string kP12Password = "P\xe4\"<P12CoreH5n>&'";
const char* const kTsaUser = "tsa-user";
const char* const kRemoteUser = "rs-user";
const char* const kHsm = "HSM-A";
const char* const kOtpAuth = "sms";
const char* const kCode = "holder-9";

std::string base64(const std::string& bytes) {
    std::string out;
    base64EncodeString(bytes, out);
    return out;
}

// The error lines (level 1) of a log: their code field and message.
struct ErrorLine {
    std::string code, message;
};

std::vector<ErrorLine> errorLines(const std::string& path) {
    std::vector<ErrorLine> errors;
    for (const std::string& line : vt::readLines(path)) {
        const size_t at = line.find("], 1, ");
        if (at == std::string::npos) continue;
        // "[time], 1, code, tag, message"
        const std::string rest = line.substr(at + 6);
        const size_t codeEnd = rest.find(", ");
        const size_t tagEnd = rest.find(", ", codeEnd + 2);
        errors.push_back({rest.substr(0, codeEnd), tagEnd == std::string::npos ? "" : rest.substr(tagEnd + 2)});
    }
    return errors;
}

// Fails for every secret the text holds, in any spelling: the ASCII core
// each one keeps whatever it is escaped or encoded as, and their Base64 (as
// in a basic authentication header).
void expectNoSecret(const std::string& text) {
    const std::string cores[] = {"PinCoreQ7w", "TsaCoreR4k", "RemoteCoreW9z", "OtpCoreM3x", "P12CoreH5n"};
    const std::string encoded[] = {
        base64(kPin),        base64(kTsaPassword), base64(kRemotePassword),
        base64(kOtp),        base64(kP12Password), base64(std::string(kTsaUser) + ":" + kTsaPassword),
        "P&#xE4;ss&quot;&lt;", "P&#xE4;ss\"&lt;"};
    for (const std::string& core : cores) EXPECT_EQ(text.find(core), std::string::npos) << core << ":\n" << text;
    for (const std::string& form : encoded) EXPECT_EQ(text.find(form), std::string::npos) << form;
}

std::string hexCode(uint32_t code) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", code);
    return buffer;
}

class SigningFailures : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }

    void SetUp() override {
        hsm = std::make_unique<vt::SoftHsm>();
        hsm->init(kToken, kPin);
        hsm->key(kToken, kPin, pki->key("qualified"), "signer", "01");
        hsm->cert(kToken, kPin, pki->certDer("qualified"), "signer", "01");
        // A certificate whose key is not on the token.
        hsm->cert(kToken, kPin, pki->certDer("plain"), "keyless", "02");
        log = dir.file("vantor.log");
        content = dir.file("content.txt");
        vt::writeFile(content, "signed content\n");
    }

    // One signing: a signer (token, PKCS#12 file or remote service) and
    // further options by number.
    struct Job {
        std::string input, output;
        std::map<int, std::string> texts;
        std::map<int, int> numbers;
    };
    Job tokenJob(const std::string& input, const std::string& output, const std::string& module = "") const {
        return Job{input,
                   output,
                   {{VANTOR_OPT_PKCS11, module.empty() ? vt::softHsmModule() : module}, {VANTOR_OPT_PIN, kPin}},
                   {}};
    }
    static Job remoteJob(const std::string& input, const std::string& output, int service, const std::string& url) {
        return Job{input,
                   output,
                   {{VANTOR_OPT_RS_SERVICE_URL, url},
                    {VANTOR_OPT_RS_OTP_PIN, kOtp},
                    {VANTOR_OPT_RS_USERNAME, kRemoteUser},
                    {VANTOR_OPT_RS_PASSWORD, kRemotePassword},
                    {VANTOR_OPT_RS_HSMTYPE, kHsm},
                    {VANTOR_OPT_RS_TYPE_OTP_AUTH, kOtpAuth},
                    {VANTOR_OPT_RS_USER_CODE, kCode}},
                   {{VANTOR_OPT_RS_SERVICE_TYPE, service}}};
    }
    static uint32_t sign(const Job& job) {
        SignContext* ctx = api().sign_init();
        EXPECT_EQ(api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, job.input.c_str()), 0u);
        EXPECT_EQ(api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, job.output.c_str()), 0u);
        for (const auto& t : job.texts) EXPECT_EQ(api().sign_set_string(ctx, t.first, t.second.c_str()), 0u);
        EXPECT_EQ(api().sign_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, VANTOR_FILETYPE_AUTO), 0u);
        for (const auto& n : job.numbers) EXPECT_EQ(api().sign_set_int(ctx, n.first, n.second), 0u);
        const uint32_t rc = api().sign_sign(ctx);
        api().sign_cleanup(ctx);
        return rc;
    }

    // run with the fault module (tests/hosts/pkcs11_faults.c) set to fault.
    static std::function<uint32_t()> withFault(const std::string& fault, std::function<uint32_t()> run) {
        return [fault, run] {
            setenv("VANTOR_P11_FAULT", fault.c_str(), 1);
            const uint32_t rc = run();
            unsetenv("VANTOR_P11_FAULT");
            return rc;
        };
    }

    // The stand-in of remote service 1 or 2 in mode, holding the qualified
    // signer's key and the test credentials.
    static std::unique_ptr<vt::Peer> remoteService(int service, const std::string& mode) {
        std::vector<std::string> args = {"--cert", pki->cert("qualified"), "--key", pki->key("qualified"),
                                         "--user", kRemoteUser, "--password", kRemotePassword, "--otp", kOtp, "--ns"};
        if (service == 2) {
            args.insert(args.end(), {kRemoteSecondServiceNs, "--code", kCode});
            return std::make_unique<vt::Peer>("remote_sign_second.py", args, mode);
        }
        args.insert(args.end(), {kRemoteFirstServiceNs, "--hsm", kHsm, "--otpauth", kOtpAuth});
        return std::make_unique<vt::Peer>("remote_sign_first.py", args, mode);
    }

    // A call that fails: its code, exactly one error line, beginning with
    // words, and nothing at unwritten (when given).
    struct Row {
        std::string name;
        std::function<uint32_t()> run;
        uint32_t code;
        std::string words;
        std::string unwritten;
    };
    void expectRows(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            vt::writeFile(log, "");
            uint32_t rc = 0;
            {
                vt::DebugLog debug(log);
                rc = row.run();
            }
            EXPECT_EQ(hexCode(rc), hexCode(row.code));
            const std::vector<ErrorLine> errors = errorLines(log);
            if (errors.size() != 1u) {
                ADD_FAILURE() << errors.size() << " error lines:\n" << vt::readFile(log);
                continue;
            }
            EXPECT_EQ(errors[0].code, hexCode(row.code));
            EXPECT_EQ(errors[0].message.find(row.words), 0u) << errors[0].message;
            if (!row.unwritten.empty()) {
                EXPECT_FALSE(vt::fileExists(row.unwritten)) << row.unwritten;
            }
        }
    }

    // xmlsec1's verdict on the n-th signature of the file (from 1), trusting
    // the test PKI's CAs; 0 when it accepts it.
    static int xmlsecVerify(const std::string& file, int n, std::string* out) {
        return vt::run("xmlsec1 --verify --trusted-pem " + vt::shq(pki->rootCert()) + " --trusted-pem " +
                           vt::shq(pki->issuerCert()) +
                           " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties --node-xpath "
                           "\"(//*[local-name()='Signature'])[" +
                           std::to_string(n) + "]\" " + vt::shq(file) + " 2>&1",
                       out);
    }

    static vt::TestPki* pki;
    std::unique_ptr<vt::SoftHsm> hsm;
    vt::TempDir dir;
    std::string log, content;
};

vt::TestPki* SigningFailures::pki = nullptr;

// A TSA whose tokens carry a broken signature (tsa_server.py badsig: the
// last byte of each reply flipped; openssl ts -verify calls it a
// "signature failure"): signing a .p7m or a PDF asks it, refuses the token
// with VANTOR_ERROR_TSA and writes nothing. The same signings with a sound
// TSA embed its token.
TEST_F(SigningFailures, TimeStampVerifiedBeforeEmbedding) {
    auto broken = pki->startTsa("badsig");
    auto sound = pki->startTsa();
    const std::string pdf = dir.file("blank.pdf");
    vt::writeBlankPdf(pdf);

    // The oracle: openssl finds the broken token's signature wrong.
    const std::string query = dir.file("q.tsq"), reply = dir.file("r.tsr");
    ASSERT_EQ(vt::run("openssl ts -query -data " + vt::shq(content) + " -sha256 -cert -out " + vt::shq(query)), 0);
    vt::HttpReply answer = vt::httpExchange(broken->url(), vt::readFile(query), "application/timestamp-query");
    ASSERT_EQ(answer.status, 200);
    vt::writeFile(reply, answer.body);
    std::string verdict;
    EXPECT_NE(vt::run("openssl ts -verify -in " + vt::shq(reply) + " -queryfile " + vt::shq(query) + " -CAfile " +
                          vt::shq(pki->chainPem()) + " 2>&1",
                      &verdict),
              0);
    EXPECT_NE(verdict.find("signature failure"), std::string::npos) << verdict;

    auto stamped = [&](const std::string& input, const std::string& output, const std::string& url) {
        Job job = tokenJob(input, output);
        job.texts[VANTOR_OPT_TSA_URL] = url;
        return [job] { return sign(job); };
    };
    const std::string words =
        "time-stamping authority " + broken->url() + ": the token's signature does not verify with the certificate";
    expectRows({
        {".p7m", stamped(content, dir.file("out.p7m"), broken->url()), VANTOR_ERROR_TSA, words, dir.file("out.p7m")},
        {"PDF", stamped(pdf, dir.file("out.pdf"), broken->url()), VANTOR_ERROR_TSA, words, dir.file("out.pdf")},
    });
    EXPECT_EQ(broken->requests().size(), 3u);  // the oracle's and one per signing

    for (const std::string& input : {content, pdf}) {
        const std::string output = dir.file("sound-" + input.substr(input.rfind('/') + 1));
        EXPECT_EQ(stamped(input, output, sound->url())(), 0u) << vt::readFile(log);
        EXPECT_TRUE(vt::fileExists(output));
    }
    EXPECT_EQ(sound->requests().size(), 2u);
}

// Every signer signs with secrets that hold a non-ASCII letter, quotes and
// markup (the PIN, the PKCS#12 password, the TSA password with every
// signer, the remote password and OTP), while the remote services echo
// each request they get into their certificate reply: the debug log holds
// none of the secrets in any spelling, nor their Base64 (as in the basic
// authentication header).
TEST_F(SigningFailures, SecretsNeverReachTheLog) {
    auto tsa = pki->startTsa("", std::string(kTsaUser) + ":" + kTsaPassword);
    auto first = remoteService(1, "echo");
    auto second = remoteService(2, "echo");
    const std::string p12 = dir.file("signer.p12"), passFile = dir.file("p12.pass");
    vt::writeFile(passFile, kP12Password + "\n");
    ASSERT_EQ(vt::run("openssl pkcs12 -export -legacy -in " + vt::shq(pki->cert("qualified")) + " -inkey " +
                      vt::shq(pki->key("qualified")) + " -passout file:" + vt::shq(passFile) + " -out " +
                      vt::shq(p12)),
              0);

    Job p12Job{content, "", {{70, p12}, {71, kP12Password}}, {}};
    const std::vector<std::pair<std::string, Job>> signers = {
        {"PKCS#11", tokenJob(content, "")},
        {"PKCS#12", p12Job},
        {"remote service 1", remoteJob(content, "", 1, first->url())},
        {"remote service 2", remoteJob(content, "", 2, second->url())},
    };
    for (size_t i = 0; i < signers.size(); ++i) {
        SCOPED_TRACE(signers[i].first);
        Job job = signers[i].second;
        job.output = dir.file("secret" + std::to_string(i) + ".p7m");
        job.texts[VANTOR_OPT_TSA_URL] = tsa->url();
        job.texts[VANTOR_OPT_TSA_USERNAME] = kTsaUser;
        job.texts[VANTOR_OPT_TSA_PASSWORD] = kTsaPassword;
        vt::writeFile(log, "");
        {
            vt::DebugLog debug(log);
            EXPECT_EQ(sign(job), 0u) << vt::readFile(log);
        }
        EXPECT_TRUE(vt::fileExists(job.output));
        const std::string text = vt::readFile(log);
        expectNoSecret(text);
        // The echo was logged, as its length (its element's name too).
        if (i >= 2) {
            EXPECT_NE(text.find("<[4 characters]>["), std::string::npos) << text;
        }
    }
    EXPECT_EQ(first->requests().size(), 2u);
    EXPECT_EQ(second->requests().size(), 2u);
    EXPECT_EQ(tsa->requests().size(), 4u);
    for (const auto& r : tsa->requests()) EXPECT_EQ(r.note, "ok");
}

// Services whose replies put the password and the OTP where libxml2's
// messages quote a document (remote_sign_common.py leak*: a namespace name
// that is no URI, an undeclared prefix or entity, a repeated attribute, an
// xml:space value, an encoding name): the log names each message by
// libxml2's code, line and column, and holds no secret in any spelling.
// The replies that parse still sign; the others are not XML (-1).
TEST_F(SigningFailures, ParserMessagesOnARemoteReplyQuoteNothing) {
    const struct {
        const char* mode;
        uint32_t code;
    } places[] = {
        {"leakns", 0},         {"leakprefix", 0},          {"leakentity", 0xFFFFFFFFu},
        {"leakattr", 0xFFFFFFFFu}, {"leakspace", 0}, {"leakencoding", 0xFFFFFFFFu},
    };
    for (int service = 1; service <= 2; ++service) {
        auto peer = remoteService(service, "");
        for (const auto& place : places) {
            SCOPED_TRACE("service " + std::to_string(service) + ", " + place.mode);
            peer->setMode(place.mode);
            const std::string output = dir.file(std::string(place.mode) + std::to_string(service) + ".p7m");
            vt::writeFile(log, "");
            uint32_t rc = 0;
            {
                vt::DebugLog debug(log);
                rc = sign(remoteJob(content, output, service, peer->url()));
            }
            const std::string text = vt::readFile(log);
            EXPECT_EQ(hexCode(rc), hexCode(place.code)) << text;
            EXPECT_EQ(vt::fileExists(output), place.code == 0);
            EXPECT_NE(text.find("in the remote reply at line 1, column "), std::string::npos) << text;
            expectNoSecret(text);
        }
    }
}

// Failures of the trust list, the token, the module and the remote
// services: each is one error line that says what happened, under the code
// the header gives, and nothing is written.
TEST_F(SigningFailures, FailuresInWords) {
    const std::string missingDir = dir.file("no-such-cadir");
    auto trustList = [&] {
        api().set_string(VANTOR_OPT_CACERT_DIR, missingDir.c_str());
        const uint32_t rc = api().set_string(VANTOR_OPT_TSL_URL, "https://127.0.0.1:1/tsl.xml");
        // The setting cannot be taken back: it names the test PKI's CAs again.
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
        return rc;
    };
    Job keyless = tokenJob(content, dir.file("keyless.p7m"));
    keyless.texts[VANTOR_OPT_ALIAS] = "keyless";
    const std::string nullModule = VANTOR_FAULTS_MODULE;
    const std::string nullEntries = "C_GetFunctionList=null";
    const std::string refusedModule =
        "PKCS#11 module " + nullModule + " refused: its function list has no C_GetAttributeValue, C_SignInit, C_Sign";
    auto listing = [&] {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_PKCS11, nullModule.c_str());
        CertList list{};
        const uint32_t rc = api().sign_getcertificates(ctx, &list);
        api().sign_freecertificates(&list);
        api().sign_cleanup(ctx);
        return rc;
    };
    const std::string nullOutput = dir.file("null-entries.p7m");
    std::vector<Row> rows = {
        {"option 60, CA directory missing", trustList, VANTOR_ERROR_FILE_NOT_FOUND,
         "CA directory " + missingDir + ": cannot be written (No such file or directory)", missingDir},
        {"certificate without its key on the token", [keyless] { return sign(keyless); }, VANTOR_ERROR_NO_PRIVATE_KEY,
         "the token holds no private key for the signer certificate (no key with its CKA_ID 02)",
         keyless.output},
        {"module with NULL entries, signing",
         withFault(nullEntries, [this, nullModule, nullOutput] { return sign(tokenJob(content, nullOutput, nullModule)); }),
         VANTOR_ERROR_INVALID_FILE, refusedModule, nullOutput},
        {"module with NULL entries, listing", withFault(nullEntries, listing), VANTOR_ERROR_INVALID_FILE, refusedModule,
         ""},
    };

    // Each malformed or refusing reply of both services.
    struct Reply {
        const char* mode;
        uint32_t code;
        std::string words[2];  // service 1, service 2
    };
    const Reply replies[] = {
        {"nosig", 0xFFFFFFFCu, {"the service's reply holds no signature", "the service's reply holds no signature"}},
        {"emptysig", 0xFFFFFFFCu,
         {"the service's reply holds an empty signature", "the service's reply holds an empty signature"}},
        {"badb64", 0xFFFFFFFCu,
         {"the service's signature is not Base64", "the service's signature is not Base64"}},
        {"truncsig", 0xFFFFFFFCu,
         {"the service's signature has 255 bytes, the key's modulus 256",
          "the service's signature has 255 bytes, the key's modulus 256"}},
        {"signnotxml", 0xFFFFFFFFu, {"the service's reply is not XML", "the service's reply is not XML"}},
        {"refuse", VANTOR_ERROR_RS_STATUS + 5,
         {"the service refused: OTP not valid (status 5)", "the service refused with status 5"}},
    };
    std::vector<std::unique_ptr<vt::Peer>> services;
    for (int service = 1; service <= 2; ++service) {
        for (const Reply& reply : replies) {
            services.push_back(remoteService(service, reply.mode));
            const std::string output = dir.file(std::string(reply.mode) + std::to_string(service) + ".p7m");
            const Job job = remoteJob(content, output, service, services.back()->url());
            rows.push_back({"service " + std::to_string(service) + ", " + reply.mode, [job] { return sign(job); },
                            reply.code, reply.words[service - 1], output});
        }
    }
    expectRows(rows);
    EXPECT_FALSE(vt::fileExists(missingDir));
}

// A module (tests/hosts/pkcs11_faults.c, SoftHSM2 behind it) whose calls
// fail with CKR_DEVICE_ERROR, one call at a time, or that break PKCS#11's
// rules: signing and listing end alike, with the CK_RV and a line naming
// the function and the CKR_ name, or with VANTOR_ERROR_INVALID_FILE and
// what the module did; nothing is written, and a listing that fails (also
// only at C_CloseSession) hands back an empty list.
TEST_F(SigningFailures, ModuleFaultsInWords) {
    const std::string module = VANTOR_FAULTS_MODULE;
    auto listing = [module] {
        SignContext* ctx = api().sign_init();
        api().sign_set_string(ctx, VANTOR_OPT_PKCS11, module.c_str());
        CertList list{};
        const uint32_t rc = api().sign_getcertificates(ctx, &list);
        EXPECT_EQ(list.count, 0);
        EXPECT_EQ(list.records, nullptr);
        api().sign_freecertificates(&list);
        api().sign_cleanup(ctx);
        return rc;
    };
    const uint32_t deviceError = 0x30;  // CKR_DEVICE_ERROR
    const std::string noSession = "PKCS#11 module " + module + ": no session on the token of slot index -1: ";
    const std::string broke = "PKCS#11 module broke the rules: ";
    struct Fault {
        std::string fault;
        bool signs, lists;  // the call is made by signing, by listing
        uint32_t code;
        std::string words;
    };
    const Fault faults[] = {
        {"C_GetSlotList=rv", true, true, deviceError, noSession + "C_GetSlotList failed: CKR_DEVICE_ERROR"},
        {"C_OpenSession=rv", true, true, deviceError, noSession + "C_OpenSession failed: CKR_DEVICE_ERROR"},
        {"C_Login=rv", true, false, deviceError, "PKCS#11 module " + module + ": login refused: CKR_DEVICE_ERROR"},
        {"C_FindObjectsInit=rv", true, true, deviceError, "PKCS#11 C_FindObjectsInit failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_FindObjects=rv", true, true, deviceError, "PKCS#11 C_FindObjects failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_FindObjectsFinal=rv", true, true, deviceError,
         "PKCS#11 C_FindObjectsFinal failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_GetAttributeValue=rv", true, true, deviceError,
         "PKCS#11 C_GetAttributeValue failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_SignInit=rv", true, false, deviceError, "PKCS#11 C_SignInit failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_Sign=rv", true, false, deviceError, "PKCS#11 C_Sign failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_CloseSession=rv", false, true, deviceError,
         "PKCS#11 module " + module + ": C_CloseSession failed: CKR_DEVICE_ERROR (0x30)"},
        {"C_GetSlotList=count", true, true, VANTOR_ERROR_INVALID_FILE, broke + "C_GetSlotList gave 11 slots"},
        {"C_FindObjects=count", true, true, VANTOR_ERROR_INVALID_FILE, broke + "C_FindObjects gave "},
        {"C_FindObjects=all", true, true, VANTOR_ERROR_INVALID_FILE,
         broke + "C_FindObjects gave " + std::to_string(static_cast<unsigned long>(-1)) + " certificate objects"},
        {"C_GetAttributeValue=length", true, true, VANTOR_ERROR_INVALID_FILE,
         broke + "C_GetAttributeValue gave CKA_VALUE a length of "},
        {"C_GetAttributeValue=huge", true, true, VANTOR_ERROR_INVALID_FILE,
         "PKCS#11 C_GetAttributeValue: lengths 1099511627776 (CKA_VALUE)"},
        {"C_GetAttributeValue=garbage", true, true, VANTOR_ERROR_INVALID_FILE,
         "a certificate object of the token holds no X.509 certificate in its CKA_VALUE"},
        {"C_Sign=unavailable", true, false, VANTOR_ERROR_INVALID_FILE,
         broke + "C_Sign gave no length for the signature (CK_UNAVAILABLE_INFORMATION)"},
        {"C_Sign=huge", true, false, VANTOR_ERROR_INVALID_FILE, "PKCS#11 C_Sign: a signature of 1073741824 bytes"},
        {"C_Sign=length", true, false, VANTOR_ERROR_INVALID_FILE,
         broke + "C_Sign wrote a signature of 356 bytes into the buffer of 256 it sized itself"},
    };
    std::vector<Row> rows;
    for (const Fault& f : faults) {
        if (f.signs) {
            const std::string output = dir.file("fault-" + std::to_string(rows.size()) + ".p7m");
            const Job job = tokenJob(content, output, module);
            rows.push_back({"signing, " + f.fault, withFault(f.fault, [job] { return sign(job); }), f.code, f.words,
                            output});
        }
        if (f.lists) rows.push_back({"listing, " + f.fault, withFault(f.fault, listing), f.code, f.words, ""});
    }
    expectRows(rows);
    // Without a fault the module signs and lists.
    EXPECT_EQ(sign(tokenJob(content, dir.file("sound.p7m"), module)), 0u);
    SignContext* ctx = api().sign_init();
    api().sign_set_string(ctx, VANTOR_OPT_PKCS11, module.c_str());
    CertList list{};
    EXPECT_EQ(api().sign_getcertificates(ctx, &list), 0u);
    EXPECT_EQ(list.count, 2);
    api().sign_freecertificates(&list);
    api().sign_cleanup(ctx);
}

// A document whose signature (xmlsec1's, make_xml_coverage.py
// xpath-enveloped.xml) takes the XPath transform
// not(ancestor-or-self::ds:Signature) leaves every signature out of what
// it signs: a second enveloped signature goes beside it, and xmlsec1 and
// the library verify both. A signature of the root by its Id covers what is
// added to it: co-signing it stays refused.
TEST_F(SigningFailures, CoSigningBesideASignatureThatLeavesSignaturesOut) {
    vt::TempDir fixtures;
    std::string made;
    ASSERT_EQ(vt::run("/usr/bin/python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_xml_coverage.py") + " " +
                          vt::shq(pki->key("qualified")) + " " + vt::shq(pki->cert("qualified")) + " " +
                          vt::shq(fixtures.path()) + " 2>&1",
                      &made),
              0)
        << made;

    const std::string cosigned = dir.file("cosigned.xml");
    vt::writeFile(log, "");
    {
        vt::DebugLog debug(log);
        ASSERT_EQ(sign(tokenJob(fixtures.file("xpath-enveloped.xml"), cosigned)), 0u) << vt::readFile(log);
    }
    EXPECT_TRUE(errorLines(log).empty()) << vt::readFile(log);
    for (int n = 1; n <= 2; ++n) {
        std::string out;
        EXPECT_EQ(xmlsecVerify(cosigned, n, &out), 0) << "signature " << n << ": " << out;
    }
    vt::SoVerification verified(cosigned, VANTOR_FILETYPE_XML);
    EXPECT_EQ(verified.code, 0u);
    ASSERT_EQ(verified.count(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(verified.rec(i).status & VANTOR_STATUS_SIGNATURE_VALID) << i;

    const std::string refused = dir.file("signed-root-cosigned.xml");
    expectRows({
        {"signature of the root by its Id",
         [&] { return sign(tokenJob(fixtures.file("signed-root.xml"), refused)); }, VANTOR_ERROR_INVALID_FILE,
         fixtures.file("signed-root.xml") + ": signature 1 of the document would not verify beside another",
         refused},
    });
}

}  // namespace
