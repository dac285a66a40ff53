// Work and memory in proportion to the input, through libvantor.so as a host
// loads it: records naming one large certificate share its copy, RSA keys
// whose exponent or modulus the verifier does not take are refused with the
// reason in the error line and the report, and XML signatures that repeat a
// certificate verify as the plain ones do. Inputs are made by
// tests/tools/make_work_bounds.py (keys by openssl).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "support/vantor_so.h"
#include "support/xml_doc.h"
#include "vantor.h"

namespace {

using vt::api;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class WorkBounds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new vt::TempDir();
        ASSERT_EQ(vt::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                          vt::shq(at("key.pem")) + " 2>/dev/null"),
                  0);
        ASSERT_EQ(vt::run("openssl req -x509 -new -key " + vt::shq(at("key.pem")) +
                          " -subj /CN=Bounds -days 10 -out " + vt::shq(at("cert.pem")) +
                          " -addext keyUsage=critical,nonRepudiation,digitalSignature 2>/dev/null"),
                  0);
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string at(const std::string& name) { return s_dir->file(name); }

    // make_work_bounds.py with the suite's key; the path of OUT.
    static std::string make(const std::string& args, const std::string& out) {
        const std::string path = at(out);
        EXPECT_EQ(vt::run("python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_work_bounds.py") + " " +
                          vt::shq(at("key.pem")) + " " + args + " " + vt::shq(path)),
                  0)
            << args;
        return path;
    }

    // The error lines (level 1) of the log, as "tag, message".
    static std::vector<std::string> errorLines(const std::string& log) {
        std::vector<std::string> out;
        for (const std::string& line : vt::readLines(log)) {
            const size_t fields = line.find("], ");
            if (fields != std::string::npos && line.compare(fields + 3, 3, "1, ") == 0) out.push_back(line);
        }
        return out;
    }

    static vt::TempDir* s_dir;
};

vt::TempDir* WorkBounds::s_dir = nullptr;

// The largest resident set of the waited-for children so far, in kB.
long childrenPeakKb() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

// Verifies the file in a child process through the .so; true when the call
// returned 0 with `signers` records sharing one certificate copy whose
// extension texts are bounded.
bool verifyInChild(const std::string& file, int signers) {
    const pid_t pid = fork();
    if (pid == 0) {
        bool ok = false;
        {
            vt::SoVerification v(file, VANTOR_FILETYPE_P7M);
            ok = v.code == 0 && v.count() == signers;
            for (int i = 0; ok && i < signers; ++i) {
                const SignerRecord& r = v.rec(i);
                ok = r.certificate == v.rec(0).certificate && r.certificateLength > (1 << 20) &&
                     r.extensionCount == 2 && std::strlen(r.extensions[1]) < 2 * 4096 + 64;
            }
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One certificate of more than 1 MB named by 300 signers: the records share
// its copy and the extension texts, each extension text (and the report's
// text of the policy qualifier inside it) is bounded, and the
// host's peak grows by less than 64 MB and a few times the file's size over
// that of the same certificate named once.
TEST_F(WorkBounds, OneLargeCertificateForManySignersIsCopiedOnce) {
    const std::string one = make("cms-extension 1", "extension-1.p7m");
    const std::string many = make("cms-extension 300", "extension-300.p7m");
    const long size = static_cast<long>(vt::readBytes(many).size());

    ASSERT_TRUE(verifyInChild(one, 1));
    const long baseline = childrenPeakKb();
    ASSERT_TRUE(verifyInChild(many, 300));
    const long peak = childrenPeakKb();
    EXPECT_LT(peak - baseline, 64 * 1024 + 4 * size / 1024) << "baseline " << baseline << " kB, file " << size;

    // The text of the 1 MiB extension: its first 4,096 octets, then U+2026;
    // in the report, the policy qualifier's first 4,096 characters, then
    // U+2026.
    vt::SoVerification v(one, VANTOR_FILETYPE_P7M, "", at("extension-report.xml"));
    ASSERT_EQ(v.count(), 1);
    const std::string text = v.rec(0).extensions[1];
    EXPECT_EQ(text.rfind("2.5.29.32:", 0), 0u) << text.substr(0, 40);
    EXPECT_EQ(text.size(), std::strlen("2.5.29.32:") + 2 * 4096 + 3);
    EXPECT_EQ(text.substr(text.size() - 3), "\xE2\x80\xA6");
    vt::XmlDoc doc(v.report);
    const std::vector<std::string> qualifiers = doc.all("//policyQualifier/*[2]");
    ASSERT_EQ(qualifiers.size(), 1u);
    EXPECT_EQ(qualifiers[0].size(), 4096u + 3);
    EXPECT_EQ(qualifiers[0].rfind("https://example.test/https://", 0), 0u);
    EXPECT_EQ(qualifiers[0].substr(4096), "\xE2\x80\xA6");
}

// Signers found through the index, by issuer and serial number and by
// subjectKeyIdentifier, among many certificates: each record describes the
// certificate its signer names.
TEST_F(WorkBounds, EachSignerFindsItsCertificateAmongMany) {
    const std::string file = make("cms-certs 40 120", "certs.p7m");
    vt::SoVerification v(file, VANTOR_FILETYPE_P7M);
    ASSERT_EQ(v.code, 0u);
    ASSERT_EQ(v.count(), 120);
    for (int i = 0; i < 120; ++i) {
        // make_work_bounds.py: signer i names certificate (i * 7919) % 40,
        // serial 1000 + that, subject "Signer <that>" (no OID map loaded).
        const int k = (i * 7919) % 40;
        EXPECT_STREQ(v.rec(i).subject, ("2.5.4.3=Signer " + std::to_string(k)).c_str()) << i;
    }
}

// CPU seconds (user and system) of the waited-for children so far.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The records of r's countersigners, to any depth; unverified counts those
// that stand for countersignatures past the work bound (status 0, no
// certificate).
int countersignerRecords(const SignerRecord& r, int& unverified) {
    int n = 0;
    for (int32_t i = 0; i < r.counterSignerCount; ++i) {
        const SignerRecord& c = r.counterSigners[i];
        if (c.status == 0 && c.certificate == nullptr) ++unverified;
        n += 1 + countersignerRecords(c, unverified);
    }
    return n;
}

// Envelopes whose signatures ask for more work than their size: a
// countersignature tree, a flat list of countersignatures, and signers named
// by a subjectKeyIdentifier that hundreds of certificates share. Each is
// verified in a child: the call returns 0, the records verified stay within
// 4,096 and one per 2 kB of envelope, the countersignatures past that share
// one record, and the child's CPU time and peak stay in proportion (the CPU
// limit is generous: a sanitized build on a busy machine; the peak is judged
// without a sanitizer's shadow and quarantine, in scripts/test.sh's
// unsanitized stage).
TEST_F(WorkBounds, SignaturesAskingForMoreWorkThanTheEnvelopeAllowsAreNotVerified) {
    struct Shape {
        const char* args;
        int signers;
        bool cut;  // past the work bound
        double cpu;  // seconds
    };
    // 4,000 time-stamp values that are no token: their words once grew
    // with the square of their number (some 20 s here); linear, well
    // under a second.
    const Shape shapes[] = {
        {"cms-tree 2 13", 1, true, 120.0},
        {"cms-flat 12000", 1, true, 120.0},
        {"cms-tree 3 2", 1, false, 120.0},
        {"cms-ski 300 300", 300, false, 120.0},
        {"cms-ts-values 4000", 1, false, 30.0},
    };
    const std::string baselineFile = make("cms-minimal 1", "baseline.p7m");
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.args);
        const std::string file = make(shape.args, "shape.p7m");
        const long size = static_cast<long>(vt::readBytes(file).size());
        const pid_t base = fork();
        if (base == 0) {
            vt::SoVerification v(baselineFile, VANTOR_FILETYPE_P7M);
            _exit(v.code == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(base, &status, 0), base);
        const long baseline = childrenPeakKb();
        const double cpuBefore = childrenCpuSeconds();
        const pid_t pid = fork();
        if (pid == 0) {
            int failure = 0;
            {
                vt::SoVerification v(file, VANTOR_FILETYPE_P7M);
                int records = 0, unverified = 0;
                for (int i = 0; i < v.count(); ++i) records += 1 + countersignerRecords(v.rec(i), unverified);
                if (v.code != 0 || v.count() != shape.signers)
                    failure = 1;
                else if (shape.cut && (unverified < 1 || records - unverified > 4096 + size / 2048))
                    failure = 2;
                else if (!shape.cut && unverified != 0)
                    failure = 3;
                else if (std::strncmp(v.rec(0).subject, shape.signers > 1 ? "2.5.4.3=Signer 0" : "2.5.4.3=Small",
                                      20) != 0)
                    failure = 4;
            }
            _exit(failure);
        }
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_LT(childrenCpuSeconds() - cpuBefore, shape.cpu);
        if (!kSanitized)
            EXPECT_LT(childrenPeakKb() - baseline, 64 * 1024 + 4 * size / 1024) << "file " << size;
    }

    // The words of the bound: one error line, and the report beside the
    // record that stands for the countersignatures left.
    const std::string file = make("cms-flat 6000", "flat.p7m");
    const std::string log = at("flat-log.txt");
    vt::writeFile(log, "");
    api().set_string(VANTOR_OPT_LOGFILE, log.c_str());
    {
        vt::SoVerification v(file, VANTOR_FILETYPE_P7M, "", at("flat-report.xml"));
        ASSERT_EQ(v.code, 0u);
        const SignerRecord& r = v.rec(0);
        ASSERT_GT(r.counterSignerCount, 1);
        EXPECT_LT(r.counterSignerCount, 6000);
        const SignerRecord& last = r.counterSigners[r.counterSignerCount - 1];
        EXPECT_EQ(last.status, 0u);
        EXPECT_STREQ(last.subject, "");
        EXPECT_NE(v.report.find("not verified: the envelope asks for more work than its size allows"),
                  std::string::npos);
    }
    api().set_string(VANTOR_OPT_LOGFILE, "");
    int lines = 0;
    for (const std::string& line : errorLines(log))
        if (line.find("not verified: the envelope asks for more work than its size allows") != std::string::npos)
            ++lines;
    EXPECT_EQ(lines, 1);
}

// A host that lowers the counts of the records it was handed (or sets them
// to anything) before the release: the release walks what the library
// allocated, so nothing is freed twice, read past its block or leaked (run
// under AddressSanitizer with leak detection).
TEST_F(WorkBounds, ReleaseDoesNotTrustTheCountsAHostCanWrite) {
    const std::string tree = make("cms-tree 3 2", "counts-tree.p7m");
    const std::string certs = make("cms-certs 4 6", "counts-certs.p7m");
    for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(variant);
        vt::SoVerification v(variant == 0 ? certs : tree, VANTOR_FILETYPE_P7M);
        ASSERT_EQ(v.code, 0u);
        SignerList* list = v.result.signerList;
        ASSERT_NE(list, nullptr);
        SignerRecord& first = list->records[0];
        ASSERT_GT(first.extensionCount, 0);
        if (variant == 0) {
            list->count = 1;
            first.extensionCount = 0;
        } else if (variant == 1) {
            ASSERT_EQ(first.counterSignerCount, 3);
            ASSERT_EQ(first.counterSigners[0].counterSignerCount, 3);
            first.counterSigners[0].counterSignerCount = 1;
            first.counterSignerCount = 0;
            list->count = 0;
        } else {
            first.counterSignerCount = 1000;
            first.extensionCount = 1000;
            list->count = 7;
        }
    }  // ~SoVerification: vantor_verify_cleanup_result
}

// An RSA key the verifier refuses: the signature is not valid, one error
// line says which fault, and the report repeats it beside the verdict.
TEST_F(WorkBounds, RsaKeyRefusalsSayWhich) {
    struct Row {
        const char* kind;
        const char* words;  // null: the signature verifies
    } rows[] = {
        {"control", nullptr},
        {"exponent-1", "the signer certificate's key cannot be used: public exponent is 1"},
        {"exponent-even", "the signer certificate's key cannot be used: public exponent is even"},
        {"exponent-65-bits",
         "the signer certificate's key cannot be used: public exponent longer than 64 bits (65 bits)"},
        {"modulus-4104",
         "the signer certificate's key cannot be used: modulus of 4104 bits; at most 4096 are supported"},
    };
    const std::string log = at("log.txt");
    const std::string report = at("report.xml");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        const std::string file = make(std::string("rsa-key ") + row.kind, std::string(row.kind) + ".p7m");
        vt::writeFile(log, "");
        uint32_t status = 0;
        std::string text;
        {
            vt::DebugLog debug(log);
            vt::SoVerification v(file, VANTOR_FILETYPE_P7M, "", report);
            ASSERT_EQ(v.code, 0u);
            ASSERT_EQ(v.count(), 1);
            status = v.rec(0).status;
            text = v.report;
        }
        const std::vector<std::string> errors = errorLines(log);
        vt::XmlDoc doc(text);
        if (!row.words) {
            EXPECT_TRUE(status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
            EXPECT_TRUE(errors.empty()) << errors.front();
            continue;
        }
        EXPECT_FALSE(status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << status;
        ASSERT_EQ(errors.size(), 1u) << vt::readFile(log);
        EXPECT_NE(errors[0].find(row.words), std::string::npos) << errors[0];
        EXPECT_EQ(doc.all("/Vantor/signedData/signer/errorMessage"),
                  std::vector<std::string>{std::string("Signature not valid: ") + row.words});
    }
}

// XAdES signatures whose KeyInfo repeats the signer's certificate beside as
// many SigningCertificate entries, or carries copies of a certificate whose
// 4,096-bit public exponent is refused: each verifies as the plain one does,
// and xmlsec1 agrees.
TEST_F(WorkBounds, RepeatedKeyInfoCertificatesVerify) {
    struct Row {
        const char* name;
        std::string args;
    } rows[] = {
        {"repeated.xml", "xml-repeated " + vt::shq(at("cert.pem")) + " 50 50"},
        {"exponent.xml", "xml-exponent " + vt::shq(at("cert.pem")) + " 20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = make(row.args, row.name);
        vt::SoVerification v(file, VANTOR_FILETYPE_XML);
        ASSERT_EQ(v.code, 0u);
        ASSERT_EQ(v.count(), 1);
        EXPECT_TRUE(v.rec(0).status & VANTOR_STATUS_SIGNATURE_VALID) << std::hex << v.rec(0).status;
        EXPECT_STREQ(v.rec(0).subject, "2.5.4.3=Bounds");  // no OID map loaded
        EXPECT_EQ(vt::run("xmlsec1 --verify --trusted-pem " + vt::shq(at("cert.pem")) +
                          " --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties " + vt::shq(file) +
                          " >/dev/null 2>&1"),
                  0);
    }
}

}  // namespace
