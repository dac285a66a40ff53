// Options of the four setter families, configuration files and the OID map,
// checked through the exported setters and the log they write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/ZelLogger.h"
#include "foundation/ZelProperties.h"
#include "service/contexts.h"
#include "service/globals.h"
#include "service/signers/RemoteNamespaces.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

std::string ptr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%p", p);
    return buf;
}

std::string lookup(ZelProperties& props, const char* key) {
    const char* k = key;
    const char* v = nullptr;
    return props.getTable()->get(k, v) ? std::string(v) : std::string("<absent>");
}

// Secrets used by the tests; none of them may ever reach the log.
const char* const kSecrets[] = {"PinSecret4711", "TsaUrlSecret",   "TsaPassSecret",   "OtpPinSecret",
                                "RsPassSecret",  "RsUrlSecret",    "P12PassSecret",   "ProxyUserSecret",
                                "ProxyUrlSecret", "TslUrlSecret",  "CfgTsaSecret",    "CfgPinSecret"};

// Saves the process-wide state these tests change (logger, settings, the two
// properties tables, the current directory) and restores it afterwards. Each
// test logs at level 4 into its own file.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedLogFile = g_logger.getLogFile();
        m_savedLevel = g_logger.getLevel();
        m_savedSettings = g_settings;
        m_oidWasEmpty = g_oidMap.getTable()->getCount() == 0;
        m_propsWereEmpty = g_properties.getTable()->getCount() == 0;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
        m_savedCwd = cwd;
        m_log = m_dir.file("vantor.log");
        g_logger.setLogFile(m_log.c_str());
        g_logger.setLevel(4);
    }

    void TearDown() override {
        EXPECT_EQ(chdir(m_savedCwd.c_str()), 0);
        if (m_oidWasEmpty) g_oidMap.getTable()->removeAll();
        if (m_propsWereEmpty) g_properties.getTable()->removeAll();
        g_settings = m_savedSettings;
        g_logger.setLogFile(m_savedLogFile.c_str());
        g_logger.setLevel(m_savedLevel);
    }

    // The log lines written since the last call, without their time stamp:
    // "level, code, tag, message".
    std::vector<std::string> newRecords() {
        std::vector<std::string> all = vt::readLines(m_log);
        std::vector<std::string> out;
        for (size_t i = m_seen; i < all.size(); ++i) {
            size_t p = all[i].find("], ");
            out.push_back(p == std::string::npos ? all[i] : all[i].substr(p + 3));
        }
        m_seen = all.size();
        return out;
    }

    void expectNoSecretInLog() {
        std::string text = vt::readFile(m_log);
        for (const char* s : kSecrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " in the log";
    }

    std::string file(const std::string& name, const std::string& content) {
        std::string path = m_dir.file(name);
        vt::writeFile(path, content);
        return path;
    }

    vt::TempDir m_dir;
    std::string m_log;
    size_t m_seen = 0;

private:
    std::string m_savedLogFile;
    int m_savedLevel = 1;
    VantorSettings m_savedSettings;
    bool m_oidWasEmpty = true;
    bool m_propsWereEmpty = true;
    std::string m_savedCwd;
};

using Records = std::vector<std::string>;

// ---------------------------------------------------------------- sign ----

struct SignRow {
    int32_t option;
    bool text;
    const char* textValue;
    int32_t intValue;
    std::function<std::string(const SignContext*)> stored;
    std::string expectedStored;
    const char* tag;
    const char* logName;
    const char* loggedValue;
};

#define TXT(opt, field, value, name, logged) \
    {opt, true, value, 0, [](const SignContext* c) { return std::string(c->field); }, value, "vantor_sign_set", name, logged}
#define TXT_ORBEL(opt, field, value, name, logged) \
    {opt, true, value, 0, [](const SignContext* c) { return std::string(c->field); }, value, "orbel_sign_setopt", name, logged}
#define INT(opt, field, value, name) \
    {opt, false, nullptr, value, [](const SignContext* c) { return std::to_string(c->field); }, std::to_string(value), \
     "vantor_sign_set", name, nullptr}

const std::vector<SignRow>& signRows() {
    static const std::vector<SignRow> rows = {
        TXT(1, pkcs11Module, "/usr/lib/pkcs11/module.so", "VANTOR_OPT_PKCS11", nullptr),
        INT(2, slot, 3, "VANTOR_OPT_SLOT"),
        TXT(3, pin, "PinSecret4711", "VANTOR_OPT_PIN", "****"),
        TXT(4, alias, "signer alias", "VANTOR_OPT_ALIAS", nullptr),
        {5, false, nullptr, 7, [](const SignContext* c) { return std::to_string(c->cades); }, "1", "vantor_sign_set",
         "VANTOR_OPT_CADES", nullptr},
        INT(6, detached, 1, "VANTOR_OPT_DETACHED"),
        TXT(7, inputFile, "/tmp/in.pdf", "VANTOR_OPT_INPUTFILE", nullptr),
        TXT(8, outputFile, "/tmp/out.pdf", "VANTOR_OPT_OUTPUTFILE", nullptr),
        INT(9, inputFileType, 2, "VANTOR_OPT_INPUTFILE_TYPE"),
        TXT(10, tsaUrl, "http://tsauser:TsaUrlSecret@127.0.0.1:1/tsa", "VANTOR_OPT_TSA_URL",
            "http://****@127.0.0.1:1/tsa"),
        TXT(11, tsaUserName, "tsauser", "VANTOR_OPT_TSA_USERNAME", nullptr),
        TXT(12, tsaPassword, "TsaPassSecret", "VANTOR_OPT_TSA_PASSWORD", "****"),
        TXT(18, pdfSubFilter, "ETSI.CAdES.detached", "VANTOR_OPT_PDF_SUBFILTER", nullptr),
        TXT(25, pdfReason, "approval", "VANTOR_OPT_PDF_REASON", nullptr),
        TXT(26, pdfName, "A. Signer", "VANTOR_OPT_PDF_NAME", nullptr),
        TXT(27, pdfLocation, "Rome", "VANTOR_OPT_LOCATION", nullptr),
        INT(28, pdfPage, 4, "VANTOR_OPT_PDF_PAGE"),
        INT(29, pdfLeft, -15, "VANTOR_OPT_PDF_LEFT"),
        INT(30, pdfBottom, 20, "VANTOR_OPT_PDF_BOTTOM"),
        INT(31, pdfWidth, 200, "VANTOR_OPT_PDF_WIDTH"),
        INT(32, pdfHeight, 50, "VANTOR_OPT_PDF_HEIGHT"),
        TXT(33, pdfImagePath, "/tmp/sig.png", "VANTOR_OPT_PDF_IMAGEPATH", nullptr),
        TXT(34, graphometricData, "graphometric-bytes", "VANTOR_OPT_PDF_GRAPHOMETRIC_DATA", "18 bytes"),
        TXT(35, graphometricDataVersion, "1.0", "VANTOR_OPT_PDF_GRAPHOMETRIC_DATA_VER", nullptr),
        TXT(40, rsOtpPin, "OtpPinSecret", " VANTOR_OPT_RS_OTP_PIN", "****"),
        TXT(41, rsHsmType, "HSM-A", "VANTOR_OPT_RS_HSMTYPE", nullptr),
        TXT(42, rsOtpAuthType, "sms", "VANTOR_OPT_RS_TYPE_OTP_AUTH", nullptr),
        TXT(43, rsUserName, "rsuser", "VANTOR_OPT_RS_USERNAME", nullptr),
        TXT(44, rsPassword, "RsPassSecret", "VANTOR_OPT_RS_PASSWORD", "****"),
        TXT(45, rsCertId, "cert-7", "VANTOR_OPT_RS_CERTID", nullptr),
        TXT(46, rsServiceUrl, "https://rsuser:RsUrlSecret@127.0.0.1:1/sign", "VANTOR_OPT_RS_SERVICE_URL",
            "https://****@127.0.0.1:1/sign"),
        TXT(47, rsUserCode, "code-9", " VANTOR_OPT_RS_USER_CODE", nullptr),
        INT(48, rsServiceType, 2, " VANTOR_OPT_RS_SERVICE_TYPE"),
        TXT_ORBEL(50, pdfDescription, "visible description", "ORBEL_OPT_PDF_DESCRIPTION", nullptr),
        TXT(51, pdfNameLabel, "Name:", "VANTOR_OPT_PDF_NAME_LABEL", nullptr),
        TXT(52, pdfReasonLabel, "Why:", "VANTOR_OPT_PDF_REASON_LABEL", nullptr),
        TXT(53, pdfLocationLabel, "Where:", "VANTOR_OPT_PDF_LOCATION_LABEL", nullptr),
        INT(61, verifyUserCertificate, 1, "VANTOR_OPT_VERIFY_USER_CERTIFICATE"),
        TXT_ORBEL(70, p12File, "/tmp/key.p12", "ORBEL_OPT_P12_FILEPATH", nullptr),
        TXT_ORBEL(71, p12Password, "P12PassSecret", "ORBEL_OPT_P12_PASSWORD", "****"),
    };
    return rows;
}

TEST_F(OptionsTest, EverySignOptionSetsItsSettingAndLogsOneLine) {
    SignContext* viaEntry = vantor_sign_init();
    SignContext* viaAlias = vantor_sign_init();
    ASSERT_NE(viaEntry, nullptr);
    ASSERT_NE(viaAlias, nullptr);
    newRecords();
    for (const SignRow& row : signRows()) {
        SCOPED_TRACE("option " + std::to_string(row.option));
        for (SignContext* ctx : {viaEntry, viaAlias}) {
            uint32_t rc;
            if (ctx == viaEntry) {
                intptr_t v = row.text ? reinterpret_cast<intptr_t>(row.textValue) : static_cast<intptr_t>(row.intValue);
                rc = vantor_sign_set(ctx, row.option, v);
            } else {
                rc = row.text ? vantor_sign_set_string(ctx, row.option, row.textValue)
                              : vantor_sign_set_int(ctx, row.option, row.intValue);
            }
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(row.stored(ctx), row.expectedStored);
            std::string logged = row.loggedValue ? row.loggedValue
                                 : row.text      ? row.textValue
                                                 : std::to_string(row.intValue);
            std::string p = ptr(ctx);
            Records want = {
                "3, 0, --> vantor_sign_set, Context: " + p + ", Option: " + std::to_string(row.option),
                std::string("3, 0, ") + row.tag + ", Context: " + p + ", Option: " + row.logName + ", Value: " + logged,
                "3, 0, <-- vantor_sign_set, Context: " + p + ", Option: " + std::to_string(row.option) + ", Returns 0",
            };
            EXPECT_EQ(newRecords(), want);
        }
    }
    EXPECT_EQ(vantor_sign_cleanup(viaEntry), 0u);
    EXPECT_EQ(vantor_sign_cleanup(viaAlias), 0u);
    expectNoSecretInLog();
}

TEST_F(OptionsTest, UnknownSignOptionsOnlyTrace) {
    SignContext* ctx = vantor_sign_init();
    newRecords();
    for (int32_t option : {0, 13, 14, 15, 16, 17, 20, 21, 22, 23, 24, 36, 49, 60, 62, 72, -1, 1000}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(vantor_sign_set_string(ctx, option, "/tmp/value"), 0u);
        const std::string traced = "Context: " + ptr(ctx) + ", Option: " + std::to_string(option);
        Records want = {"3, 0, --> vantor_sign_set, " + traced, "3, 0, <-- vantor_sign_set, " + traced + ", Returns 0"};
        EXPECT_EQ(newRecords(), want);
    }
    SignContext fresh;
    EXPECT_STREQ(ctx->inputFile, fresh.inputFile);
    EXPECT_EQ(ctx->slot, fresh.slot);
    EXPECT_EQ(ctx->inputFileType, fresh.inputFileType);
    vantor_sign_cleanup(ctx);
}

TEST_F(OptionsTest, GraphometricDataIsReplacedByANewCopyOfAnyLength) {
    SignContext* ctx = vantor_sign_init();
    std::string big(5000, 'g');
    EXPECT_EQ(vantor_sign_set_string(ctx, VANTOR_OPT_PDF_GRAPHOMETRIC_DATA, big.c_str()), 0u);
    big[0] = 'X';
    EXPECT_EQ(std::string(ctx->graphometricData), std::string(5000, 'g'));
    EXPECT_EQ(vantor_sign_set_string(ctx, VANTOR_OPT_PDF_GRAPHOMETRIC_DATA, "short"), 0u);
    EXPECT_STREQ(ctx->graphometricData, "short");
    vantor_sign_cleanup(ctx);
}

// The remote signers at debug level, against stand-ins of both services:
// the password and the OTP reach the service and no log line, whether the
// service signs, refuses, answers with something that is not XML, or
// echoes the request it was sent.
TEST_F(OptionsTest, RemoteSigningKeepsTheCredentialsOutOfTheLog) {
    vt::TestPki pki(false);
    const std::string input = file("in.txt", "text");
    for (int service : {1, 2}) {
        for (const char* mode : {"", "echo", "refuse", "notxml"}) {
            SCOPED_TRACE(std::to_string(service) + " " + mode);
            std::vector<std::string> args = {"--cert", pki.cert("qualified"), "--key", pki.key("qualified"),
                                             "--user", "rsuser", "--password", "RsPassSecret", "--otp", "OtpPinSecret"};
            if (service == 2)
                args.insert(args.end(), {"--code", "code-9", "--ns", kRemoteSecondServiceNs});
            else
                args.insert(args.end(), {"--hsm", "HSM-A", "--otpauth", "sms", "--ns", kRemoteFirstServiceNs});
            vt::Peer peer(service == 2 ? "remote_sign_second.py" : "remote_sign_first.py", args, mode);
            SignContext* ctx = vantor_sign_init();
            vantor_sign_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
            vantor_sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, m_dir.file("out.p7m").c_str());
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_SERVICE_URL, peer.url("/ws").c_str());
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_USERNAME, "rsuser");
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_PASSWORD, "RsPassSecret");
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_OTP_PIN, "OtpPinSecret");
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_HSMTYPE, "HSM-A");
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_TYPE_OTP_AUTH, "sms");
            vantor_sign_set_string(ctx, VANTOR_OPT_RS_USER_CODE, "code-9");
            vantor_sign_set_int(ctx, VANTOR_OPT_RS_SERVICE_TYPE, service);
            const uint32_t rc = vantor_sign_sign(ctx);
            vantor_sign_cleanup(ctx);
            EXPECT_EQ(rc == 0, std::string(mode).empty() || std::string(mode) == "echo");
            auto requests = peer.requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_NE(requests[0].body.find("RsPassSecret"), std::string::npos);
            EXPECT_EQ(requests[0].note, "ok");
        }
    }
    std::string text = vt::readFile(m_log);
    // The echo was logged, cut: the service's own element names too.
    EXPECT_NE(text.find("try to parse: "), std::string::npos);
    EXPECT_EQ(text.find("<note>"), std::string::npos);
    expectNoSecretInLog();
}

// ------------------------------------------------------- verify / read ----

TEST_F(OptionsTest, VerifyOptionsSetTheContextAndOnlyRevocationLogs) {
    VerifyContext* ctx = vantor_verify_init();
    newRecords();
    // Each call's entry and exit lines, both with the option number.
    auto traced = [&](int32_t option) {
        const std::string call = "Context: " + ptr(ctx) + ", Option: " + std::to_string(option);
        return Records{"3, 0, --> vantor_verify_set, " + call, "3, 0, <-- vantor_verify_set, " + call + ", Returns 0"};
    };
    auto join = [](std::initializer_list<Records> parts) {
        Records all;
        for (const Records& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };

    EXPECT_EQ(vantor_verify_set_string(ctx, VANTOR_OPT_INPUTFILE, "/tmp/in.p7m"), 0u);
    EXPECT_EQ(vantor_verify_set(ctx, VANTOR_OPT_OUTPUTFILE, reinterpret_cast<intptr_t>("/tmp/report.xml")), 0u);
    EXPECT_EQ(vantor_verify_set_string(ctx, VANTOR_OPT_PLAINTEXT, "/tmp/content.bin"), 0u);
    EXPECT_EQ(vantor_verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, 6), 0u);
    EXPECT_EQ(join({traced(VANTOR_OPT_INPUTFILE), traced(VANTOR_OPT_OUTPUTFILE), traced(VANTOR_OPT_PLAINTEXT),
                    traced(VANTOR_OPT_INPUTFILE_TYPE)}),
              newRecords());
    EXPECT_EQ(vantor_verify_set(ctx, VANTOR_OPT_REVOCATION, 1), 0u);
    Records revocation = traced(VANTOR_OPT_REVOCATION);
    revocation.insert(revocation.begin() + 1, "4, 0, vantor_verify_set, Revocation: 1");
    EXPECT_EQ(revocation, newRecords());

    EXPECT_STREQ(ctx->inputFile, "/tmp/in.p7m");
    EXPECT_STREQ(ctx->reportFile, "/tmp/report.xml");
    EXPECT_STREQ(ctx->plainTextFile, "/tmp/content.bin");
    EXPECT_EQ(ctx->inputFileType, 6);
    EXPECT_EQ(ctx->revocation, 1);

    for (int32_t option : {0, 1, 2, 3, 6, 10, 12, 14, 15, 17, 18, 20, 23, 60, 99, -7}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(vantor_verify_set_string(ctx, option, "/tmp/other"), 0u);
        EXPECT_EQ(newRecords(), traced(option));
    }
    EXPECT_STREQ(ctx->inputFile, "/tmp/in.p7m");
    EXPECT_STREQ(ctx->reportFile, "/tmp/report.xml");
    EXPECT_EQ(ctx->inputFileType, 6);
    EXPECT_EQ(ctx->revocation, 1);
    vantor_verify_cleanup(ctx);
}

TEST_F(OptionsTest, ReadOptionsSetTheContextWithoutLogLines) {
    ReadContext* ctx = vantor_read_init();
    newRecords();
    Records want;
    for (int32_t option : {VANTOR_OPT_INPUTFILE, VANTOR_OPT_OUTPUTFILE, VANTOR_OPT_INPUTFILE_TYPE, 0, 13, 16, 10, 99}) {
        const std::string call = "Context: " + ptr(ctx) + ", Option: " + std::to_string(option);
        want.push_back("3, 0, --> vantor_read_set, " + call);
        want.push_back("3, 0, <-- vantor_read_set, " + call + ", Returns 0");
    }
    EXPECT_EQ(vantor_read_set_string(ctx, VANTOR_OPT_INPUTFILE, "/tmp/in.tsd"), 0u);
    EXPECT_EQ(vantor_read_set(ctx, VANTOR_OPT_OUTPUTFILE, reinterpret_cast<intptr_t>("/tmp/out.bin")), 0u);
    EXPECT_EQ(vantor_read_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, 6), 0u);
    for (int32_t option : {0, 13, 16, 10, 99}) EXPECT_EQ(vantor_read_set_string(ctx, option, "/tmp/x"), 0u);
    EXPECT_EQ(newRecords(), want);
    EXPECT_STREQ(ctx->inputFile, "/tmp/in.tsd");
    EXPECT_STREQ(ctx->outputFile, "/tmp/out.bin");
    EXPECT_EQ(ctx->inputFileType, 6);
    vantor_read_cleanup(ctx);
}

// -------------------------------------------------------------- global ----

TEST_F(OptionsTest, GlobalOptionsSetTheProcessWideValues) {
    g_settings.proxyPort = -1;
    newRecords();

    EXPECT_EQ(vantor_set_string(VANTOR_OPT_CACERT_DIR, "/tmp/ca dir"), 0u);
    EXPECT_STREQ(g_settings.caCertDir, "/tmp/ca dir");
    EXPECT_TRUE(g_settings.caCertDirSet);
    EXPECT_EQ(newRecords(), Records{"4, 0, vantor_set, set VANTOR_OPT_CACERT_DIR: /tmp/ca dir"});

    // A proxy set before any port is used without a port of its own.
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_PROXY, "http://pu:ProxyUrlSecret@127.0.0.1:3128"), 0u);
    EXPECT_STREQ(g_settings.proxyHost, "http://pu:ProxyUrlSecret@127.0.0.1:3128");
    EXPECT_EQ(g_settings.proxyPort, 0);
    EXPECT_EQ(newRecords(), Records{"4, 0, vantor_set, Proxy: http://****@127.0.0.1:3128"});

    EXPECT_EQ(vantor_set_int(VANTOR_OPT_PROXY_PORT, 8080), 0u);
    EXPECT_EQ(g_settings.proxyPort, 8080);
    EXPECT_EQ(vantor_set(VANTOR_OPT_PROXY, reinterpret_cast<intptr_t>("127.0.0.1")), 0u);
    EXPECT_EQ(g_settings.proxyPort, 8080);
    EXPECT_EQ(newRecords(), (Records{"4, 0, vantor_set, ProxyPort: 8080", "4, 0, vantor_set, Proxy: 127.0.0.1"}));

    EXPECT_EQ(vantor_set_string(VANTOR_OPT_PROXY_USERPASS, "proxyuser:ProxyUserSecret"), 0u);
    EXPECT_EQ(g_settings.proxyUserPass, "proxyuser:ProxyUserSecret");
    EXPECT_EQ(newRecords(), Records{"4, 0, vantor_set, ProxyUsrPass: ****"});

    EXPECT_EQ(vantor_set_int(VANTOR_OPT_TIMEOUT, 5000), 0u);
    EXPECT_EQ(g_settings.requestTimeoutMs, 5000);
    EXPECT_TRUE(newRecords().empty());

    // The trust-list option hands the address to the loader and returns its
    // result. The loader first wants a CA directory that is there.
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_CACERT_DIR, "/tmp"), 0u);
    newRecords();
    uint32_t rc = vantor_set_string(VANTOR_OPT_TSL_URL, "http://tu:TslUrlSecret@127.0.0.1:1/tsl.xml");
    EXPECT_GE(rc, VANTOR_ERROR_TSL_DOWNLOAD);
    EXPECT_LE(rc, VANTOR_ERROR_CACERT_DIR_NOT_SET);
    Records tsl = newRecords();
    ASSERT_FALSE(tsl.empty());
    EXPECT_EQ(tsl[0], "4, 0, vantor_set, set VANTOR_OPT_TSL_URL: http://****@127.0.0.1:1/tsl.xml");

    expectNoSecretInLog();
}

TEST_F(OptionsTest, LogLevelAndLogFileOptionsDriveTheLogger) {
    EXPECT_EQ(vantor_set_int(VANTOR_OPT_LOGLEVEL, 3), 0u);
    EXPECT_EQ(g_logger.getLevel(), 3);
    vantor_set_int(VANTOR_OPT_PROXY_PORT, 1);  // a debug line: not written at level 3
    EXPECT_TRUE(newRecords().empty());
    EXPECT_EQ(vantor_set(VANTOR_OPT_LOGLEVEL, 4), 0u);
    vantor_set_int(VANTOR_OPT_PROXY_PORT, 2);
    EXPECT_EQ(newRecords(), Records{"4, 0, vantor_set, ProxyPort: 2"});

    std::string other = m_dir.file("other.log");
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_LOGFILE, other.c_str()), 0u);
    EXPECT_EQ(std::string(g_logger.getLogFile()), other);
    vantor_set_int(VANTOR_OPT_PROXY_PORT, 3);
    EXPECT_TRUE(newRecords().empty());
    EXPECT_EQ(vt::readLines(other).size(), 1u);
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_LOGFILE, ""), 0u);
    vantor_set_int(VANTOR_OPT_PROXY_PORT, 4);
    EXPECT_EQ(vt::readLines(other).size(), 1u);
}

TEST_F(OptionsTest, UnknownGlobalOptionsChangeNothing) {
    VantorSettings before = g_settings;
    newRecords();
    for (int32_t option : {-3, 0, 1, 7, 13, 16, 18, 25, 35, 59, 61, 70, 100}) {
        SCOPED_TRACE(option);
        EXPECT_EQ(vantor_set_string(option, "/tmp/value"), 0u);
    }
    EXPECT_EQ(g_logger.getLevel(), 4);
    EXPECT_EQ(std::string(g_logger.getLogFile()), m_log);
    EXPECT_STREQ(g_settings.caCertDir, before.caCertDir);
    EXPECT_EQ(g_settings.caCertDirSet, before.caCertDirSet);
    EXPECT_STREQ(g_settings.proxyHost, before.proxyHost);
    EXPECT_EQ(g_settings.proxyPort, before.proxyPort);
    EXPECT_EQ(g_settings.requestTimeoutMs, before.requestTimeoutMs);
    EXPECT_TRUE(newRecords().empty());
}

TEST_F(OptionsTest, PropertiesOptionsLoadIntoTheProcessWideTables) {
    std::string oid = file("oid.properties", "2.5.4.3=Common Name\r\n1.2.3=Custom\r\n");
    newRecords();
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_OID_MAP_FILE, oid.c_str()), 0u);
    EXPECT_EQ(newRecords(), Records{"4, 0, vantor_set, VANTOR_OPT_OID_MAP_FILE: " + oid});
    EXPECT_EQ(lookup(g_oidMap, "2.5.4.3"), "Common Name");
    EXPECT_EQ(lookup(g_oidMap, "1.2.3"), "Custom");

    std::string missing = m_dir.file("missing.properties");
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_OID_MAP_FILE, missing.c_str()), 2u);
    const std::string unreadable = "1, 2, ZelProperties::load, " + missing +
                                   ": properties file cannot be read (No such file or directory)";
    EXPECT_EQ(newRecords(), (Records{"4, 0, vantor_set, VANTOR_OPT_OID_MAP_FILE: " + missing, unreadable}));
    EXPECT_EQ(lookup(g_oidMap, "2.5.4.3"), "Common Name");

    std::string props = file("second.properties", "key=value\n");
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_PROPERTIES_FILE, props.c_str()), 0u);
    EXPECT_EQ(lookup(g_properties, "key"), "value");
    EXPECT_EQ(lookup(g_oidMap, "key"), "<absent>");
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_PROPERTIES_FILE, missing.c_str()), 2u);
    EXPECT_EQ(newRecords(), Records{unreadable});
}

TEST_F(OptionsTest, SignAndVerifyInitsLoadOidTxtOnlyWhileTheMapIsEmpty) {
    ASSERT_EQ(g_oidMap.getTable()->getCount(), 0u);
    vt::TempDir cwd;
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);

    // No file: the init still returns its context. The file is optional, so
    // one info line says where it was looked for, the first time only, and
    // no error is logged.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string missingLine = "3, 0, vantor_verify_init, No OID display-name file " + std::string(here) +
                                    "/OID.txt: object identifiers stay in dotted form";
    VerifyContext* v0 = vantor_verify_init();
    ASSERT_NE(v0, nullptr);
    SignContext* s0 = vantor_sign_init();
    ASSERT_NE(s0, nullptr);
    Records r = newRecords();
    EXPECT_EQ(std::count(r.begin(), r.end(), missingLine), 1) << ::testing::PrintToString(r);
    for (const std::string& line : r) EXPECT_NE(line.rfind("1, ", 0), 0u) << line;
    vantor_sign_cleanup(s0);
    vantor_verify_cleanup(v0);

    vt::writeFile(cwd.file("OID.txt"), "2.5.4.3=CN\r\n2.5.4.10=O\r\n");
    ReadContext* rc = vantor_read_init();
    EXPECT_EQ(g_oidMap.getTable()->getCount(), 0u);
    vantor_read_cleanup(rc);

    SignContext* s = vantor_sign_init();
    EXPECT_EQ(g_oidMap.getTable()->getCount(), 2u);
    EXPECT_EQ(lookup(g_oidMap, "2.5.4.3"), "CN");

    vt::writeFile(cwd.file("OID.txt"), "2.5.4.3=Changed\n9.9.9=New\n");
    VerifyContext* v = vantor_verify_init();
    SignContext* s2 = vantor_sign_init();
    EXPECT_EQ(g_oidMap.getTable()->getCount(), 2u);
    EXPECT_EQ(lookup(g_oidMap, "2.5.4.3"), "CN");
    vantor_verify_cleanup(v);
    vantor_sign_cleanup(s2);
    vantor_sign_cleanup(s);

    // Emptied again, the map is read anew by the next init.
    g_oidMap.getTable()->removeAll();
    VerifyContext* v2 = vantor_verify_init();
    EXPECT_EQ(lookup(g_oidMap, "9.9.9"), "New");
    vantor_verify_cleanup(v2);
}

// ------------------------------------------------------- refused text ----

// A path or address that does not fit its field is refused: a cut one would
// name another file or peer. The field is left empty and one error line
// says why; other texts are still cut to fit.
TEST_F(OptionsTest, LongPathsAndAddressesAreRefused) {
    const std::string longPath = "/" + std::string(299, 'p');
    const std::string fitting = "/" + std::string(258, 'p');
    auto refusal = [](const char* tag, const char* name, size_t length) {
        return "1, 84000001, " + std::string(tag) + ", " + name + ": value of " + std::to_string(length) +
               " characters refused, the field holds 259";
    };

    SignContext* ctx = vantor_sign_init();
    struct SignCase {
        int option;
        const char* name;
        char* field;
        const char* tag;
    } signCases[] = {
        {VANTOR_OPT_PKCS11, "VANTOR_OPT_PKCS11", ctx->pkcs11Module, "vantor_sign_set"},
        {VANTOR_OPT_INPUTFILE, "VANTOR_OPT_INPUTFILE", ctx->inputFile, "vantor_sign_set"},
        {VANTOR_OPT_OUTPUTFILE, "VANTOR_OPT_OUTPUTFILE", ctx->outputFile, "vantor_sign_set"},
        {VANTOR_OPT_TSA_URL, "VANTOR_OPT_TSA_URL", ctx->tsaUrl, "vantor_sign_set"},
        {VANTOR_OPT_PDF_IMAGEPATH, "VANTOR_OPT_PDF_IMAGEPATH", ctx->pdfImagePath, "vantor_sign_set"},
        {VANTOR_OPT_RS_SERVICE_URL, "VANTOR_OPT_RS_SERVICE_URL", ctx->rsServiceUrl, "vantor_sign_set"},
        {ORBEL_OPT_P12_FILEPATH, "ORBEL_OPT_P12_FILEPATH", ctx->p12File, "orbel_sign_setopt"},
    };
    for (const SignCase& c : signCases) {
        SCOPED_TRACE(c.name);
        // A value that fits is kept whole, then a longer one empties the field.
        EXPECT_EQ(vantor_sign_set_string(ctx, c.option, fitting.c_str()), 0u);
        EXPECT_EQ(std::string(c.field), fitting);
        newRecords();
        EXPECT_EQ(vantor_sign_set_string(ctx, c.option, longPath.c_str()), VANTOR_ERROR_GENERIC);
        EXPECT_STREQ(c.field, "");
        Records r = newRecords();
        EXPECT_NE(std::find(r.begin(), r.end(), refusal(c.tag, c.name, 300)), r.end());
    }

    // Other texts are cut silently.
    EXPECT_EQ(vantor_sign_set_string(ctx, VANTOR_OPT_ALIAS, std::string(300, 'a').c_str()), 0u);
    EXPECT_EQ(std::strlen(ctx->alias), 259u);
    EXPECT_EQ(vantor_sign_set_string(ctx, VANTOR_OPT_RS_PASSWORD, ("RsPassSecret" + std::string(50, 'x')).c_str()),
              0u);
    EXPECT_EQ(std::strlen(ctx->rsPassword), 39u);
    for (const std::string& line : newRecords()) EXPECT_EQ(line.rfind("1, ", 0), std::string::npos) << line;

    // A refused address logs none of its credentials.
    std::string url = "http://user:TsaUrlSecret" + std::string(300, 's') + "@127.0.0.1/tsa";
    EXPECT_EQ(vantor_sign_set_string(ctx, VANTOR_OPT_TSA_URL, url.c_str()), VANTOR_ERROR_GENERIC);
    EXPECT_STREQ(ctx->tsaUrl, "");
    EXPECT_EQ(vt::readFile(m_log).find("sss"), std::string::npos);
    vantor_sign_cleanup(ctx);

    VerifyContext* v = vantor_verify_init();
    ReadContext* rd = vantor_read_init();
    struct FamilyCase {
        std::function<uint32_t(const char*)> set;
        const char* field;
        const char* tag;
        const char* name;
    } familyCases[] = {
        {[v](const char* s) { return vantor_verify_set_string(v, VANTOR_OPT_INPUTFILE, s); }, v->inputFile,
         "vantor_verify_set", "VANTOR_OPT_INPUTFILE"},
        {[v](const char* s) { return vantor_verify_set_string(v, VANTOR_OPT_OUTPUTFILE, s); }, v->reportFile,
         "vantor_verify_set", "VANTOR_OPT_OUTPUTFILE"},
        {[v](const char* s) { return vantor_verify_set_string(v, VANTOR_OPT_PLAINTEXT, s); }, v->plainTextFile,
         "vantor_verify_set", "VANTOR_OPT_PLAINTEXT"},
        {[rd](const char* s) { return vantor_read_set_string(rd, VANTOR_OPT_INPUTFILE, s); }, rd->inputFile,
         "vantor_read_set", "VANTOR_OPT_INPUTFILE"},
        {[rd](const char* s) { return vantor_read_set_string(rd, VANTOR_OPT_OUTPUTFILE, s); }, rd->outputFile,
         "vantor_read_set", "VANTOR_OPT_OUTPUTFILE"},
        {[](const char* s) { return vantor_set_string(VANTOR_OPT_CACERT_DIR, s); }, g_settings.caCertDir,
         "vantor_set", "VANTOR_OPT_CACERT_DIR"},
        {[](const char* s) { return vantor_set_string(VANTOR_OPT_PROXY, s); }, g_settings.proxyHost, "vantor_set",
         "VANTOR_OPT_PROXY"},
    };
    for (const FamilyCase& c : familyCases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.name);
        EXPECT_EQ(c.set(fitting.c_str()), 0u);
        EXPECT_EQ(std::string(c.field), fitting);
        newRecords();
        EXPECT_EQ(c.set(longPath.c_str()), VANTOR_ERROR_GENERIC);
        EXPECT_STREQ(c.field, "");
        Records r = newRecords();
        EXPECT_NE(std::find(r.begin(), r.end(), refusal(c.tag, c.name, 300)), r.end());
    }
    // A refused CA directory is not a directory set: the next init loads none.
    EXPECT_FALSE(g_settings.caCertDirSet);
    vantor_verify_cleanup(v);
    vantor_read_cleanup(rd);

    // A refused log file stops logging, after the line that says why.
    const std::string longLog = m_dir.path() + "/" + std::string(300, 'l');
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_LOGFILE, longLog.c_str()), VANTOR_ERROR_GENERIC);
    EXPECT_STREQ(g_logger.getLogFile(), "");
    Records r = newRecords();
    EXPECT_NE(std::find(r.begin(), r.end(), refusal("vantor_set", "VANTOR_OPT_LOGFILE", longLog.size())),
              r.end());

    // In a configuration file, a refused path stops the walk like any
    // failing entry.
    g_logger.setLogFile(m_log.c_str());
    VerifyContext* cv = vantor_verify_init();
    std::string cfg = file("verify.cfg", "plaintext=" + longPath + "\n");
    EXPECT_EQ(vantor_verify_set_string(cv, VANTOR_OPT_CONFIG_FILE, cfg.c_str()), VANTOR_ERROR_GENERIC);
    EXPECT_STREQ(cv->plainTextFile, "");
    vantor_verify_cleanup(cv);
    expectNoSecretInLog();
}

// ---------------------------------------------------- configuration file ----

TEST_F(OptionsTest, SignConfigurationFileAppliesEachKnownKey) {
    SignContext* ctx = vantor_sign_init();
    vantor_sign_set_int(ctx, VANTOR_OPT_DETACHED, 1);
    std::string cfg = file("sign.cfg",
                           "# alias=from-comment\r\n"
                           "[signing]\r\n"
                           "slot=1\r\n"
                           "cades=1\r\n"
                           "tsausername=user\r\n"
                           "tsapassword=CfgTsaSecret\r\n"
                           "loglevel=1\r\n"
                           "alias=first\r\n"
                           "alias=second\r\n"
                           "slot =7\r\n"
                           "inputfile=/tmp/in.pdf\r\n"
                           "inputfiletype= 2\r\n"
                           "detached=yes\r\n"
                           "pin=CfgPinSecret\r\n"
                           "InputFile=/tmp/wrong.pdf\r\n");
    newRecords();
    EXPECT_EQ(vantor_sign_set_string(ctx, VANTOR_OPT_CONFIG_FILE, cfg.c_str()), 0u);
    EXPECT_EQ(ctx->slot, 1);              // "slot " with a blank is another key
    EXPECT_TRUE(ctx->cades);
    EXPECT_STREQ(ctx->tsaUserName, "user");
    EXPECT_STREQ(ctx->tsaPassword, "CfgTsaSecret");
    EXPECT_STREQ(ctx->alias, "second");   // the last occurrence wins
    EXPECT_STREQ(ctx->inputFile, "/tmp/in.pdf");  // no carriage return kept
    EXPECT_EQ(ctx->inputFileType, 2);     // integer option given as text
    EXPECT_EQ(ctx->detached, 0);          // text without digits gives 0
    EXPECT_STREQ(ctx->pin, "");           // not a configuration key
    EXPECT_EQ(g_logger.getLevel(), 4);    // another family's option

    // Every one of the 12 distinct keys goes through the setter with its
    // entry and exit lines; then the configuration call's own exit line.
    Records r = newRecords();
    std::string p = ptr(ctx);
    size_t entries = 0, exits = 0;
    for (const std::string& line : r) {
        if (line.rfind("3, 0, --> vantor_sign_set, Context: " + p + ", Option: ", 0) == 0) ++entries;
        if (line.rfind("3, 0, <-- vantor_sign_set, Context: " + p + ", Option: ", 0) == 0 &&
            line.size() > 11 && line.compare(line.size() - 11, 11, ", Returns 0") == 0)
            ++exits;
    }
    EXPECT_EQ(entries, 13u);
    EXPECT_EQ(exits, 13u);
    EXPECT_EQ(r.front(), "3, 0, --> vantor_sign_set, Context: " + p + ", Option: 19");
    EXPECT_EQ(r.back(), "3, 0, <-- vantor_sign_set, Context: " + p + ", Option: 19, Returns 0");
    EXPECT_NE(std::find(r.begin(), r.end(),
                        "3, 0, vantor_sign_set, Context: " + p + ", Option: VANTOR_OPT_TSA_PASSWORD, Value: ****"),
              r.end());
    vantor_sign_cleanup(ctx);
    expectNoSecretInLog();
}

TEST_F(OptionsTest, ConfigurationFileThatCannotBeOpenedSetsNothing) {
    std::string missing = m_dir.file("missing.cfg");
    SignContext* s = vantor_sign_init();
    VerifyContext* v = vantor_verify_init();
    ReadContext* r = vantor_read_init();
    newRecords();
    EXPECT_EQ(vantor_sign_set_string(s, VANTOR_OPT_CONFIG_FILE, missing.c_str()), 2u);
    // The failing configuration option: its one error line, then the exit
    // line with the code.
    EXPECT_EQ(newRecords(),
              (Records{"3, 0, --> vantor_sign_set, Context: " + ptr(s) + ", Option: 19",
                       "1, 2, ZelProperties::load, " + missing +
                           ": properties file cannot be read (No such file or directory)",
                       "3, 0, <-- vantor_sign_set, Context: " + ptr(s) + ", Option: 19, Returns 2"}));
    EXPECT_EQ(vantor_verify_set_string(v, VANTOR_OPT_CONFIG_FILE, missing.c_str()), 2u);
    EXPECT_EQ(vantor_read_set_string(r, VANTOR_OPT_CONFIG_FILE, missing.c_str()), 2u);
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_CONFIG_FILE, missing.c_str()), 2u);
    vantor_sign_cleanup(s);
    vantor_verify_cleanup(v);
    vantor_read_cleanup(r);
}

TEST_F(OptionsTest, VerifyAndReadConfigurationFiles) {
    std::string cfg = file("verify.cfg",
                           "inputfile=/data/signed.p7m\r\n"
                           "outputfile=/data/report.xml\r\n"
                           "plaintext=/data/content.txt\r\n"
                           "revocation=1\r\n"
                           "inputfiletype=+1\r\n"
                           "logfile=/tmp/should-not-be-used.log\r\n"
                           "Revocation=0\r\n");
    VerifyContext* v = vantor_verify_init();
    EXPECT_EQ(vantor_verify_set(v, VANTOR_OPT_CONFIG_FILE, reinterpret_cast<intptr_t>(cfg.c_str())), 0u);
    EXPECT_STREQ(v->inputFile, "/data/signed.p7m");
    EXPECT_STREQ(v->reportFile, "/data/report.xml");
    EXPECT_STREQ(v->plainTextFile, "/data/content.txt");
    EXPECT_EQ(v->revocation, 1);
    EXPECT_EQ(v->inputFileType, 1);
    EXPECT_EQ(std::string(g_logger.getLogFile()), m_log);
    vantor_verify_cleanup(v);

    ReadContext* r = vantor_read_init();
    EXPECT_EQ(vantor_read_set_string(r, VANTOR_OPT_CONFIG_FILE, cfg.c_str()), 0u);
    EXPECT_STREQ(r->inputFile, "/data/signed.p7m");
    EXPECT_STREQ(r->outputFile, "/data/report.xml");
    EXPECT_EQ(r->inputFileType, 1);
    vantor_read_cleanup(r);
}

TEST_F(OptionsTest, GlobalConfigurationFileStopsAtTheFirstFailingEntry) {
    g_settings.proxyPort = -1;
    g_settings.requestTimeoutMs = -1;
    std::string ok = file("global.cfg", "timeout=5000\nproxyport=8080\nloglevel=4\n");
    EXPECT_EQ(vantor_set_string(VANTOR_OPT_CONFIG_FILE, ok.c_str()), 0u);
    EXPECT_EQ(g_settings.requestTimeoutMs, 5000);
    EXPECT_EQ(g_settings.proxyPort, 8080);

    // The walk follows the table's enumeration order; find where the failing
    // entry falls in it.
    g_settings = VantorSettings();
    std::string content = "timeout=7000\nproxyport=9090\nproxy=127.0.0.1\ncacertdir=/tmp/ca-from-cfg\n"
                          "oidmap=" + m_dir.file("missing-oid.txt") + "\n";
    std::string bad = file("failing.cfg", content);
    ZelProperties order;
    ASSERT_EQ(order.load(bad.c_str()), 0u);
    std::vector<std::string> keys;
    const char* k = nullptr;
    const char* val = nullptr;
    for (auto* e = order.getTable()->getFirstEntry(); e;) {
        e = order.getTable()->getNextEntry(e, &k, &val);
        keys.push_back(k);
    }
    auto failing = std::find(keys.begin(), keys.end(), "oidmap");
    ASSERT_NE(failing, keys.end());

    EXPECT_EQ(vantor_set_string(VANTOR_OPT_CONFIG_FILE, bad.c_str()), 2u);
    auto applied = [](const std::string& key) {
        if (key == "timeout") return g_settings.requestTimeoutMs == 7000;
        if (key == "proxyport") return g_settings.proxyPort == 9090;
        if (key == "proxy") return std::string(g_settings.proxyHost) == "127.0.0.1";
        if (key == "cacertdir") return g_settings.caCertDirSet;
        return false;
    };
    size_t before = 0, after = 0;
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        if (it == failing) continue;
        SCOPED_TRACE(*it);
        if (it < failing) {
            EXPECT_TRUE(applied(*it));
            ++before;
        } else {
            EXPECT_FALSE(applied(*it));
            ++after;
        }
    }
    // The file is laid out so that the failing entry has neighbours on both sides.
    EXPECT_GT(before, 0u);
    EXPECT_GT(after, 0u);
}

}  // namespace
