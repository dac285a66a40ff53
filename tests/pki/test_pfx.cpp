// The PKCS#12 reader on files made by openssl (tests/tools/make_p12.py): the
// key it yields is, byte for byte, the RSAPrivateKey openssl extracts, and
// the certificates are those openssl lists, in file order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pki/PFX.h"
#include "support/peers.h"
#include "support/test_support.h"

namespace {

std::string der(const CASN1Object& value) {
    ZelByteArray bytes;
    value.toByteArray(bytes);
    return std::string(reinterpret_cast<const char*>(bytes.getData()), bytes.getLength());
}

// The DER of each certificate in openssl's PEM listing, in order.
std::vector<std::string> opensslCertificates(const std::string& pem, const vt::TempDir& dir) {
    std::vector<std::string> out;
    std::string text = vt::readFile(pem);
    const std::string end = "-----END CERTIFICATE-----";
    for (size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = text.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        std::string one = dir.file("one.pem"), oneDer = dir.file("one.der");
        vt::writeFile(one, text.substr(at, text.find(end, at) + end.size() - at) + "\n");
        EXPECT_EQ(0, vt::run("openssl x509 -in " + vt::shq(one) + " -outform DER -out " + vt::shq(oneDer)));
        out.push_back(vt::readFile(oneDer));
    }
    return out;
}

}  // namespace

TEST(PFXReader, KeyAndCertificatesEqualWhatOpensslExtracts) {
    vt::TestPki pki(false);
    vt::TempDir dir;
    std::string out;
    ASSERT_EQ(0, vt::run("python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_p12.py") + " " +
                             vt::shq(pki.dir()) + " " + vt::shq(dir.path()) + " 2>&1",
                         &out))
        << out;
    const std::string password = vt::TestPki::kP12Password;
    // 3DES key with RC2-40 certificates, all 3DES at 4096 bits, certificates
    // in clear after the CA ones, and a file without a MAC.
    for (const char* name : {"legacy-2048", "des3-4096", "cafirst-mac", "cafirst"}) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(std::string(name) + ".p12");
        const std::string pass = " -legacy -passin pass:" + password;
        const std::string keyDer = dir.file("key.der"), certs = dir.file("certs.pem");
        ASSERT_EQ(0, vt::run("openssl pkcs12 -in " + vt::shq(file) + pass + " -nocerts -nodes 2>/dev/null"
                             " | openssl rsa -traditional -outform DER -out " + vt::shq(keyDer) + " 2>&1", &out))
            << out;
        ASSERT_EQ(0, vt::run("openssl pkcs12 -in " + vt::shq(file) + pass + " -nokeys -out " + vt::shq(certs) +
                             " 2>&1", &out))
            << out;

        std::string bytes = vt::readFile(file);
        PFX pfx(CASN1Object(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size())));
        pfx.open(password.c_str());
        ASSERT_TRUE(pfx.hasPrivateKey());
        EXPECT_EQ(vt::readFile(keyDer), der(pfx.getPrivateKey()));
        std::vector<std::string> expected = opensslCertificates(certs, dir);
        ASSERT_EQ(expected.size(), pfx.getCertificates().size());
        ASSERT_EQ(3u, expected.size());
        for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(expected[i], der(*pfx.getCertificates()[i])) << i;
    }
}

// A password over 63 characters (128 bytes as BMPString) is refused before
// anything is read; 63 are accepted (this empty PFX then yields nothing).
TEST(PFXReader, PasswordOver63CharactersIsRefused) {
    CASN1Sequence empty;
    PFX pfx(empty);
    EXPECT_THROW(pfx.open(std::string(64, 'p').c_str()), int);
    EXPECT_NO_THROW(pfx.open(std::string(63, 'p').c_str()));
    EXPECT_FALSE(pfx.hasPrivateKey());
    EXPECT_THROW(pfx.getPrivateKey(), int);
}
