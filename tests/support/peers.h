// Loopback peers and the test PKI for tests.
//
// vt::Peer runs one of the python3 servers of tests/tools (tsa_server.py,
// ocsp_server.py, crl_server.py, proxy_server.py) as a child process. The
// server binds 127.0.0.1 on a port chosen by the OS and prints it; Peer reads
// it and stops (SIGTERM, then SIGKILL) and reaps the child in its destructor,
// so a peer never outlives its test, even when the test fails. (If the test
// process itself dies, the server notices its parent is gone and exits.)
//
// vt::TestPki makes a fresh PKI (tests/tools/make_pki.sh) in a temporary
// directory. By default it first starts an OCSP peer and a CRL peer and
// builds the certificates with their ports, so the OCSP URL and the CRL
// distribution point inside every end-entity certificate reach those peers:
//     http://127.0.0.1:<ocsp port>/        http://127.0.0.1:<crl port>/ca.crl
// Making a PKI takes about a second (the RSA keys are cached in
// $TMPDIR/vantor-pki-keys-<uid> across runs); share one per test suite:
//
//     class MyTest : public ::testing::Test {
//     protected:
//         static void SetUpTestSuite() { pki = new vt::TestPki(); }
//         static void TearDownTestSuite() { delete pki; pki = nullptr; }
//         void SetUp() override { pki->ocsp().setMode(""); pki->crl().setMode(""); }
//         static vt::TestPki* pki;
//     };
//     vt::TestPki* MyTest::pki = nullptr;
//
//     pki->ocsp().setMode("rogue");          // next OCSP answers are forged
//     pki->crl().setMode("serve=ca-v1.crl"); // CRL URL now serves the v1 CRL
//     auto tsa = pki->startTsa("nocerts");   // TSA peer; tsa->url() to use
//     ... pki->cert("qualified"), pki->key("qualified"), pki->caDir() ...
//     auto seen = pki->ocsp().requests();    // what the library sent
//
// Names for cert()/key()/p12()/serial(): root subca foreignca qualified plain
// expired notyet foreign gentime revoked hold revokednr tsa ocsp rogue; for
// cert()/key() also tsa-noeku tsa-ekunc tsa-ekumulti (key: tsa's) and the
// 4096-bit hierarchy root4096 ca4096 signer4096 tsa4096 ocsp4096 revoked4096
// (key of revoked4096: signer4096's; CA directory caDir4096()). See
// the header comment of tests/tools/make_pki.sh for what each one is and for
// the directory layout, and each server script for its modes.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace vt {

// One request as a peer logged it.
struct PeerRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // request target as sent ("/", "/ca.crl", or an absolute URI via the proxy)
    std::string note;    // the peer's outcome word: "ok", "auth", "denied", ...
    std::string body;    // raw body bytes
    std::vector<std::pair<std::string, std::string>> headers;
    // Value of the first header of that name (case-insensitive), "" when absent.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

class Peer {
public:
    // Starts `python3 VANTOR_TOOLS_DIR/<script> <args...> --mode <mode>
    // --control <file> --log <file>` and waits (up to 20 s) for its port.
    // Throws std::runtime_error when the server does not come up.
    Peer(const std::string& script, const std::vector<std::string>& args,
         const std::string& mode = "");
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "/") const;
    // Replaces the mode for the following requests ("" = the start mode).
    void setMode(const std::string& mode) const;
    // Requests received so far, oldest first; clearRequests forgets them.
    std::vector<PeerRequest> requests() const;
    void clearRequests() const;
    // Stops the server now (idempotent; the destructor calls it).
    void stop();
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // Factories for the four servers. pkiDir is a make_pki.sh output
    // directory (it may still be empty: the servers read it per request).
    static std::unique_ptr<Peer> ocsp(const std::string& pkiDir, const std::string& mode = "");
    static std::unique_ptr<Peer> tsa(const std::string& pkiDir, const std::string& mode = "",
                                     const std::string& userColonPassword = "");
    static std::unique_ptr<Peer> crl(const std::string& dir, const std::string& mode = "");
    static std::unique_ptr<Peer> proxy(const std::string& mode = "",
                                       const std::string& userColonPassword = "");

private:
    TempDir m_dir;  // control and log files
    pid_t m_pid = -1;
    int m_port = 0;
};

// One plain-HTTP exchange through libcurl, for tests that talk to a peer
// directly: POST when body is not empty (with Content-Type contentType),
// GET otherwise. proxy "" means no proxy (environment settings are ignored);
// credentials may be embedded ("http://user:pass@127.0.0.1:PORT").
// userPassword "user:pass" adds HTTP basic authentication.
struct HttpReply {
    int curlCode = 0;  // CURLcode, 0 when the exchange worked
    long status = 0;   // HTTP status
    std::string contentType;
    std::string body;
};
HttpReply httpExchange(const std::string& url, const std::string& body = "",
                       const std::string& contentType = "", const std::string& proxy = "",
                       const std::string& userPassword = "", long timeoutMs = 15000);

// openssl s_server on 127.0.0.1 (a free port) with a fresh self-signed EC
// certificate whose subjectAltName is altName ("IP:127.0.0.1" names this
// host; "DNS:elsewhere.invalid" does not). Without wwwRoot it answers every
// request with its status page (-www); with wwwRoot it serves the files below
// that directory (-WWW: GET /name). A client trusts the server by taking
// certPath() as its root. Stopped and reaped by the destructor.
// Throws std::runtime_error when the certificate cannot be made or the
// server does not come up.
class HttpsServer {
public:
    explicit HttpsServer(const std::string& altName, const std::string& wwwRoot = "");
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return m_port; }
    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string& path = "/") const;
    std::string certPath() const { return m_dir.file("server.pem"); }

private:
    void stop();

    TempDir m_dir;  // certificate and key
    pid_t m_pid = -1;
    int m_port = 0;
};

class TestPki {
public:
    static constexpr const char* kP12Password = "test1234";

    // Makes the PKI in a new temporary directory. With startPeers the OCSP
    // and CRL peers are started first and their ports go into the
    // certificates; without, the URLs name port 1 of 127.0.0.1, where nothing
    // listens (connections are refused at once).
    explicit TestPki(bool startPeers = true);
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& dir() const { return m_dir.path(); }
    std::string path(const std::string& rel) const { return m_dir.file(rel); }

    std::string caDir() const { return path("cadir"); }       // root.cer (DER), subca.pem (PEM)
    std::string chainPem() const { return path("chain.pem"); } // subca + root, for -CAfile
    std::string caDir4096() const { return path("cadir4096"); }       // root4096.cer, ca4096.pem
    std::string chain4096Pem() const { return path("chain4096.pem"); } // ca4096 + root4096
    std::string cert(const std::string& name) const;      // certs/NAME.pem
    std::string certDer(const std::string& name) const;   // certs/NAME.der
    std::string key(const std::string& name) const;       // PEM PKCS#8 private key of NAME
    std::string keyDer(const std::string& name) const;    // PKCS#8 DER private key of NAME
    // PKCS#12 with chain, password kP12Password (qualified plain expired
    // revoked tsa; foreign only modern). legacy: 3DES/RC2-40 instead of AES.
    std::string p12(const std::string& name, bool legacy = false) const;
    std::string crlFile(const std::string& file = "ca.crl") const { return path("crl/" + file); }
    std::string tsaCert() const { return cert("tsa"); }
    std::string tsaKey() const { return key("tsa"); }
    std::string rootCert() const { return cert("root"); }
    std::string issuerCert() const { return cert("subca"); }
    // Serial number of NAME as upper-case hex without leading "0x", e.g. "1006".
    std::string serial(const std::string& name) const;

    // The peers started by the constructor (throw std::logic_error without them).
    Peer& ocsp() const;
    Peer& crl() const;
    int ocspPort() const { return m_ocspPort; }
    int crlPort() const { return m_crlPort; }

    // A TSA peer signing with this PKI's TSA certificate.
    std::unique_ptr<Peer> startTsa(const std::string& mode = "",
                                   const std::string& userColonPassword = "") const;

private:
    TempDir m_dir;
    std::unique_ptr<Peer> m_ocsp;
    std::unique_ptr<Peer> m_crl;
    int m_ocspPort = 1;
    int m_crlPort = 1;
};

}  // namespace vt
