// The trusted CA store: the directory walk (which entries load, in which
// order, what is skipped), names with several certificates, cleanup, and the
// loading by the sign and verify inits through the exported functions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "foundation/ZelStringTable.h"
#include "pki/CCertificate.h"
#include "pki/CertStore.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

ZelByteArray bytesOf(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

std::unique_ptr<CCertificate> load(const std::string& path) {
    return std::unique_ptr<CCertificate>(CCertificate::createCertificate(bytesOf(vt::readFile(path))));
}

u32 hashOfSubject(const CCertificate& c) {
    ZelByteArray text;
    c.getSubject().getNameAsString(text);
    return hashString(reinterpret_cast<const char*>(text.getData()));
}

int countLines(const std::string& logFile, const std::string& needle) {
    if (!vt::fileExists(logFile)) return 0;
    int n = 0;
    for (const std::string& line : vt::readLines(logFile)) n += line.find(needle) != std::string::npos;
    return n;
}

void copy(const std::string& from, const std::string& to) { vt::writeFile(to, vt::readFile(from)); }

class CertStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        CertStore::Cleanup();
        g_logger.setLogFile(log.file("vantor.log").c_str());
        g_logger.setLevel(ZEL_LOG_DEBUG);
    }
    void TearDown() override {
        CertStore::Cleanup();
        g_logger.setLogFile("");
        g_logger.setLevel(ZEL_LOG_ERROR);
    }
    std::string logFile() const { return log.file("vantor.log"); }

    static vt::TestPki* pki;
    vt::TempDir log;
};
vt::TestPki* CertStoreTest::pki = nullptr;

// DER, PEM, a text file, an empty file and a cut DER file: two
// certificates, three logged failures in words; a sub-subdirectory is walked; a link to a file is followed; a
// broken link, a FIFO and a link back to the top are skipped without blocking
// or looping.
TEST_F(CertStoreTest, DirectoryWalkLoadsRegularFilesAtAnyDepth) {
    vt::TempDir dir;
    copy(pki->certDer("root"), dir.file("root.cer"));
    copy(pki->cert("subca"), dir.file("subca.pem"));
    vt::writeFile(dir.file("readme.txt"), "not a certificate\n");
    vt::writeFile(dir.file("empty"), "");
    const std::string rootDer = vt::readFile(pki->certDer("root"));
    vt::writeFile(dir.file("cut.cer"), rootDer.substr(0, rootDer.size() / 2));
    ASSERT_EQ(0, mkdir(dir.file("a").c_str(), 0700));
    ASSERT_EQ(0, mkdir(dir.file("a/b").c_str(), 0700));
    copy(pki->cert("foreignca"), dir.file("a/b/foreignca.pem"));
    ASSERT_EQ(0, symlink(pki->cert("tsa").c_str(), dir.file("a/tsa-link.pem").c_str()));
    ASSERT_EQ(0, symlink(dir.file("nowhere").c_str(), dir.file("broken.pem").c_str()));
    ASSERT_EQ(0, mkfifo(dir.file("fifo.pem").c_str(), 0600));
    ASSERT_EQ(0, symlink(dir.path().c_str(), dir.file("a/b/loop").c_str()));

    EXPECT_EQ(0u, CertStore::LoadDirectory(dir.path().c_str()));

    EXPECT_EQ(4u, CertStore::getCount());
    for (const char* name : {"root", "subca", "foreignca", "tsa"}) {
        auto c = load(pki->cert(name));
        CCertificate* stored = CertStore::getCertificate(c->getSubject());
        ASSERT_NE(nullptr, stored) << name;
        EXPECT_EQ(*c, *stored) << name;
        EXPECT_EQ(stored, CertStore::getCertificate(hashOfSubject(*c))) << name;
    }
    // Each refusal names the file and says why.
    EXPECT_EQ(3, countLines(logFile(), "CertStore::AddCertificate Exception"));
    for (const char* name : {"readme.txt", "empty"})
        EXPECT_NE("", vt::lastLineWith(logFile(), "CertStore::AddCertificate Exception, " + dir.file(name) +
                                                      ": not a certificate in DER, base64 or PEM form"))
            << name;
    EXPECT_NE("", vt::lastLineWith(logFile(), dir.file("cut.cer") + ": a damaged certificate: "));
    EXPECT_GE(countLines(logFile(), "subject: "), 4);
}

TEST_F(CertStoreTest, MissingDirectoryReturnsErrnoAndStoresNothing) {
    vt::TempDir dir;
    EXPECT_EQ(2u, CertStore::LoadDirectory(dir.file("missing").c_str()));  // ENOENT
    EXPECT_TRUE(CertStore::isEmpty());
    // A link to a missing directory is a broken link: skipped, not an error.
    ASSERT_EQ(0, mkdir(dir.file("z").c_str(), 0700));
    ASSERT_EQ(0, symlink(dir.file("missing-dir").c_str(), dir.file("z/x").c_str()));
    copy(pki->cert("root"), dir.file("root.pem"));
    EXPECT_EQ(0u, CertStore::LoadDirectory(dir.path().c_str()));
    EXPECT_EQ(1u, CertStore::getCount());
}

// The same certificate in two files is stored once; two certificates with one
// subject name (subca and rogue) are both kept, getCertificate(hash) answers
// with the one loaded later in byte order, and the issuer lookup picks the one
// whose key verifies, whichever file comes first.
TEST_F(CertStoreTest, SameSubjectKeepsEveryKeyAndFindsTheIssuerBySignature) {
    auto subca = load(pki->cert("subca"));
    auto rogue = load(pki->cert("rogue"));
    auto plain = load(pki->cert("plain"));
    ASSERT_EQ(hashOfSubject(*subca), hashOfSubject(*rogue));

    struct Case {
        const char* first;
        const char* second;
        CCertificate* later;
    } cases[] = {{"subca", "rogue", rogue.get()}, {"rogue", "subca", subca.get()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        CertStore::Cleanup();
        vt::TempDir dir;
        copy(pki->cert(c.first), dir.file(std::string("1-") + c.first + ".pem"));
        copy(pki->certDer(c.second), dir.file(std::string("2-") + c.second + ".der"));
        copy(pki->cert(c.first), dir.file(std::string("3-") + c.first + "-again.pem"));
        ASSERT_EQ(0u, CertStore::LoadDirectory(dir.path().c_str()));
        EXPECT_EQ(2u, CertStore::getCount());

        CCertificate* byHash = CertStore::getCertificate(hashOfSubject(*subca));
        ASSERT_NE(nullptr, byHash);
        EXPECT_EQ(*c.later, *byHash);

        bool ok = false;
        CCertificate* issuer = CertStore::findIssuer(*plain, &ok);
        ASSERT_NE(nullptr, issuer);
        EXPECT_EQ(*subca, *issuer);
        EXPECT_TRUE(ok);
        EXPECT_EQ(VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_CERT_SIGNATURE_OK, plain->checkIssuer());
    }
}

TEST_F(CertStoreTest, CleanupEmptiesTheStore) {
    ASSERT_EQ(0u, CertStore::LoadDirectory(pki->caDir().c_str()));
    auto root = load(pki->cert("root"));
    ASSERT_EQ(2u, CertStore::getCount());
    CertStore::Cleanup();
    EXPECT_TRUE(CertStore::isEmpty());
    EXPECT_EQ(nullptr, CertStore::getCertificate(hashOfSubject(*root)));
    EXPECT_EQ(nullptr, CertStore::getCertificate(root->getSubject()));
    EXPECT_EQ(nullptr, CertStore::findIssuer(*root));
}

// The name key tells apart what the name text cannot: a value holding
// ",2.5.4.10=..." is one RDN, not two.
TEST_F(CertStoreTest, NameKeyDoesNotConfuseAValueWithAnRdnBoundary) {
    vt::TempDir dir;
    std::string out;
    auto make = [&](const std::string& file, const std::string& subj) {
        std::string cmd = "openssl req -x509 -new -key " + vt::shq(pki->key("root")) + " -subj " + vt::shq(subj) +
                          " -days 30 -out " + vt::shq(dir.file(file)) + " 2>&1";
        ASSERT_EQ(0, vt::run(cmd, &out)) << out;
    };
    make("two.pem", "/CN=a/O=b");
    make("one.pem", "/CN=a,2.5.4.10=b");
    auto two = load(dir.file("two.pem"));
    auto one = load(dir.file("one.pem"));
    EXPECT_NE(CertStore::nameKey(two->getSubject()), CertStore::nameKey(one->getSubject()));
    EXPECT_EQ(CertStore::nameKey(two->getSubject()), CertStore::nameKey(two->getIssuer()));
}

// ---- Loading by the inits, through the exported functions ----

TEST_F(CertStoreTest, InitsLoadTheDirectoryOnceUntilCleanup) {
    vantor_set_string(VANTOR_OPT_LOGFILE, logFile().c_str());
    vantor_set_int(VANTOR_OPT_LOGLEVEL, 4);
    ASSERT_EQ(0u, vantor_set_string(VANTOR_OPT_CACERT_DIR, pki->caDir().c_str()));
    const std::string ok = "set VANTOR_OPT_CACERT_DIR: OK";

    ReadContext* r = vantor_read_init();  // the read init does not load
    EXPECT_TRUE(CertStore::isEmpty());
    vantor_read_cleanup(r);

    VerifyContext* v1 = vantor_verify_init();
    EXPECT_EQ(2u, CertStore::getCount());
    VerifyContext* v2 = vantor_verify_init();
    EXPECT_EQ(2u, CertStore::getCount());
    EXPECT_EQ(1, countLines(logFile(), ok));
    EXPECT_EQ(1, countLines(logFile(), "vantor_verify_init, " + ok));
    vantor_verify_cleanup(v1);
    vantor_verify_cleanup(v2);

    vantor_cleanup();
    EXPECT_TRUE(CertStore::isEmpty());
    SignContext* s = vantor_sign_init();
    EXPECT_EQ(2u, CertStore::getCount());
    EXPECT_EQ(1, countLines(logFile(), "vantor_sign_init, " + ok));
    vantor_sign_cleanup(s);

    // A directory set later is loaded only after a cleanup; a missing one is
    // logged with errno and the init still returns a context.
    vt::TempDir dir;
    vantor_set_string(VANTOR_OPT_CACERT_DIR, dir.file("missing").c_str());
    VerifyContext* v3 = vantor_verify_init();
    EXPECT_EQ(2u, CertStore::getCount());
    vantor_verify_cleanup(v3);
    vantor_cleanup();
    VerifyContext* v4 = vantor_verify_init();
    EXPECT_NE(nullptr, v4);
    EXPECT_TRUE(CertStore::isEmpty());
    EXPECT_EQ(1, countLines(logFile(), "vantor_verify_init, set VANTOR_OPT_CACERT_DIR error: 2"));
    vantor_verify_cleanup(v4);
    vantor_cleanup();
}

}  // namespace
