// Signed files for the verification tests, made with the openssl command
// line tool from the test PKI, and a small exported-API runner.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/peers.h"
#include "support/test_support.h"
#include "vantor.h"

namespace vtv {

// Python helpers (standard library only), written next to the fixtures.
//   attach_ts IN.p7m OUT.p7m TOKEN.tst : adds TOKEN as the
//       id-aa-timeStampToken unsigned attribute of the first SignerInfo
//   attach_cs IN.p7m OUT.p7m CS.p7m : adds the first SignerInfo of CS as a
//       countersignature of the first SignerInfo of IN
//   rotate_certs IN.tst OUT.tst : moves the first certificate of the token's
//       set to its end (the signature does not cover the set)
//   sigvalue IN.p7m OUT : writes the first signature value's octets
//   sigdigest IN.p7m : prints the SHA-256 (hex) of the first signature value
//   regions FILE KIND : prints "name offset" lines: one byte inside each
//       region a tamper test flips (KIND cms, tsr, tsd)
inline const char* kDerTool = R"PY(
import hashlib, sys

def node(d, p):
    t = d[p]; n = d[p + 1]; hl = 2
    if n & 0x80:
        k = n & 0x7F; L = int.from_bytes(d[p + 2:p + 2 + k], 'big'); hl = 2 + k
    else:
        L = n
    return t, hl, L

def kids(d, p):
    t, hl, L = node(d, p); q = p + hl; out = []
    while q < p + hl + L:
        out.append(q); _, h, l = node(d, q); q += h + l
    return out

def val(d, p):
    t, hl, L = node(d, p); return p + hl, L

def raw(d, p):
    t, hl, L = node(d, p); return d[p:p + hl + L]

def tlv(tag, c):
    n = len(c)
    if n < 0x80: ln = bytes([n])
    else:
        b = n.to_bytes((n.bit_length() + 7) // 8, 'big'); ln = bytes([0x80 | len(b)]) + b
    return bytes([tag]) + ln + c

OID_TST = bytes.fromhex('060b2a864886f70d010910020e')
OID_MD = bytes.fromhex('2a864886f70d010904')
OID_SIGNED = bytes.fromhex('2a864886f70d010702')

def rebuild(d, p, path, fn):
    if not path: return fn(raw(d, p))
    t, hl, L = node(d, p); ks = kids(d, p)
    i = path[0] if path[0] >= 0 else len(ks) + path[0]
    parts = [raw(d, k) for k in ks]
    parts[i] = rebuild(d, ks[i], path[1:], fn)
    return tlv(t, b''.join(parts))

def first_si(d):
    sd = kids(d, kids(d, 0)[1])[0]
    return kids(d, kids(d, sd)[-1])[0]

def sig_of(d, si):
    ks = kids(d, si)
    return ks[5] if d[ks[3]] == 0xA0 else ks[4]

def emit(name, off): print(name, off)

def tst_regions(d, tok, pre):
    sd = kids(d, kids(d, tok)[1])[0]; sdk = kids(d, sd)
    econ = kids(d, kids(d, sdk[2])[1])[0]; es, el = val(d, econ)
    gs, gl = val(d, kids(d, es)[4]); emit(pre + 'tstinfo', gs + 3)
    signer_regions(d, sdk, pre)

def signer_regions(d, sdk, pre):
    certs = [k for k in sdk[3:-1] if d[k] == 0xA0]
    c0 = kids(d, certs[0])[0]; cs, cl = val(d, kids(d, c0)[2]); emit(pre + 'cert', cs + cl - 1)
    si = kids(d, sdk[-1])[0]; sik = kids(d, si)
    for a in kids(d, sik[3]):
        ak = kids(d, a); os_, ol = val(d, ak[0])
        if d[os_:os_ + ol] == OID_MD:
            vs, vl = val(d, kids(d, ak[1])[0]); emit(pre + 'signedattr', vs + vl - 1)
    ss, sl = val(d, sig_of(d, si)); emit(pre + 'signature', ss + sl - 1)
    if len(sik) > 6 and d[sik[6]] == 0xA1:
        for a in kids(d, sik[6]):
            ak = kids(d, a)
            if raw(d, ak[0]) == OID_TST: tst_regions(d, kids(d, ak[1])[0], pre + 'ts.')

def cms_regions(d, ci, pre):
    sd = kids(d, kids(d, ci)[1])[0]; sdk = kids(d, sd)
    eci = kids(d, sdk[2])
    if len(eci) < 2:
        signer_regions(d, sdk, pre); return
    cs, cl = val(d, kids(d, eci[1])[0])
    inner = False
    if d[cs] == 0x30:
        try:
            ik = kids(d, cs); os_, ol = val(d, ik[0]); inner = d[os_:os_ + ol] == OID_SIGNED
        except Exception: inner = False
    if inner: cms_regions(d, cs, pre + 'inner.')
    else: emit(pre + 'content', cs + cl // 2)
    signer_regions(d, sdk, pre)

cmd = sys.argv[1]
if cmd == 'attach_ts':
    d = open(sys.argv[2], 'rb').read(); tok = open(sys.argv[4], 'rb').read()
    attr = tlv(0x30, OID_TST + tlv(0x31, tok))
    def add(si):
        ks = kids(si, 0); return tlv(0x30, b''.join(raw(si, k) for k in ks) + tlv(0xA1, attr))
    open(sys.argv[3], 'wb').write(rebuild(d, 0, [1, 0, -1, 0], add))
elif cmd == 'attach_cs':
    d = open(sys.argv[2], 'rb').read(); c = open(sys.argv[4], 'rb').read()
    attr = tlv(0x30, bytes.fromhex('06092a864886f70d010906') + tlv(0x31, raw(c, first_si(c))))
    def add(si):
        ks = kids(si, 0); return tlv(0x30, b''.join(raw(si, k) for k in ks) + tlv(0xA1, attr))
    open(sys.argv[3], 'wb').write(rebuild(d, 0, [1, 0, -1, 0], add))
elif cmd == 'rotate_certs':
    d = open(sys.argv[2], 'rb').read()
    def rot(c):
        ks = kids(c, 0); parts = [raw(c, k) for k in ks]
        return tlv(0xA0, b''.join(parts[1:] + parts[:1]))
    open(sys.argv[3], 'wb').write(rebuild(d, 0, [1, 0, 3], rot))
elif cmd == 'sigvalue':
    d = open(sys.argv[2], 'rb').read(); s, l = val(d, sig_of(d, first_si(d)))
    open(sys.argv[3], 'wb').write(d[s:s + l])
elif cmd == 'sigdigest':
    d = open(sys.argv[2], 'rb').read(); s, l = val(d, sig_of(d, first_si(d)))
    print(hashlib.sha256(d[s:s + l]).hexdigest())
elif cmd == 'regions':
    d = open(sys.argv[2], 'rb').read(); kind = sys.argv[3]
    if kind == 'cms': cms_regions(d, 0, '')
    elif kind == 'tsr': tst_regions(d, kids(d, 0)[1], 'ts.')
    elif kind == 'tsd':
        tsd = kids(d, kids(d, 0)[1])[0]; tk = kids(d, tsd)
        cs, cl = val(d, tk[-2]); emit('content', cs + cl // 2)
        tst_regions(d, kids(d, kids(d, tk[-1])[0])[0], 'ts.')
)PY";

// The signed files, made once per test suite.
class Fixtures {
public:
    // The constructor builds every fixture by writing one bash script into the temporary directory
    // and running it, and it throws with the captured output if any step fails. It needs openssl,
    // python3 and base64 on the PATH.
    explicit Fixtures(const vt::TestPki& pki) : m_pki(pki) {
        // dertool.py is written first because the script calls it by relative name after cd.
        vt::writeFile(file("dertool.py"), kDerTool);
        vt::writeFile(file("content.txt"), "hello signed world\n");
        std::string q = vt::shq(pki.cert("qualified")), qk = vt::shq(pki.key("qualified"));
        // This is the base signing command; attached forms append -nodetach, and detached.p7m
        // omits it.
        std::string sign = "openssl cms -sign -binary -md sha256 -signer " + q + " -inkey " + qk;
        std::string cnf = vt::shq(pki.path("tsa/tsa.cnf"));
        std::string d = vt::shq(m_dir.path());
        // The order of steps matters: stamped.p7m and lifted.p7m reuse sig.tst, which is made over
        // attached.p7m's signature. cs.p7m signs that signature value, cs2.p7m signs cs.p7m's own
        // signature, cscs.p7m is cs.p7m carrying cs2, and attaching cscs's signer makes a two-deep
        // countersignature. A second -signer puts two signers at one level in two.p7m.
        std::string script = "set -e; cd " + d + "\n" +
            sign + " -nodetach -in content.txt -outform DER -out attached.p7m\n" +
            sign + " -in content.txt -outform DER -out detached.p7m\n" +
            sign + " -nodetach -in attached.p7m -outform DER -out nested.p7m\n" +
            sign + " -nodetach -in content.txt -outform PEM -out attached.pem.p7m\n" +
            "base64 attached.p7m > attached.b64.p7m\n" +
            sign + " -nodetach -signer " + vt::shq(pki.cert("plain")) + " -inkey " + vt::shq(pki.key("plain")) +
            " -in content.txt -outform DER -out two.p7m\n" +
            "openssl cms -sign -binary -md sha256 -signer " + vt::shq(pki.cert("foreign")) + " -inkey " +
            vt::shq(pki.key("foreign")) + " -nodetach -in content.txt -outform DER -out foreign.p7m\n" +
            // A signature time stamp over the signature value.
            "openssl ts -query -digest $(python3 dertool.py sigdigest attached.p7m) -sha256 -cert -out sig.tsq\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile sig.tsq -token_out -out sig.tst 2>/dev/null\n"
            "python3 dertool.py attach_ts attached.p7m stamped.p7m sig.tst\n" +
            // The same token on another signature (lifted).
            "python3 dertool.py attach_ts nested.p7m lifted.p7m sig.tst\n" +
            // A countersignature: a signer over the signature value, same
            // certificate (already in the envelope's set).
            "python3 dertool.py sigvalue attached.p7m sigvalue.bin\n" +
            sign + " -nodetach -in sigvalue.bin -outform DER -out cs.p7m\n" +
            "python3 dertool.py attach_cs attached.p7m countersigned.p7m cs.p7m\n" +
            "python3 dertool.py sigvalue cs.p7m cssig.bin\n" +
            sign + " -nodetach -in cssig.bin -outform DER -out cs2.p7m\n" +
            "python3 dertool.py attach_cs cs.p7m cscs.p7m cs2.p7m\n" +
            "python3 dertool.py attach_cs attached.p7m countersigned2.p7m cscs.p7m\n" +
            // Time stamps over the content.
            "openssl ts -query -data content.txt -sha256 -cert -out c.tsq\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile c.tsq -out content.tsr 2>/dev/null\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile c.tsq -token_out -out content.tst 2>/dev/null\n"
            "openssl ts -reply -config " + cnf + " -section tsa_chain -queryfile c.tsq -token_out -out chain.tst 2>/dev/null\n"
            "python3 dertool.py rotate_certs chain.tst rotated.tst\n"
            "base64 content.tsr > content.b64.tsr\n"
            "{ echo '-----BEGIN TIMESTAMP-----'; base64 content.tsr | sed 's/$/\\r/'; echo '-----END TIMESTAMP-----'; } > content.pem.tsr\n"
            "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsd.py") +
            " content.tsd --token content.tst --content content.txt\n"
            "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsd.py") +
            " segmented.tsd --token content.tst --content content.txt --segment 5\n"
            "openssl ts -query -data attached.p7m -sha256 -cert -out p.tsq\n"
            "openssl ts -reply -config " + cnf + " -section tsa_signer -queryfile p.tsq -token_out -out p7m.tst 2>/dev/null\n"
            "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsd.py") +
            " p7m.tsd --token p7m.tst --content attached.p7m\n"
            "python3 " + vt::shq(std::string(VANTOR_TOOLS_DIR) + "/make_tsd.py") +
            " other.tsd --token p7m.tst --content content.txt\n";
        // The script is saved to a file and run by bash so that set -e covers every line.
        vt::writeFile(file("make.sh"), script);
        std::string out;
        // 2>&1 merges the error output into out, so a failure message reaches the exception.
        int rc = vt::run("bash " + vt::shq(file("make.sh")) + " 2>&1", &out);
        if (rc != 0) throw std::runtime_error("fixtures: " + out);
    }

    // file() only builds the path and does not check it exists; tests rely on this for missing.p7m
    // and missing.txt.
    std::string file(const std::string& name) const { return m_dir.file(name); }
    const std::string& dir() const { return m_dir.path(); }

    // "name offset" lines of dertool.py regions.
    std::map<std::string, long> regions(const std::string& name, const std::string& kind) const {
        std::string out;
        // The exit status is ignored; if the tool fails, the map comes back empty or partial.
        vt::run("python3 " + vt::shq(file("dertool.py")) + " regions " + vt::shq(file(name)) + " " + kind, &out);
        std::map<std::string, long> result;
        size_t pos = 0;
        // The loop also takes a last line without a trailing newline. Lines without a space are
        // skipped, and a repeated name keeps its last offset.
        while (pos < out.size()) {
            size_t eol = out.find('\n', pos);
            std::string line = out.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            size_t sp = line.find(' ');
            if (sp != std::string::npos) result[line.substr(0, sp)] = std::stol(line.substr(sp + 1));
            pos = eol == std::string::npos ? out.size() : eol + 1;
        }
        return result;
    }

private:
    // m_pki is held by reference, so the PKI must outlive the fixtures; VerifySuite deletes fx
    // before pki.
    const vt::TestPki& m_pki;
    vt::TempDir m_dir;
};

// One verification through the exported functions.
struct Verification {
    // The result starts zeroed, so signerList stays null when verification stops before filling
    // it.
    VerifyResult result{};
    // A code of 0 means the verification ran; tests then read the signature verdicts from the
    // status bits.
    uint32_t code = 0;
    std::string report;

    // The constructor runs the whole exported sequence: init, set the options, verify, free the
    // context. It keeps only the result, which lives until the destructor.
    Verification(const std::string& input, int type, const std::string& plain = "", bool revocation = false,
                 const std::string& reportFile = "") {
        VerifyContext* ctx = vantor_verify_init();
        vantor_verify_set_string(ctx, VANTOR_OPT_INPUTFILE, input.c_str());
        vantor_verify_set_int(ctx, VANTOR_OPT_INPUTFILE_TYPE, type);
        // The plaintext option is set only for a non-empty path, so attached envelopes never
        // receive it.
        if (!plain.empty()) vantor_verify_set_string(ctx, VANTOR_OPT_PLAINTEXT, plain.c_str());
        if (revocation) vantor_verify_set_int(ctx, VANTOR_OPT_REVOCATION, 1);
        if (!reportFile.empty()) {
            // Any old report is removed first, so a stale file cannot be read back as this run's
            // report.
            std::remove(reportFile.c_str());
            vantor_verify_set_string(ctx, VANTOR_OPT_OUTPUTFILE, reportFile.c_str());
        }
        code = vantor_verify_verify(ctx, &result);
        // The context is released right after the verify call, while the records in result remain
        // for the tests to read.
        vantor_verify_cleanup(ctx);
        if (!reportFile.empty() && vt::fileExists(reportFile)) report = vt::readFile(reportFile);
    }
    // The destructor releases the result; copying is deleted because two copies would release the
    // same result twice.
    ~Verification() { vantor_verify_cleanup_result(&result); }
    Verification(const Verification&) = delete;
    Verification& operator=(const Verification&) = delete;

    // -1 separates "no list" from a list with zero records.
    int count() const { return result.signerList ? result.signerList->count : -1; }
    // There is no bounds check, so callers must keep i below count().
    const SignerRecord& rec(int i) const { return result.signerList->records[i]; }
};

// The status word of a fully valid signature without revocation checking
// (qualified signer, SHA-256, CAdES attributes from openssl, CA in store).
constexpr uint32_t kValidBits = VANTOR_STATUS_CERT_VALID | VANTOR_STATUS_CERT_SIGNATURE_OK |
                                VANTOR_STATUS_CA_FOUND | VANTOR_STATUS_SIGNATURE_VALID | VANTOR_STATUS_SHA256;

// setCaDir first resets the library's global state with vantor_cleanup, then points it at the test
// PKI's CA directory.
inline void setCaDir(const vt::TestPki& pki) {
    vantor_cleanup();
    vantor_set_string(VANTOR_OPT_CACERT_DIR, pki.caDir().c_str());
}

// Base of the verification suites: one test PKI and one set of fixtures per
// suite, and the CA directory set before each test.
class VerifySuite : public ::testing::Test {
protected:
    // The PKI is built before the fixtures because the Fixtures constructor signs with its keys
    // and TSA configuration.
    static void SetUpTestSuite() {
        pki = new vt::TestPki();
        fx = new Fixtures(*pki);
    }
    // Teardown runs in reverse order, fixtures then PKI, and ends by releasing the library's
    // global state.
    static void TearDownTestSuite() {
        delete fx;
        fx = nullptr;
        delete pki;
        pki = nullptr;
        vantor_cleanup();
    }
    // The CA directory is set again before each test, because setCaDir clears any earlier state
    // first.
    void SetUp() override { setCaDir(*pki); }

    // Inline static members let every test of a suite share the same PKI and fixtures.
    inline static vt::TestPki* pki = nullptr;
    inline static Fixtures* fx = nullptr;
};

}  // namespace vtv
