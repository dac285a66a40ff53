// CCryptoki over SoftHSM2 tokens made per test: module loading, session and
// login, slot choice, the automatic and the labelled certificate choice,
// signing (checked with openssl), detaching and the PIN kept out of the log.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ZelLogger.h"
#include "pki/CCertificate.h"
#include "service/signers/CCryptoki.h"
#include "softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"

namespace {

// Each test's SoftHsm makes a new token under this label with this PIN. The log test checks that
// this PIN never appears in the log.
const char* const kToken = "vantor-test";
const char* const kPin = "pin-4711-Zq";

// Compares certificates by subject common name, so a test can match the chosen certificate against
// a PKI file without comparing bytes.
std::string commonName(const CCertificate& cert) { return cert.getSubject().getCommonName(); }
// Reads a DER file and parses it to get the common name; the PKI's `certDer` paths and the lazily
// issued expired certificate both come here.
std::string commonNameOf(const std::string& derFile) {
    auto bytes = vt::readBytes(derFile);
    CCertificate cert(bytes.data(), static_cast<u32>(bytes.size()));
    return commonName(cert);
}
// Works on a copy, so the caller's id stays untouched. An empty id gives "" without calling
// `toHexString`, which is what a failed choice is compared against.
std::string hexOf(const ZelByteArray& a) {
    ZelByteArray copy(a);
    return copy.getLength() ? copy.toHexString() : "";
}

// A signer attached to the first token, logged in when pin is given.
std::unique_ptr<CCryptoki> attached(const char* pin) {
    // These checks are EXPECT rather than ASSERT because gtest's ASSERT macros only work in
    // functions returning void. A failed step is therefore reported, and the signer is still
    // returned.
    auto signer = std::make_unique<CCryptoki>();
    EXPECT_EQ(0u, signer->LoadModule(vt::softHsmModule()));
    EXPECT_EQ(0u, signer->Attach());
    // -1 picks the first token-present slot; the slot test shows it landing on the same slot as
    // index 0.
    EXPECT_EQ(0u, signer->OpenSession(-1));
    // A null pin skips Login, which leaves the token's private objects, and so its keys, out of
    // reach.
    if (pin) {
        EXPECT_EQ(0u, signer->Login(pin));
    }
    return signer;
}

class CryptokiTest : public ::testing::Test {
protected:
    // One TestPki serves every test in the suite and is deleted once, when the suite ends.
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    static vt::TestPki* pki;
};
vt::TestPki* CryptokiTest::pki = nullptr;

// ---- module loading and detaching ----

TEST(CryptokiModule, LoadFailuresAreReportedAndLeaveNothingToRelease) {
    // The library does not exist, so LoadModule fails and Attach repeats the same code. Logout
    // still returns 0 because there is nothing to release.
    CCryptoki missing;
    EXPECT_EQ(VANTOR_ERROR_FILE_NOT_FOUND, missing.LoadModule("/nonexistent/libnothing.so"));
    EXPECT_EQ(VANTOR_ERROR_FILE_NOT_FOUND, missing.Attach());
    EXPECT_EQ(0u, missing.Logout());

    // A shared library that is not a PKCS#11 module.
    CCryptoki notModule;
    // Loading succeeds because libm is a real shared library; only Attach finds it is not a
    // PKCS#11 module. Logout is called twice to show releasing is repeatable.
    ASSERT_EQ(0u, notModule.LoadModule("libm.so.6"));
    EXPECT_EQ(VANTOR_ERROR_INVALID_FILE, notModule.Attach());
    EXPECT_EQ(0u, notModule.Logout());
    EXPECT_EQ(0u, notModule.Logout());
}

TEST(CryptokiModule, UnattachedSignerAnswersWithoutTouchingAModule) {
    CCryptoki signer;
    // A non-null sentinel that is never dereferenced, so the check after the call shows
    // GetCertificate sets the out pointer to null on failure.
    CCertificate* cert = reinterpret_cast<CCertificate*>(1);
    ZelByteArray id, sig;
    EXPECT_EQ(static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED), signer.GetCertificate("", &cert, id));
    EXPECT_EQ(nullptr, cert);
    // The 1 passed as mechanism is the value of CKM_RSA_PKCS in PKCS#11.
    EXPECT_EQ(static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED), signer.Sign(ZelByteArray("00"), id, 1, sig));
    EXPECT_EQ(static_cast<u32>(CKR_CRYPTOKI_NOT_INITIALIZED), signer.OpenSession(-1));
    // Closing a session that was never opened returns 0.
    EXPECT_EQ(0u, signer.CloseSession());
    EXPECT_EQ(0u, signer.Logout());
    EXPECT_EQ(0u, signer.Logout());
}

// Our Logout finalises the module only when our C_Initialize initialised it;
// a module the host initialised stays usable for the host.
struct FinaliseCase {
    const char* name;
    bool hostInitialises;
    // This is the code the host's own C_GetSlotList call gets after our Logout. The module is
    // finalised in one case and still initialised in the other.
    CK_RV hostSlotListAfterLogout;
};
// Makes gtest print the case by its name rather than as raw bytes.
void PrintTo(const FinaliseCase& c, std::ostream* os) { *os << c.name; }
class CryptokiFinalise : public ::testing::TestWithParam<FinaliseCase> {};

TEST_P(CryptokiFinalise, OnlyWhatWeInitialised) {
    const FinaliseCase& c = GetParam();
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    // RawModule acts as the host: its calls reach the module beside CCryptoki. This lets the test
    // see whether our Logout finalised the module under the host.
    vt::RawModule host;
    if (c.hostInitialises) {
        // The host calls C_Initialize first, so CCryptoki's own initialisation is not the one that
        // set the module up.
        ASSERT_EQ(CKR_OK, host.initialize());
    }

    CCryptoki signer;
    ASSERT_EQ(0u, signer.LoadModule(vt::softHsmModule()));
    ASSERT_EQ(0u, signer.Attach());
    ASSERT_EQ(0u, signer.OpenSession(-1));
    ASSERT_EQ(0u, signer.Login(kPin));
    EXPECT_EQ(0u, signer.Logout());
    // The second Logout must return 0 even after the module was finalised.
    EXPECT_EQ(0u, signer.Logout());

    CK_ULONG count = 0;
    // If we initialised the module, our Logout finalised it and the host gets
    // CKR_CRYPTOKI_NOT_INITIALIZED. If the host initialised it, the host still gets CKR_OK.
    EXPECT_EQ(c.hostSlotListAfterLogout, host.slotCount(&count));
}

INSTANTIATE_TEST_SUITE_P(Cases, CryptokiFinalise,
                         ::testing::Values(FinaliseCase{"WeInitialised", false, CKR_CRYPTOKI_NOT_INITIALIZED},
                                           FinaliseCase{"HostInitialised", true, CKR_OK}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- session and login ----

struct LoginCase {
    const char* name;
    const char* pin;
    u32 expected;
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
class CryptokiLogin : public CryptokiTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(CryptokiLogin, ReturnsTheModulesCodeAndKeepsTheSession) {
    const LoginCase& c = GetParam();
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    // Arguments are token, PIN, certificate file, object label and CKA_ID in hex. A certificate
    // object is public, so the lookup after a wrong PIN can still find it.
    hsm.cert(kToken, kPin, pki->certDer("plain"), "plain", "01");

    CCryptoki signer;
    ASSERT_EQ(0u, signer.LoadModule(vt::softHsmModule()));
    ASSERT_EQ(0u, signer.Attach());
    // Login opens the session on the first slot itself.
    EXPECT_EQ(c.expected, signer.Login(c.pin));
    // The session is still usable for public objects.
    CCertificate* cert = nullptr;
    ZelByteArray id;
    EXPECT_EQ(0u, signer.GetCertificate("plain", &cert, id));
    delete cert;
    EXPECT_EQ(0u, signer.Logout());
    EXPECT_EQ(0u, signer.Logout());
}

INSTANTIATE_TEST_SUITE_P(Cases, CryptokiLogin,
                         ::testing::Values(LoginCase{"RightPin", kPin, 0u},
                                           LoginCase{"WrongPin", "pin-0000-xx", static_cast<u32>(CKR_PIN_INCORRECT)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- slot choice ----

TEST_F(CryptokiTest, SlotIndexSelectsAmongTokenPresentSlots) {
    vt::SoftHsm hsm;
    // Two tokens, each holding one certificate labelled with its token's name. This way
    // GetCertificates shows which slot the session landed on.
    for (const char* token : {"alpha", "beta"}) {
        hsm.init(token, kPin);
        hsm.cert(token, kPin, pki->certDer("plain"), token, "01");
    }
    std::vector<std::string> labels;
    {
        // The block ends raw's lifetime before any signer loads the module.
        vt::RawModule raw;
        ASSERT_EQ(CKR_OK, raw.initialize());
        labels = raw.tokenLabels();  // alpha, beta and SoftHSM's free slot, in some order
    }
    ASSERT_EQ(3u, labels.size());
    // n is one past the last valid index, so it must be refused just like 5 and -2.
    const int n = static_cast<int>(labels.size());

    struct Case {
        int index;
        int expectedPosition;  // -1: refused
    };
    // -1 and 0 both land on the first slot; only indexes from 0 to n-1 are accepted.
    const Case cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 2}, {n, -1}, {5, -1}, {-2, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("slot index " + std::to_string(c.index));
        CCryptoki signer;
        ASSERT_EQ(0u, signer.LoadModule(vt::softHsmModule()));
        ASSERT_EQ(0u, signer.Attach());
        u32 code = signer.OpenSession(c.index);
        if (c.expectedPosition < 0) {
            EXPECT_EQ(static_cast<u32>(CKR_SLOT_ID_INVALID), code);
            continue;
        }
        const std::string& token = labels[c.expectedPosition];
        // SoftHSM's uninitialised slot has neither label, so its position is skipped.
        if (token != "alpha" && token != "beta") continue;  // the free slot: nothing to tell apart
        ASSERT_EQ(0u, code);
        // Each token holds one certificate labelled with the token's name.
        CertList list{nullptr, 0};
        // GetCertificates fills a CertList whose records must be freed with
        // `vantor_sign_freecertificates`.
        ASSERT_EQ(0u, signer.GetCertificates(&list));
        ASSERT_EQ(1, list.count);
        EXPECT_EQ(token, list.records[0].label);
        vantor_sign_freecertificates(&list);
        EXPECT_EQ(0u, signer.CloseSession());
    }
}

// ---- automatic certificate choice ----

struct TokenObject {
    const char* cert;  // PKI name, or "expiredqualified"
    const char* key;   // PKI key name; nullptr: no private key on the token
    const char* id;    // CKA_ID (hex)
};
struct ChoiceCase {
    const char* name;
    std::vector<TokenObject> objects;
    u32 expected;
    const char* chosenCert;  // when expected is 0
    // The expected CKA_ID, compared as upper-case hex from `toHexString`.
    const char* chosenId;
};
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
class CryptokiChoice : public CryptokiTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CryptokiChoice, AutomaticChoice) {
    const ChoiceCase& c = GetParam();
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    // A qualified certificate (nonRepudiation, qcStatements) that expired.
    std::string expiredQualified = hsm.file("expiredqualified.der");
    auto derOf = [&](const std::string& name) {
        // Every name except the expired qualified one is taken straight from the shared PKI.
        if (name != "expiredqualified") return pki->certDer(name);
        // It is issued only on first use in a test. A case that lists it twice would reuse the
        // same file.
        if (!vt::fileExists(expiredQualified))
            vt::issueCertificate(*pki, "qualified", "v3_qualified", "/C=XX/O=Vantor Test PKI/CN=Expired Qualified",
                                 "20200101000000Z", "20210101000000Z", hsm.file(""), expiredQualified);
        return expiredQualified;
    };
    for (const TokenObject& o : c.objects) {
        // The key gets the same label and id as its certificate, which is how a certificate and
        // its key are paired here.
        hsm.cert(kToken, kPin, derOf(o.cert), o.cert, o.id);
        if (o.key) hsm.key(kToken, kPin, pki->key(o.key), o.cert, o.id);
    }

    auto signer = attached(kPin);
    CCertificate* cert = nullptr;
    ZelByteArray id;
    // An empty alias asks for the automatic choice rather than a labelled object.
    EXPECT_EQ(c.expected, signer->GetCertificate("", &cert, id));
    // Takes ownership even on failure; a null pointer is fine to hold.
    std::unique_ptr<CCertificate> owned(cert);
    if (c.expected != 0) {
        // On failure the out pointer stays null and no id is appended.
        EXPECT_EQ(nullptr, cert);
        EXPECT_EQ(0u, id.getLength());
        return;
    }
    ASSERT_NE(nullptr, cert);
    EXPECT_EQ(commonNameOf(derOf(c.chosenCert)), commonName(*cert));
    EXPECT_EQ(c.chosenId, hexOf(id));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CryptokiChoice,
    ::testing::Values(
        // tsa: valid, nonRepudiation, not qualified.
        ChoiceCase{"QualifiedPreferredOverNonRepudiation",
                   {{"tsa", "tsa", "01"}, {"qualified", "qualified", "02"}}, 0u, "qualified", "02"},
        ChoiceCase{"NonRepudiationWithoutQualified", {{"plain", "plain", "01"}, {"tsa", "tsa", "02"}}, 0u, "tsa", "02"},
        ChoiceCase{"ExpiredQualifiedSkipped",
                   {{"expiredqualified", "qualified", "01"}, {"tsa", "tsa", "02"}}, 0u, "tsa", "02"},
        ChoiceCase{"OnlyExpired", {{"expired", "expired", "01"}, {"expiredqualified", "qualified", "02"}},
                   VANTOR_ERROR_CERT_NOT_FOUND, nullptr, nullptr},
        ChoiceCase{"CertificateWithoutKeyNeverChosen", {{"qualified", nullptr, "01"}, {"tsa", "tsa", "02"}}, 0u, "tsa",
                   "02"},
        ChoiceCase{"OnlyCertificateWithoutKey", {{"qualified", nullptr, "01"}}, VANTOR_ERROR_CERT_NOT_FOUND, nullptr,
                   nullptr},
        ChoiceCase{"NeitherQualifiedNorNonRepudiation", {{"plain", "plain", "01"}}, VANTOR_ERROR_CERT_NOT_FOUND,
                   nullptr, nullptr},
        ChoiceCase{"NoCertificate", {}, VANTOR_ERROR_CERT_NOT_FOUND, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- choice by label, signing ----

TEST_F(CryptokiTest, AliasTakesTheLabelledCertificateWhateverItIs) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    hsm.cert(kToken, kPin, pki->certDer("qualified"), "qualified", "01");
    hsm.key(kToken, kPin, pki->key("qualified"), "qualified", "01");
    hsm.cert(kToken, kPin, pki->certDer("expired"), "expired", "02");
    hsm.key(kToken, kPin, pki->key("expired"), "expired", "02");
    // A certificate with no key, labelled apart from its PKI name to show lookup goes by label.
    hsm.cert(kToken, kPin, pki->certDer("plain"), "keyless", "03");

    struct Case {
        const char* alias;
        u32 expected;
        const char* cert;
        const char* id;
        u32 signResult;
    };
    const Case cases[] = {
        {"qualified", 0u, "qualified", "01", 0u},
        {"expired", 0u, "expired", "02", 0u},
        {"keyless", 0u, "plain", "03", VANTOR_ERROR_NO_PRIVATE_KEY},
        {"qualifie", VANTOR_ERROR_CERT_NOT_FOUND, nullptr, nullptr, 0u},
        {"nobody", VANTOR_ERROR_CERT_NOT_FOUND, nullptr, nullptr, 0u},
    };
    // One logged-in signer serves all cases, so a failed lookup must not spoil the ones after it.
    auto signer = attached(kPin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        CCertificate* cert = nullptr;
        ZelByteArray id;
        ASSERT_EQ(c.expected, signer->GetCertificate(c.alias, &cert, id));
        std::unique_ptr<CCertificate> owned(cert);
        if (c.expected != 0) {
            EXPECT_EQ(nullptr, cert);
            continue;
        }
        ASSERT_NE(nullptr, cert);
        EXPECT_EQ(commonNameOf(pki->certDer(c.cert)), commonName(*cert));
        EXPECT_EQ(c.id, hexOf(id));
        ZelByteArray sig;
        // This is a DigestInfo passed with mechanism 1 (CKM_RSA_PKCS). The keyless certificate has
        // an id but no key to sign with.
        EXPECT_EQ(c.signResult, signer->Sign(ZelByteArray("3021300906052B0E03021A05000414000102030405060708090A0B0C0D0E0F10111213"), id, 1, sig));
        // A PKCS#1 v1.5 signature is as long as the modulus: 256 bytes for these keys. Nothing is
        // appended when signing fails.
        EXPECT_EQ(c.signResult == 0 ? 256u : 0u, sig.getLength());
    }
}

// The signature value is RSA PKCS#1 v1.5 over the DigestInfo, made with the
// chosen certificate's key: openssl recovers the DigestInfo with its public key.
TEST_F(CryptokiTest, SignsDigestInfoWithTheChosenKey) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    // The tsa certificate and key are a decoy: the automatic choice must take the qualified one,
    // and verification below uses only qualified's public key.
    hsm.cert(kToken, kPin, pki->certDer("tsa"), "tsa", "A1");
    hsm.key(kToken, kPin, pki->key("tsa"), "tsa", "A1");
    hsm.cert(kToken, kPin, pki->certDer("qualified"), "qualified", "B2");
    hsm.key(kToken, kPin, pki->key("qualified"), "qualified", "B2");

    const char* digestInfoHex =
        "3031300D060960864801650304020105000420"
        "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    auto signer = attached(kPin);
    CCertificate* cert = nullptr;
    ZelByteArray id;
    // A null alias gives the automatic choice, just as an empty alias does.
    ASSERT_EQ(0u, signer->GetCertificate(nullptr, &cert, id));
    std::unique_ptr<CCertificate> owned(cert);
    ZelByteArray signature;
    // Pre-filled bytes show that Sign appends the signature after them instead of replacing the
    // array.
    signature.append(reinterpret_cast<const u8*>("kept"), 4);  // Sign appends
    ASSERT_EQ(0u, signer->Sign(ZelByteArray(digestInfoHex), id, CKM_RSA_PKCS, signature));
    ASSERT_EQ(4u + 256u, signature.getLength());
    EXPECT_EQ(0, std::memcmp(signature.getData(), "kept", 4));

    std::string sigFile = hsm.file("sig.bin"), recFile = hsm.file("rec.bin"), pub = hsm.file("pub.pem");
    // Only the 256 signature bytes after the four-byte prefix are handed to openssl.
    vt::writeFile(sigFile, std::string(reinterpret_cast<const char*>(signature.getData()) + 4, 256));
    std::string out;
    // The first command extracts qualified's public key. `pkeyutl -verifyrecover` then strips the
    // PKCS#1 v1.5 padding and writes out the signed DigestInfo. stderr is merged into out so it is
    // shown if the run fails.
    ASSERT_EQ(0, vt::run("openssl x509 -in " + vt::shq(pki->cert("qualified")) + " -pubkey -noout > " + vt::shq(pub) +
                             " && openssl pkeyutl -verifyrecover -pubin -inkey " + vt::shq(pub) + " -in " +
                             vt::shq(sigFile) + " -out " + vt::shq(recFile) + " 2>&1",
                         &out))
        << out;
    auto recovered = vt::readBytes(recFile);
    ZelByteArray expected(digestInfoHex);
    ASSERT_EQ(expected.getLength(), recovered.size());
    EXPECT_EQ(0, std::memcmp(expected.getData(), recovered.data(), recovered.size()));

    // The generator logs out when done and the cleanup again: nothing is left.
    EXPECT_EQ(0u, signer->Logout());
    EXPECT_EQ(0u, signer->Logout());
    ZelByteArray again;
    // After Logout there is no session or key left, so signing fails and appends nothing.
    EXPECT_NE(0u, signer->Sign(ZelByteArray(digestInfoHex), id, CKM_RSA_PKCS, again));
    EXPECT_EQ(0u, again.getLength());
}

// Without a login the private keys stay hidden: the labelled certificate is
// found, but signing has no key.
TEST_F(CryptokiTest, WithoutLoginThereIsNoKeyToSignWith) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    hsm.cert(kToken, kPin, pki->certDer("qualified"), "qualified", "01");
    hsm.key(kToken, kPin, pki->key("qualified"), "qualified", "01");

    // Attached without Login, so only public objects are visible.
    auto signer = attached(nullptr);
    CCertificate* cert = nullptr;
    ZelByteArray id;
    ASSERT_EQ(0u, signer->GetCertificate("qualified", &cert, id));
    delete cert;
    ZelByteArray sig;
    // The certificate is public but its key is a private object, so without login no key is found.
    EXPECT_EQ(VANTOR_ERROR_NO_PRIVATE_KEY, signer->Sign(ZelByteArray("00"), id, CKM_RSA_PKCS, sig));
    // ... and the automatic choice finds no candidate.
    ZelByteArray id2;
    // Candidates for the automatic choice must have a key, and no key is visible.
    EXPECT_EQ(VANTOR_ERROR_CERT_NOT_FOUND, signer->GetCertificate("", &cert, id2));
}

// ---- the log ----

TEST_F(CryptokiTest, LogTracesTheTokenButNeverThePin) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    hsm.cert(kToken, kPin, pki->certDer("qualified"), "qualified", "01");
    hsm.key(kToken, kPin, pki->key("qualified"), "qualified", "01");
    std::string log = hsm.file("vantor.log");
    // Level 4 is set so the trace messages checked below are written to this file.
    g_logger.setLogFile(log.c_str());
    g_logger.setLevel(4);

    // The wrong PIN runs first and the right one second, so both the failed and the successful
    // login paths write to the log.
    for (const char* pin : {"pin-0000-xx", kPin}) {
        CCryptoki signer;
        ASSERT_EQ(0u, signer.LoadModule(vt::softHsmModule()));
        ASSERT_EQ(0u, signer.Attach());
        ASSERT_EQ(0u, signer.OpenSession(-1));
        u32 login = signer.Login(pin);
        CCertificate* cert = nullptr;
        ZelByteArray id, sig;
        // Sign runs only after a successful login and choice, so the right-PIN pass logs the
        // choice and the signing.
        if (login == 0 && signer.GetCertificate("", &cert, id) == 0) signer.Sign(ZelByteArray("00"), id, 1, sig);
        delete cert;
        signer.Logout();
    }
    // Restores the level and clears the log file so later tests do not write into this test's
    // directory.
    g_logger.setLevel(1);
    g_logger.setLogFile("");

    std::string text = vt::readFile(log);
    EXPECT_NE(std::string::npos, text.find("OpenSession slot:"));
    EXPECT_NE(std::string::npos, text.find("certificate found"));
    EXPECT_NE(std::string::npos, text.find("Detach slot:"));
    // Neither PIN may appear anywhere in the log, whether the login failed or succeeded.
    EXPECT_EQ(std::string::npos, text.find(kPin));
    EXPECT_EQ(std::string::npos, text.find("pin-0000-xx"));
}

}  // namespace
