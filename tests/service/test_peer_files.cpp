// Files that certification authorities and peers really make, through
// libvantor.so as a host loads it: certificates with UUID object identifiers
// (ITU-T X.667), signers named by subjectKeyIdentifier (RFC 5652 §5.3),
// PKCS#12 files with a SHA-256 MAC (OpenSSL 3), envelopes of empty content,
// and detached envelopes inside the content of another. Every file is made
// by openssl (or from openssl's output by the DER helper of the envelope
// tests), and openssl's verdict is the oracle where it has one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/peers.h"
#include "support/test_support.h"
#include "support/vantor_so.h"
#include "test_verify_p7m_fixtures.h"

namespace {

using vt::api;
using vt::SoVerification;

// A UUID arc (2.25 and a 128-bit number) in the subject, the policies and
// a private extension of the signer certificate.
const char* const kUuidOid = "2.25.329800735698586629295641978511506172918";
const char* const kUuidExtension = "2.25.329800735698586629295641978511506172919";

// The status bits of a fully valid signature without revocation checking.
constexpr uint32_t kValid = vtv::kValidBits;

// Occurrences of needle in text.
int countOf(const std::string& text, const std::string& needle) {
    int n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

class PeerFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki(false);
        dir = new vt::TempDir();
        vt::writeFile(file("dertool.py"), vtv::kDerTool);
        vt::writeFile(file("uuid.cnf"), std::string("oid_section = uuid_oids\n"
                                                    "[uuid_oids]\n"
                                                    "uuidAttribute = ") + kUuidOid +
                                            "\n[req]\ndistinguished_name = dn\nprompt = no\n"
                                            "[dn]\nC = IT\nO = Vantor Test\nCN = UUID Signer\n"
                                            "uuidAttribute = uuid value\n");
        vt::writeFile(file("uuid.ext"), std::string("keyUsage = critical,nonRepudiation,digitalSignature\n"
                                                    "subjectKeyIdentifier = hash\n"
                                                    "authorityKeyIdentifier = keyid\n"
                                                    "certificatePolicies = ") + kUuidOid + "\n" +
                                            kUuidExtension + " = ASN1:UTF8String:private\n");
        const std::string q = vt::shq(pki->cert("qualified")), qk = vt::shq(pki->key("qualified"));
        const std::string p = vt::shq(pki->cert("plain")), pk = vt::shq(pki->key("plain"));
        const std::string sign = "openssl cms -sign -binary -md sha256 -outform DER";
        const std::string tsd = "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsd.py");
        const std::string tsa = "openssl ts -reply -config " + vt::shq(pki->path("tsa/tsa.cnf")) +
                                " -section tsa_signer -token_out";
        std::string script = "set -e; cd " + vt::shq(dir->path()) + "\n" +
            "printf 'hello signed world\\n' > content.txt\n"
            ": > empty.txt\n"
            // The UUID certificate, issued by the test CA.
            "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out uuid.key 2>/dev/null\n"
            "openssl req -new -key uuid.key -config uuid.cnf -out uuid.csr\n"
            "openssl x509 -req -in uuid.csr -CA " + vt::shq(pki->cert("subca")) + " -CAkey " +
            vt::shq(pki->path("keys/subca.key")) + " -set_serial 0x7001 -days 400 -sha256 -extfile uuid.ext"
            " -out uuid.pem 2>/dev/null\n" +
            sign + " -nodetach -signer uuid.pem -inkey uuid.key -in content.txt -out uuid.p7m\n" +
            // Signers named by subjectKeyIdentifier, with the CA certificates
            // in the set too, so that the match is by key identifier.
            sign + " -nodetach -keyid -certfile " + vt::shq(pki->chainPem()) + " -signer " + q + " -inkey " + qk +
            " -in content.txt -out keyid.p7m\n" +
            sign + " -keyid -signer " + q + " -inkey " + qk + " -in content.txt -out keyid-detached.p7m\n" +
            sign + " -nodetach -keyid -signer " + q + " -inkey " + qk + " -signer " + p + " -inkey " + pk +
            " -in content.txt -out keyid-two.p7m\n" +
            sign + " -nodetach -keyid -nocerts -signer " + q + " -inkey " + qk + " -in content.txt -out keyid-nocerts.p7m\n" +
            sign + " -nodetach -nocerts -signer " + q + " -inkey " + qk + " -in content.txt -out nocerts.p7m\n" +
            // Countersignatures (RFC 5652 §11.4) by key identifier, with the
            // certificate already in the set: over the signature value of an
            // issuerAndSerialNumber signer and of a key-identified one.
            sign + " -nodetach -signer " + q + " -inkey " + qk + " -in content.txt -out attached.p7m\n" +
            "python3 dertool.py sigvalue attached.p7m sigvalue.bin\n" +
            sign + " -nodetach -keyid -signer " + q + " -inkey " + qk + " -in sigvalue.bin -out cs.p7m\n" +
            "python3 dertool.py attach_cs attached.p7m keyid-cs.p7m cs.p7m\n" +
            "python3 dertool.py sigvalue keyid.p7m keyidsig.bin\n" +
            sign + " -nodetach -keyid -signer " + q + " -inkey " + qk + " -in keyidsig.bin -out cs2.p7m\n" +
            "python3 dertool.py attach_cs keyid.p7m keyid-keyid-cs.p7m cs2.p7m\n" +
            // Empty content, attached by openssl.
            sign + " -nodetach -signer " + q + " -inkey " + qk + " -in empty.txt -out empty-openssl.p7m\n" +
            // Detached envelopes inside the content of others.
            sign + " -signer " + q + " -inkey " + qk + " -in content.txt -out detached.p7m\n" +
            sign + " -nodetach -signer " + q + " -inkey " + qk + " -in detached.p7m -out wraps-detached.p7m\n" +
            sign + " -nodetach -signer " + q + " -inkey " + qk + " -in wraps-detached.p7m -out wraps-wraps-detached.p7m\n" +
            "openssl ts -query -data detached.p7m -sha256 -cert -out detached.tsq\n" +
            tsa + " -queryfile detached.tsq -out detached.tst 2>/dev/null\n" +
            tsd + " detached.tsd --token detached.tst --content detached.p7m\n";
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
        log = file("vantor.log");
        std::remove(log.c_str());
        api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
        api().set_int(VANTOR_OPT_LOGLEVEL, 4);
        api().cleanup();
        api().set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str());
    }
    void TearDown() override { api().set_string(VANTOR_OPT_LOGFILE, ""); }

    static std::string file(const std::string& name) { return dir->file(name); }
    std::string logText() const { return vt::fileExists(log) ? vt::readFile(log) : std::string(); }

    // Exit status of openssl cms -verify (0: valid); out receives the
    // extracted content when given.
    static int opensslVerify(const std::string& name, const std::string& content = "",
                             const std::string& out = "/dev/null") {
        std::string cmd = "openssl cms -verify -binary -inform DER -purpose any -CAfile " + vt::shq(pki->chainPem()) +
                          " -in " + vt::shq(file(name)) + " -out " + vt::shq(out);
        if (!content.empty()) cmd += " -content " + vt::shq(file(content));
        return vt::run(cmd + " >/dev/null 2>&1");
    }

    // vantor_read_read of input into output; the result code.
    static uint32_t extract(const std::string& input, int type, const std::string& output) {
        std::remove(output.c_str());
        ReadContext* ctx = api().read_init();
        api().read_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        api().read_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        api().read_set_string(ctx, VANTOR_OPT_OUTPUTFILE, output.c_str());
        uint32_t code = api().read_read(ctx);
        api().read_cleanup(ctx);
        return code;
    }

    inline static vt::TestPki* pki = nullptr;
    inline static vt::TempDir* dir = nullptr;
    std::string log;
};

// A signer certificate with a UUID arc in its subject, its policies and a
// private extension verifies like any other: the arc is printed exactly, in
// the record, the report and through the OID display-name map.
TEST_F(PeerFiles, UuidObjectIdentifiersAreRenderedExactly) {
    ASSERT_EQ(opensslVerify("uuid.p7m"), 0);
    const std::string report = file("uuid.xml");
    {
        SoVerification v(file("uuid.p7m"), VANTOR_FILETYPE_P7M, "", report);
        ASSERT_EQ(v.code, 0u) << logText();
        ASSERT_EQ(v.count(), 1);
        EXPECT_EQ(v.rec(0).status & kValid, kValid) << std::hex << v.rec(0).status;
        EXPECT_NE(std::string(v.rec(0).subject).find(std::string(kUuidOid) + "=uuid value"), std::string::npos)
            << v.rec(0).subject;
        EXPECT_NE(std::string(v.rec(0).subject).find("UUID Signer"), std::string::npos);
        EXPECT_NE(std::string(v.rec(0).issuer).find("Vantor Test"), std::string::npos);
        bool extension = false;
        for (int i = 0; i < v.rec(0).extensionCount; ++i)
            extension |= std::string(v.rec(0).extensions[i]).rfind(std::string(kUuidExtension) + ":", 0) == 0;
        EXPECT_TRUE(extension);
        // The report names the attribute by an element name of its own and
        // lists the policy.
        ASSERT_FALSE(v.report.empty()) << logText();
        EXPECT_NE(v.report.find("<_" + std::string(kUuidOid) + ">uuid value</_" + kUuidOid + ">"), std::string::npos)
            << v.report;
        EXPECT_NE(v.report.find(kUuidOid), v.report.rfind(kUuidOid));  // subject and policy
        EXPECT_NE(v.report.find("<status>OK</status>"), std::string::npos) << v.report;
    }
    // A display name for the UUID from the OID map file.
    vt::writeFile(file("oid.txt"), std::string(kUuidOid) + "=uuidAttribute\n" + kUuidExtension + "=uuidExtension\n");
    ASSERT_EQ(api().set_string(VANTOR_OPT_OID_MAP_FILE, file("oid.txt").c_str()), 0u);
    SoVerification v(file("uuid.p7m"), VANTOR_FILETYPE_P7M, "", report);
    ASSERT_EQ(v.code, 0u);
    EXPECT_NE(std::string(v.rec(0).subject).find("uuidAttribute=uuid value"), std::string::npos) << v.rec(0).subject;
    bool named = false;
    for (int i = 0; i < v.rec(0).extensionCount; ++i)
        named |= std::string(v.rec(0).extensions[i]).rfind("uuidExtension:", 0) == 0;
    EXPECT_TRUE(named);
    EXPECT_NE(v.report.find("<uuidAttribute>uuid value</uuidAttribute>"), std::string::npos) << v.report;
}

// RFC 5652 §5.3: a signer named by subjectKeyIdentifier is found by the
// certificates' subjectKeyIdentifier extension, as a signer, a second
// signer and a countersigner; openssl agrees on every file. Without its
// certificate in the envelope the outcome is that of an issuerAndSerialNumber
// signer without one.
TEST_F(PeerFiles, SignersIdentifiedBySubjectKeyIdentifier) {
    struct Case {
        const char* file;
        const char* content;  // detached content
        const char* signers;  // one letter per record, in any order: q qualified, p plain
        const char* counterSigners;  // of record 0
    } cases[] = {
        {"keyid.p7m", "", "q", ""},
        {"keyid-detached.p7m", "content.txt", "q", ""},
        {"keyid-two.p7m", "", "qp", ""},
        {"keyid-cs.p7m", "", "q", "q"},
        {"keyid-keyid-cs.p7m", "", "q", "q"},
    };
    auto sorted = [](std::string letters) {
        std::sort(letters.begin(), letters.end());
        return letters;
    };
    // The signers of records, one letter each, in alphabetical order: the
    // order of the records is not part of the check, since openssl writes the
    // signerInfos SET OF in DER order (X.690 §11.6), which for signers named
    // by key identifier follows the random test keys, not its -signer order.
    auto signersOf = [&](const SignerRecord* records, int count) {
        std::string found;
        for (int i = 0; i < count; ++i) {
            const SignerRecord& r = records[i];
            const std::string certificate(reinterpret_cast<const char*>(r.certificate),
                                          static_cast<size_t>(r.certificateLength));
            char who = '?';
            for (const char* name : {"qualified", "plain"})
                if (certificate == vt::readFile(pki->certDer(name))) who = name[0];
            found += who;
            if (who == '?') continue;
            const std::string name = who == 'q' ? "qualified" : "plain", serial = r.serial;
            EXPECT_EQ(r.status & kValid, kValid) << name << ": " << std::hex << r.status;
            const std::string expected = pki->serial(name);
            EXPECT_TRUE(serial.size() >= expected.size() &&
                        serial.compare(serial.size() - expected.size(), expected.size(), expected) == 0)
                << serial << " does not end in " << expected;
        }
        return sorted(found);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(opensslVerify(c.file, c.content), 0);
        SoVerification v(file(c.file), VANTOR_FILETYPE_P7M, *c.content ? file(c.content) : "");
        ASSERT_EQ(v.code, 0u) << logText();
        ASSERT_GE(v.count(), 1);
        EXPECT_EQ(signersOf(&v.rec(0), v.count()), sorted(c.signers));
        EXPECT_EQ(signersOf(v.rec(0).counterSigners, v.rec(0).counterSignerCount), sorted(c.counterSigners));
    }
    for (const char* missing : {"keyid-nocerts.p7m", "nocerts.p7m"}) {
        SCOPED_TRACE(missing);
        SoVerification v(file(missing), VANTOR_FILETYPE_P7M);
        EXPECT_EQ(v.code, VANTOR_ERROR_INVALID_FILE);
    }
}

// An empty file signed attached carries an empty eContent: it verifies as
// attached content (not as a detached signature), openssl extracts an empty
// file from it, and so does the library; also from openssl's own envelope.
TEST_F(PeerFiles, EmptyContentSignedAttached) {
    SignContext* ctx = api().sign_init();
    ASSERT_NE(ctx, nullptr);
    api().sign_set_string(ctx, ORBEL_OPT_P12_FILEPATH, pki->p12("qualified", true).c_str());
    api().sign_set_string(ctx, ORBEL_OPT_P12_PASSWORD, vt::TestPki::kP12Password);
    api().sign_set_string(ctx, VANTOR_OPT_INPUTFILE, file("empty.txt").c_str());
    api().sign_set_string(ctx, VANTOR_OPT_OUTPUTFILE, file("empty-ours.p7m").c_str());
    api().sign_set_int(ctx, VANTOR_OPT_CADES, 1);
    ASSERT_EQ(api().sign_sign(ctx), 0u) << logText();
    api().sign_cleanup(ctx);

    for (const char* name : {"empty-ours.p7m", "empty-openssl.p7m"}) {
        SCOPED_TRACE(name);
        const std::string byOpenssl = file("openssl.out"), byUs = file("ours.out");
        vt::writeFile(byOpenssl, "stale");
        EXPECT_EQ(opensslVerify(name, "", byOpenssl), 0);
        EXPECT_TRUE(vt::fileExists(byOpenssl));
        EXPECT_EQ(vt::readFile(byOpenssl), "");

        SoVerification v(file(name), VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u) << logText();
        ASSERT_EQ(v.count(), 1);
        EXPECT_EQ(v.rec(0).status & kValid, kValid) << std::hex << v.rec(0).status;

        vt::writeFile(byUs, "stale");
        EXPECT_EQ(extract(file(name), VANTOR_FILETYPE_P7M, byUs), 0u) << logText();
        ASSERT_TRUE(vt::fileExists(byUs));
        EXPECT_EQ(vt::readFile(byUs), "");
    }
}

// A detached envelope inside the content of an envelope or a ".tsd" has
// nothing to be verified over: its signers get no record, the walk ends at
// the level that holds it, and the report gives no reason of a certificate
// for a signer it never checked.
TEST_F(PeerFiles, DetachedEnvelopeInsideTheContent) {
    struct Case {
        const char* file;
        int type;
        int records;  // -1: no signer list
        bool timeStamp;
    } cases[] = {
        {"wraps-detached.p7m", VANTOR_FILETYPE_P7M, 1, false},
        {"wraps-wraps-detached.p7m", VANTOR_FILETYPE_P7M, 2, false},
        {"detached.tsd", VANTOR_FILETYPE_TSD, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string report = file("nested.xml");
        SoVerification v(file(c.file), c.type, "", report);
        ASSERT_EQ(v.code, 0u) << logText();
        ASSERT_EQ(v.count(), c.records);
        for (int i = 0; i < c.records; ++i) {
            EXPECT_NE(v.rec(i).status, VANTOR_STATUS_NO_CONTENT);
            EXPECT_EQ(v.rec(i).status & kValid, kValid) << std::hex << v.rec(i).status;
        }
        ASSERT_EQ(v.result.timeStampInfo != nullptr, c.timeStamp);
        if (c.timeStamp) {
            EXPECT_EQ(v.result.timeStampInfo->status & kValid, kValid);
        }
        ASSERT_FALSE(v.report.empty()) << logText();
        EXPECT_EQ(countOf(v.report, "<signer "), c.records < 0 ? 0 : c.records) << v.report;
        EXPECT_EQ(countOf(v.report, "<errorMessage>"), 0) << v.report;
        EXPECT_EQ(countOf(v.report, "<status>OK</status>"), (c.records < 0 ? 0 : c.records) + (c.timeStamp ? 1 : 0))
            << v.report;
    }
}

}  // namespace
