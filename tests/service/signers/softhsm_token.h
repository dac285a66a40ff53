// SoftHSM2 tokens for the PKCS#11 tests (tests/tools/make_token.sh), and a
// bare PKCS#11 client to look at the module the way a host would.
//
// The configuration goes into a temporary directory and SOFTHSM2_CONF of
// this process, so the module loaded later by the test sees these tokens
// only: the library initialises the module for each operation and finalises
// it after, so the newest SoftHsm of the process is the one in force.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"

namespace vt {

inline const char* softHsmModule() { return "/usr/lib/softhsm/libsofthsm2.so"; }

class SoftHsm {
public:
    static constexpr const char* kSoPin = "so-pin-8712";

    SoftHsm() {
        std::string out = tool("conf " + shq(m_dir.path()));
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        setenv("SOFTHSM2_CONF", out.c_str(), 1);
    }

    void init(const std::string& token, const std::string& pin) {
        tool("init " + shq(token) + " " + shq(kSoPin) + " " + shq(pin));
    }
    void key(const std::string& token, const std::string& pin, const std::string& keyPem,
             const std::string& label, const std::string& hexId) {
        tool("key " + shq(token) + " " + shq(pin) + " " + shq(keyPem) + " " + shq(label) + " " + shq(hexId));
    }
    void cert(const std::string& token, const std::string& pin, const std::string& certDer,
              const std::string& label, const std::string& hexId) {
        tool("cert " + shq(token) + " " + shq(pin) + " " + shq(certDer) + " " + shq(label) + " " + shq(hexId));
    }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    static std::string tool(const std::string& args) {
        std::string out;
        std::string cmd = "bash " + shq(std::string(VANTOR_TOOLS_DIR) + "/make_token.sh") + " " + args + " 2>&1";
        if (run(cmd, &out) != 0) throw std::runtime_error("make_token.sh " + args + " failed:\n" + out);
        return out;
    }
    TempDir m_dir;
};

// A certificate of the test PKI's sub-CA for the key of keyName, with the
// extension section ext and validity start..end; DER written to outDer.
inline void issueCertificate(const TestPki& pki, const std::string& keyName, const std::string& ext,
                             const std::string& subject, const std::string& start, const std::string& end,
                             const std::string& work, const std::string& outDer) {
    std::string db = work + "/db";
    std::string cmd = "set -e; export CADB=" + shq(db) + " CACERT=" + shq(pki.issuerCert()) +
                      " CAKEY=" + shq(pki.path("keys/subca.key")) +
                      " OCSP_URL=http://127.0.0.1:1/ CRL_URL=http://127.0.0.1:1/ca.crl; mkdir -p " + shq(db + "/newcerts") + "; : > " + shq(db + "/index.txt") +
                      "; echo 'unique_subject = no' > " + shq(db + "/index.txt.attr") + "; echo 7001 > " +
                      shq(db + "/serial") + "; openssl req -new -config " + shq(pki.path("ca/openssl.cnf")) +
                      " -key " + shq(pki.key(keyName)) + " -subj " + shq(subject) + " -out " +
                      shq(work + "/x.csr") + " 2>&1; openssl ca -batch -notext -config " + shq(pki.path("ca/openssl.cnf")) + " -extensions " +
                      shq(ext) + " -startdate " + shq(start) + " -enddate " + shq(end) + " -in " +
                      shq(work + "/x.csr") + " -out " + shq(work + "/x.pem") + " 2>&1; openssl x509 -in " +
                      shq(work + "/x.pem") + " -outform DER -out " + shq(outDer);
    std::string out;
    if (run(cmd, &out) != 0) throw std::runtime_error("issuing a certificate failed:\n" + out);
}

// The module as a host sees it, through its own dlopen handle.
class RawModule {
public:
    RawModule() {
        m_lib = dlopen(softHsmModule(), RTLD_NOW | RTLD_LOCAL);
        if (!m_lib) throw std::runtime_error(dlerror());
        auto entry = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_lib, "C_GetFunctionList"));
        if (!entry || entry(&m_f) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    }
    ~RawModule() {
        if (m_initialized) m_f->C_Finalize(nullptr);
        dlclose(m_lib);
    }
    RawModule(const RawModule&) = delete;
    RawModule& operator=(const RawModule&) = delete;

    CK_RV initialize() {
        CK_RV rv = m_f->C_Initialize(nullptr);
        m_initialized = rv == CKR_OK;
        return rv;
    }
    CK_RV finalize() {
        m_initialized = false;
        return m_f->C_Finalize(nullptr);
    }
    // C_GetSlotList(tokenPresent TRUE): CKR_CRYPTOKI_NOT_INITIALIZED once
    // the module was finalised.
    CK_RV slotCount(CK_ULONG* count) { return m_f->C_GetSlotList(CK_TRUE, nullptr, count); }
    // Token labels of the token-present slots, in the module's slot order
    // (blank-padding removed).
    std::vector<std::string> tokenLabels() {
        CK_SLOT_ID slots[16];
        CK_ULONG n = 16;
        if (m_f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK) throw std::runtime_error("C_GetSlotList");
        std::vector<std::string> labels;
        for (CK_ULONG i = 0; i < n; ++i) {
            CK_TOKEN_INFO info;
            if (m_f->C_GetTokenInfo(slots[i], &info) != CKR_OK) throw std::runtime_error("C_GetTokenInfo");
            std::string label(reinterpret_cast<const char*>(info.label), sizeof(info.label));
            while (!label.empty() && label.back() == ' ') label.pop_back();
            labels.push_back(label);
        }
        return labels;
    }

private:
    void* m_lib = nullptr;
    CK_FUNCTION_LIST_PTR m_f = nullptr;
    bool m_initialized = false;
};

}  // namespace vt
