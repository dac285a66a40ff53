// vantor_sign_getcertificates / vantor_sign_freecertificates over a SoftHSM2
// token: the records against the certificate files they came from, the
// refusals, and releasing a list twice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pki/CCertificate.h"
#include "softhsm_token.h"
#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace {

const char* const kToken = "vantor-list";
const char* const kPin = "pin-8080-Lx";

// Turns a name into text the same way the library fills record subject and issuer, so the two can
// be compared as strings.
std::string nameText(const CName& name) {
    ZelByteArray text;
    name.getNameAsString(text);
    return reinterpret_cast<const char*>(text.getData());
}

class CertListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pki = new vt::TestPki(false); }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    // Each test starts with a fresh context and releases it afterwards.
    void SetUp() override { ctx = vantor_sign_init(); }
    void TearDown() override { vantor_sign_cleanup(ctx); }

    // Lists with the exported function; a list that must stay untouched
    // starts out with a sentinel.
    uint32_t list(CertList* out) { return vantor_sign_getcertificates(ctx, out); }
    // Sets the PKCS#11 module path option. The ASSERT stops only this helper, so the calling test
    // carries on.
    void useModule(const char* path) { ASSERT_EQ(0u, vantor_sign_set_string(ctx, VANTOR_OPT_PKCS11, path)); }

    static vt::TestPki* pki;
    SignContext* ctx = nullptr;
};
vt::TestPki* CertListTest::pki = nullptr;

TEST_F(CertListTest, RefusalsLeaveTheListUntouched) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    // A key but no certificate object.
    hsm.key(kToken, kPin, pki->key("qualified"), "lonely key", "01");

    struct Case {
        const char* name;
        const char* module;  // nullptr: not set
        int32_t slot;
        uint32_t expected;
    };
    const Case cases[] = {
        {"no module path", nullptr, -1, 0u},
        {"module that cannot be loaded", "/nonexistent/libpkcs11.so", -1, VANTOR_ERROR_FILE_NOT_FOUND},
        {"slot index beyond the token-present slots", vt::softHsmModule(), 7, static_cast<uint32_t>(CKR_SLOT_ID_INVALID)},
        {"token without certificates", vt::softHsmModule(), 0, VANTOR_ERROR_CERT_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new context, so the module and slot of the previous case do not carry
        // over.
        vantor_sign_cleanup(ctx);
        ctx = vantor_sign_init();
        if (c.module) useModule(c.module);
        ASSERT_EQ(0u, vantor_sign_set_int(ctx, VANTOR_OPT_SLOT, c.slot));
        CertRecord sentinel{};
        // A sentinel pointer and count; each case shows a refusal writes neither field.
        CertList out{&sentinel, 77};
        EXPECT_EQ(c.expected, list(&out));
        EXPECT_EQ(&sentinel, out.records);
        EXPECT_EQ(77, out.count);
    }
}

TEST_F(CertListTest, ListsEveryCertificateObjectWithoutLogin) {
    vt::SoftHsm hsm;
    hsm.init(kToken, kPin);
    // A 600-character label, longer than a record's label field, so truncation is exercised.
    const std::string longLabel(600, 'L');
    struct Object {
        const char* cert;
        std::string label;
        const char* key;  // nullptr: no private key
        const char* notBefore;  // nullptr: not fixed by the PKI
        const char* notAfter;
    };
    const std::vector<Object> objects = {
        {"qualified", "Qualified signer", "qualified", nullptr, nullptr},
        {"expired", "expired one", "expired", "200101000000Z", "210101000000Z"},
        {"plain", longLabel, nullptr, nullptr, nullptr},
        {"gentime", "long lived", nullptr, nullptr, "20551231235959Z"},  // GeneralizedTime stays 15 characters
    };
    for (size_t i = 0; i < objects.size(); ++i) {
        // Ids "01" to "04", in hex, pair each key with its certificate.
        std::string id = "0" + std::to_string(i + 1);
        hsm.cert(kToken, kPin, pki->certDer(objects[i].cert), objects[i].label, id);
        if (objects[i].key) hsm.key(kToken, kPin, pki->key(objects[i].key), objects[i].label, id);
    }

    // No PIN is set: certificates are public objects, so listing needs no login.
    useModule(vt::softHsmModule());
    CertList out{nullptr, 0};
    ASSERT_EQ(0u, list(&out));
    ASSERT_EQ(static_cast<int32_t>(objects.size()), out.count);
    ASSERT_NE(nullptr, out.records);

    std::vector<bool> seen(objects.size(), false);
    for (int32_t r = 0; r < out.count; ++r) {
        const CertRecord& rec = out.records[r];
        // Identify the record by its certificate bytes (the token's order is its own).
        size_t which = objects.size();
        for (size_t i = 0; i < objects.size(); ++i) {
            auto der = vt::readBytes(pki->certDer(objects[i].cert));
            if (rec.certificateLength == static_cast<int32_t>(der.size()) && rec.certificate &&
                std::memcmp(rec.certificate, der.data(), der.size()) == 0)
                which = i;
        }
        ASSERT_LT(which, objects.size()) << "record " << r << " holds no certificate of the token";
        // Each certificate must appear in only one record; with the count already equal, every
        // object is listed once.
        EXPECT_FALSE(seen[which]);
        seen[which] = true;
        const Object& o = objects[which];
        SCOPED_TRACE(o.cert);

        // A long label is cut to the field's capacity less one, keeping room for the terminating
        // NUL.
        EXPECT_EQ(o.label.substr(0, sizeof(rec.label) - 1), rec.label);  // cut at capacity less one
        auto der = vt::readBytes(pki->certDer(o.cert));
        CCertificate cert(der.data(), static_cast<u32>(der.size()));
        EXPECT_EQ(nameText(cert.getSubject()), rec.subject);
        EXPECT_EQ(nameText(cert.getIssuer()), rec.issuer);
        // These certificates are issued by the PKI's CA, so subject and issuer must differ.
        EXPECT_NE(std::string(rec.subject), rec.issuer);
        EXPECT_EQ(pki->serial(o.cert), rec.serial);
        if (o.notBefore) {
            EXPECT_STREQ(o.notBefore, rec.certNotBefore);
        }
        if (o.notAfter) {
            EXPECT_STREQ(o.notAfter, rec.certNotAfter);
        }
        // notBefore is in 13-character UTCTime form for every certificate listed here.
        EXPECT_EQ(13u, std::strlen(rec.certNotBefore));
    }

    // Freeing returns the list it was given, with the records released and the count set to zero.
    EXPECT_EQ(&out, vantor_sign_freecertificates(&out));
    EXPECT_EQ(nullptr, out.records);
    EXPECT_EQ(0, out.count);
    // A second call has nothing left to release.
    EXPECT_EQ(&out, vantor_sign_freecertificates(&out));
    EXPECT_EQ(nullptr, out.records);
    // A null list is accepted and returned as null.
    EXPECT_EQ(nullptr, vantor_sign_freecertificates(nullptr));
}

}  // namespace
