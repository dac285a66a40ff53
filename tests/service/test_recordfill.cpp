// Filling of SignerRecord and TS_INFO from openssl-made envelopes and time
// stamps, compared with what openssl says about the certificates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "pki/CMS.h"
#include "pki/CertStore.h"
#include "pki/TimeStamp.h"
#include "service/globals.h"
#include "service/recordfill.h"
#include "service/records.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

using vt::shq;

// Runs openssl x509 with the given option and returns the rest of the first output line after
// prefix. For example, with prefix "subject=" the line "subject=C=IT,O=..." gives "C=IT,O=...". It
// returns "" when the prefix is missing; openssl's exit status is not checked.
std::string opensslField(const std::string& certPem, const std::string& option, const std::string& prefix) {
    std::string out;
    vt::run("openssl x509 -noout " + option + " -in " + shq(certPem), &out);
    size_t at = out.find(prefix);
    if (at == std::string::npos) return "";
    std::string v = out.substr(at + prefix.size());
    return v.substr(0, v.find('\n'));
}

// Parses the DER bytes as a ContentInfo and wraps its content as SignedData, so each test can go
// straight from openssl's file to the signer infos and certificates.
CSignedData signedDataOf(const std::string& der) {
    CContentInfo ci(CASN1Object(reinterpret_cast<const u8*>(der.data()), static_cast<u32>(der.size())));
    return CSignedData(ci.getContent());
}

// One PKI, one temporary directory, the global OID map and the CertStore are shared by every test
// in the suite, so tests must not leave other entries in them.
class RecordFillTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        dir = new vt::TempDir();
        vt::writeFile(dir->file("content.txt"), "record fill content\n");
        // Short names as openssl prints them.
        g_oidMap.put("2.5.4.3", "CN");
        g_oidMap.put("2.5.4.6", "C");
        g_oidMap.put("2.5.4.10", "O");
        g_oidMap.put("2.5.4.11", "OU");
        g_oidMap.put("2.5.4.5", "serialNumber");
        g_oidMap.put("2.5.4.42", "GN");
        g_oidMap.put("2.5.4.4", "SN");
        // Only keyUsage gets a name among extensions, so other extension OIDs stay in dotted form
        // in the record texts (see the qcStatements check).
        g_oidMap.put("2.5.29.15", "keyUsage");
        // The store is emptied before loading, so chain building in verify sees only the test CA
        // directory's certificates.
        CertStore::Cleanup();
        CertStore::LoadDirectory(pki->caDir().c_str());
    }
    static void TearDownTestSuite() {
        CertStore::Cleanup();
        delete dir;
        delete pki;
        dir = nullptr;
        pki = nullptr;
    }

    // Makes an attached DER envelope of content.txt signed by the named PKI identity, with options
    // appended to the command. A failing command is reported but does not stop the test; the bytes
    // of <name>.p7m are returned either way.
    static std::string sign(const std::string& name, const std::string& options) {
        std::string out = dir->file(name + ".p7m");
        std::string cmd = "openssl cms -sign -binary -nodetach -outform DER -in " + shq(dir->file("content.txt")) +
                          " -out " + shq(out) + " -signer " + shq(pki->cert(name)) + " -inkey " +
                          shq(pki->key(name)) + " " + options + " 2>&1";
        EXPECT_EQ(vt::run(cmd), 0) << cmd;
        return vt::readFile(out);
    }

    // Record of signer 0 of an envelope, verified without revocation.
    static void fill(SignerRecord* r, const std::string& der) {
        CSignedData sd = signedDataOf(der);
        CSignerInfo signer(sd.getSignerInfos().elementAt(0));
        // The record is prepared before verify writes its status, and then filled; this is the
        // same order CleanupReleasesTheWholeTree uses.
        prepareSignerRecord(r, false);
        r->status = sd.verify(0, nullptr);
        // The certificate is null when the envelope carries none (-nocerts). fillSignerRecord
        // still fills the signer-side fields in that case, as
        // SignerWithoutCertificateStillGetsItsRecord shows.
        auto cert = findSignerCertificate(signer, sd.getCertificates());
        fillSignerRecord(r, cert.get(), signer);
    }

    static vt::TestPki* pki;
    static vt::TempDir* dir;
};
vt::TestPki* RecordFillTest::pki = nullptr;
vt::TempDir* RecordFillTest::dir = nullptr;

// Every field against openssl and an independent DER walk (derlite).
TEST_F(RecordFillTest, SignerRecordFieldsMatchOpenssl) {
    struct Case {
        const char* name;
        const char* notBefore;  // "" = not fixed by the PKI
        const char* notAfter;
    } cases[] = {
        {"qualified", "", ""},
        {"expired", "200101000000Z", "210101000000Z"},
        {"gentime", "", "20551231235959Z"},  // GeneralizedTime stays 15 characters
    };
    // Each identity signs with SHA-256, so the digest algorithm and signingCertificateV2 hash
    // checks are the same for every case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignerRecord r{};
        std::string der = sign(c.name, "-md sha256");
        fill(&r, der);
        const std::string pem = pki->cert(c.name);
        // sep_comma_plus makes openssl join RDNs with commas, and the short names come from the
        // map filled in SetUpTestSuite, so the strings should match exactly.
        EXPECT_EQ(r.subject, opensslField(pem, "-subject -nameopt sep_comma_plus", "subject="));
        EXPECT_EQ(r.issuer, opensslField(pem, "-issuer -nameopt sep_comma_plus", "issuer="));
        EXPECT_EQ(r.serial, opensslField(pem, "-serial", "serial="));
        if (*c.notBefore) {
            EXPECT_STREQ(r.certNotBefore, c.notBefore);
        }
        if (*c.notAfter) {
            EXPECT_STREQ(r.certNotAfter, c.notAfter);
        }
        // The record holds the signer certificate's full DER, byte for byte as the PKI wrote it.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.certificate), r.certificateLength),
                  vt::readFile(pki->certDer(c.name)));
        EXPECT_STREQ(r.digestAlgorithm, "2.16.840.1.101.3.4.2.1");
        EXPECT_EQ(std::strlen(r.signingTime), 13u);  // openssl writes a UTCTime
        EXPECT_STREQ(r.signingCertificateV2, "2.16.840.1.101.3.4.2.1");
        // RSA certificates signed with SHA-256 and a signing time of today.
        EXPECT_EQ(r.sha1AfterJune2011, (r.status & VANTOR_STATUS_CERT_SHA256) ? 0 : 1);

        // Extensions: "name:hex of extnValue content", in certificate order.
        std::string script =
            "import sys; sys.path.insert(0, " + shq(VANTOR_TOOLS_DIR) +
            ")\nfrom derlite import parse, children\nd=open(" + shq(pki->certDer(c.name)) +
            ",'rb').read()\ntbs=children(parse(d)[2])[0]\next=children(parse(children(parse(tbs)[2])[-1])[2])[0]\n"
            "for e in children(parse(ext)[2]):\n  k=children(parse(e)[2])\n  print(parse(k[0])[2].hex().upper(), "
            "parse(k[-1])[2].hex().upper())\n";
        // The script walks the certificate: the tbsCertificate, its last child (the [3] wrapper),
        // then the Extensions SEQUENCE. For each extension it prints the content of the OID and
        // the content of the last child, which is extnValue, so an optional critical flag never
        // shows.
        vt::writeFile(dir->file("ext.py"), script);
        std::string listing;
        ASSERT_EQ(vt::run("python3 " + shq(dir->file("ext.py")), &listing), 0);
        int lines = 0;
        // One printed line per extension, so the newline count must equal the record's extension
        // count.
        for (size_t p = 0; (p = listing.find('\n', p)) != std::string::npos; ++p) ++lines;
        ASSERT_EQ(r.extensionCount, lines);
        size_t pos = 0;
        for (int i = 0; i < r.extensionCount; ++i) {
            size_t end = listing.find('\n', pos);
            std::string line = listing.substr(pos, end - pos);
            pos = end + 1;
            // After the space comes the extnValue hex, which must equal what the record writes
            // after the colon.
            std::string hexValue = line.substr(line.find(' ') + 1);
            std::string text = r.extensions[i];
            EXPECT_EQ(text.substr(text.find(':') + 1), hexValue) << text;
            if (line.rfind("551D0F ", 0) == 0) {
                EXPECT_EQ(text.substr(0, text.find(':')), "keyUsage");
            }
        }
        releaseSignerRecordContents(&r);
    }
}

TEST_F(RecordFillTest, ExtensionTextsNameCriticalValueAndUnknownOid) {
    SignerRecord r{};
    fill(&r, sign("qualified", "-md sha256"));
    bool keyUsage = false, qcStatements = false;
    for (int i = 0; i < r.extensionCount; ++i) {
        std::string t = r.extensions[i];
        // critical keyUsage nonRepudiation + digitalSignature: the BIT STRING,
        // not the critical flag.
        if (t == "keyUsage:030206C0") keyUsage = true;
        // A value starting with 30 is the SEQUENCE inside the OCTET STRING; the OID stays dotted
        // because it has no map entry.
        if (t.rfind("1.3.6.1.5.5.7.1.3:30", 0) == 0) qcStatements = true;  // not in the map
    }
    EXPECT_TRUE(keyUsage);
    EXPECT_TRUE(qcStatements);
    releaseSignerRecordContents(&r);
}

TEST_F(RecordFillTest, SignerWithoutCertificateStillGetsItsRecord) {
    SignerRecord r{};
    fill(&r, sign("plain", "-md sha1 -nocerts"));
    // Without the signer certificate the verify status is 0 and all certificate fields stay empty.
    // The signed attributes still give the digest algorithm and a 13-character signingTime.
    EXPECT_EQ(r.status, 0u);
    EXPECT_STREQ(r.subject, "");
    EXPECT_EQ(r.certificate, nullptr);
    EXPECT_EQ(r.extensionCount, 0);
    EXPECT_STREQ(r.digestAlgorithm, "1.3.14.3.2.26");
    EXPECT_EQ(std::strlen(r.signingTime), 13u);
    releaseSignerRecordContents(&r);

    SignerRecord n{};
    // With -noattr there is no signingTime, and an empty time gives sha1AfterJune2011 0, as the
    // rule table below also shows.
    fill(&n, sign("plain", "-md sha256 -noattr"));
    EXPECT_STREQ(n.signingTime, "");
    EXPECT_EQ(n.sha1AfterJune2011, 0);
    releaseSignerRecordContents(&n);
}

// The result is 1 only when the status lacks CERT_SHA256 and the time string compares after
// "110630235959Z". The comparison is textual, so "20110101120000Z" gives 1 because '2' is greater
// than '1'.
TEST(RecordFillRule, Sha1AfterJune2011) {
    struct Case {
        const char* time;
        u32 status;
        int expected;
    } cases[] = {
        {"110630235959Z", 0, 0},
        {"110701000000Z", 0, 1},
        {"110701000000Z", VANTOR_STATUS_CERT_SHA256, 0},
        {"990101120000Z", 0, 1},     // textual: a 1999 UTCTime compares greater
        {"20110101120000Z", 0, 1},   // so does a GeneralizedTime
        {"", 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(sha1AfterJune2011(c.status, c.time), c.expected) << c.time;
}

TEST_F(RecordFillTest, LongSubjectIsCutAt511Characters) {
    std::string subj;
    // Twelve OU RDNs of 60 letters print as 12 × 63 characters plus 11 commas, which is 767
    // characters, well over the 511 kept.
    for (int i = 0; i < 12; ++i) subj += "/OU=" + std::string(60, static_cast<char>('a' + i));
    std::string pem = dir->file("long.pem");
    ASSERT_EQ(vt::run("openssl req -x509 -new -key " + shq(pki->key("plain")) + " -subj " + shq(subj) +
                      " -days 2 -out " + shq(pem) + " 2>&1"),
              0);
    std::string out = dir->file("long.p7m");
    ASSERT_EQ(vt::run("openssl cms -sign -binary -nodetach -outform DER -md sha256 -in " +
                      shq(dir->file("content.txt")) + " -out " + shq(out) + " -signer " + shq(pem) + " -inkey " +
                      shq(pki->key("plain")) + " 2>&1"),
              0);
    SignerRecord r{};
    fill(&r, vt::readFile(out));
    EXPECT_EQ(std::strlen(r.subject), 511u);
    // The first 66 characters are the first RDN ("OU=" plus 60 letters, 63 characters), a comma,
    // and the start of the next "OU".
    EXPECT_EQ(std::string(r.subject, 66), "OU=" + std::string(60, 'a') + ",OU");
    releaseSignerRecordContents(&r);
}

TEST_F(RecordFillTest, TsInfoFromTokenMatchesOpenssl) {
    std::string q = dir->file("q.tsq"), resp = dir->file("r.tsr");
    ASSERT_EQ(vt::run("openssl ts -query -data " + shq(dir->file("content.txt")) + " -sha256 -cert -out " + shq(q)), 0);
    ASSERT_EQ(vt::run("openssl ts -reply -config " + shq(pki->path("tsa/tsa.cnf")) +
                      " -section tsa_signer -queryfile " + shq(q) + " -out " + shq(resp) + " 2>&1"),
              0);
    std::string text;
    vt::run("openssl ts -reply -in " + shq(resp) + " -text", &text);
    // Returns the rest of the line after key in openssl's text dump of the reply, or "" when key
    // is absent.
    auto after = [&](const std::string& key) {
        size_t at = text.find(key);
        std::string v = at == std::string::npos ? "" : text.substr(at + key.size());
        return v.substr(0, v.find('\n'));
    };

    std::string der = vt::readFile(resp);
    CTimeStampResponse response(reinterpret_cast<const u8*>(der.data()), static_cast<u32>(der.size()));
    TS_INFO* ts = allocTsInfo();
    // Called with true, the filled TS_INFO is expected below to carry a revocationInfo and the
    // REVOCATION_CHECKED bit.
    EXPECT_EQ(fillTsInfo(ts, response.getTimeStampToken(), true), 0u);

    const std::string pem = pki->tsaCert();
    EXPECT_EQ(ts->subject, opensslField(pem, "-subject -nameopt sep_comma_plus", "subject="));
    EXPECT_EQ(ts->serial, opensslField(pem, "-serial", "serial="));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ts->certificate), ts->certificateLength),
              vt::readFile(pki->certDer("tsa")));
    EXPECT_STREQ(ts->digestAlgorithm, "2.16.840.1.101.3.4.2.1");
    EXPECT_STREQ(ts->timeStampImprintAlgorithm, "2.16.840.1.101.3.4.2.1");
    std::string b64;
    // The imprint is kept as base64 of the SHA-256 of the stamped content, as openssl dgst piped
    // through base64 prints it.
    vt::run("openssl dgst -sha256 -binary " + shq(dir->file("content.txt")) + " | base64 -w0", &b64);
    EXPECT_EQ(ts->timeStampImprint, b64);
    // openssl prints the serial as 0x<hex>; the record keeps the DER bytes.
    std::string serial = after("Serial number: 0x");
    // Odd-length hex is padded to whole bytes; for example "ABC" becomes "0ABC".
    if (serial.size() % 2) serial = "0" + serial;
    EXPECT_EQ(ts->timeStampSerial, serial);
    // The time-stamp date is a 15-character GeneralizedTime such as YYYYMMDDHHMMSSZ.
    EXPECT_EQ(std::strlen(ts->timeStampDate), 15u);
    EXPECT_NE(ts->revocationInfo, nullptr);
    EXPECT_NE(ts->status & VANTOR_STATUS_SIGNATURE_VALID, 0u);
    EXPECT_NE(ts->status & VANTOR_STATUS_REVOCATION_CHECKED, 0u);
    EXPECT_EQ(ts->extensionCount, 0);
    EXPECT_STREQ(ts->signingTime, "");
    EXPECT_STREQ(ts->signingCertificateV2, "");
    freeTsInfo(ts);
}

// A whole result tree released by the exported cleanup; LeakSanitizer fails
// the test binary if anything stays allocated.
TEST_F(RecordFillTest, CleanupReleasesTheWholeTree) {
    std::string der = sign("qualified", "-md sha256");
    CSignedData sd = signedDataOf(der);
    CSignerInfo signer(sd.getSignerInfos().elementAt(0));
    auto cert = findSignerCertificate(signer, sd.getCertificates());

    VerifyResult result{};
    result.fileType = 1;
    // Two records, each given a countersigner, a time stamp and a nested revocationInfo, so
    // cleanup must descend through every level.
    result.signerList = allocSignerList(2);
    for (int i = 0; i < 2; ++i) {
        SignerRecord* r = &result.signerList->records[i];
        prepareSignerRecord(r, true);
        // Prepared with true, the record starts with an allocated revocationInfo whose status is
        // CERT_STATUS_UNKNOWN.
        EXPECT_EQ(r->revocationInfo->status, CERT_STATUS_UNKNOWN);
        r->status = sd.verify(0, nullptr);
        fillSignerRecord(r, cert.get(), signer);
        fillSignerRecord(r, cert.get(), signer);  // refilling frees what it replaces
        r->counterSigners = allocSignerRecords(1);
        r->counterSignerCount = 1;
        prepareSignerRecord(&r->counterSigners[0], true);
        fillSignerRecord(&r->counterSigners[0], cert.get(), signer);
        r->timeStamp = allocTsInfo();
        r->timeStamp->revocationInfo = allocRevocationInfo();
    }
    result.timeStampInfo = allocTsInfo();
    // result lives on the stack, so only what it points to is freed, and cleanup sets those
    // pointers to null.
    EXPECT_EQ(vantor_verify_cleanup_result(&result), 0u);
    EXPECT_EQ(result.signerList, nullptr);
    EXPECT_EQ(result.timeStampInfo, nullptr);
}

}  // namespace
