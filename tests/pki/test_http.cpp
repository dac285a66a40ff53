// HTTPRequest and the common exchange settings against real servers on
// 127.0.0.1: the python peers of tests/tools, a small raw socket server for
// answers the peers cannot give, and openssl s_server for HTTPS.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "foundation/ZelByteArray.h"
#include "foundation/ZelLogger.h"
#include "pki/HTTPRequest.h"
#include "service/globals.h"
#include "support/peers.h"
#include "support/test_support.h"

namespace {

const char* const kProxyVars[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                  "all_proxy",  "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

std::string text(const ZelByteArray& a) {
    return std::string(reinterpret_cast<const char*>(a.getData()), a.getLength());
}

ZelByteArray bytes(const std::string& s) {
    return ZelByteArray(reinterpret_cast<const u8*>(s.data()), static_cast<u32>(s.size()));
}

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A loopback server that answers every connection with a fixed head and body,
// optionally followed by `streamBytes` filler bytes, then closes. It counts
// the connections it accepted.
class RawPeer {
public:
    RawPeer(std::string answer, size_t streamBytes = 0) : m_answer(std::move(answer)), m_stream(streamBytes) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(m_fd, 8) != 0) {
            throw std::runtime_error("raw peer: cannot listen");
        }
        socklen_t len = sizeof(a);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawPeer() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    std::string url(const std::string& scheme = "http", const std::string& path = "/") const {
        return scheme + "://127.0.0.1:" + std::to_string(m_port) + path;
    }
    int connections() const { return m_connections; }

private:
    void serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0) continue;
            ++m_connections;
            timeval tv{2, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
            std::string request;
            char buf[4096];
            while (!contains(request, "\r\n\r\n")) {
                ssize_t n = ::recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            bool ok = sendAll(c, m_answer.data(), m_answer.size());
            std::vector<char> filler(64 * 1024, 'x');
            for (size_t left = m_stream; ok && left > 0 && !m_stop;) {
                size_t n = left < filler.size() ? left : filler.size();
                ok = sendAll(c, filler.data(), n);
                left -= n;
            }
            ::close(c);
        }
    }
    static bool sendAll(int fd, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    std::string m_answer;
    size_t m_stream;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

class HttpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files = new vt::TempDir();
        vt::writeFile(files->file("small.bin"), kSmall);
        crl = vt::Peer::crl(files->path()).release();
    }
    static void TearDownTestSuite() {
        delete crl;
        crl = nullptr;
        delete files;
        files = nullptr;
    }
    void SetUp() override {
        for (const char* v : kProxyVars) ::unsetenv(v);
        saved = g_settings;
        setText(g_settings.proxyHost, "");
        g_settings.proxyPort = -1;
        g_settings.proxyUserPass.clear();
        g_settings.requestTimeoutMs = -1;
        logPath = logDir.file("vantor.log");
        g_logger.setLogFile(logPath.c_str());
        g_logger.setLevel(ZEL_LOG_DEBUG);
        crl->setMode("");
        crl->clearRequests();
    }
    void TearDown() override {
        g_settings = saved;
        g_logger.setLogFile("");
        g_logger.setLevel(ZEL_LOG_ERROR);
        for (const char* v : kProxyVars) ::unsetenv(v);
    }
    std::string log() const { return vt::fileExists(logPath) ? vt::readFile(logPath) : ""; }

    static constexpr const char* kSmallPath = "/small.bin";
    static const std::string kSmall;
    static vt::TempDir* files;
    static vt::Peer* crl;

    VantorSettings saved;
    vt::TempDir logDir;
    std::string logPath;
};
const std::string HttpTest::kSmall = std::string("CRL\0bytes\r\n\xff", 13);
vt::TempDir* HttpTest::files = nullptr;
vt::Peer* HttpTest::crl = nullptr;

TEST_F(HttpTest, EmptyBodyIsAGetAndABodyIsAPostOfExactlyItsBytes) {
    // The OCSP peer in "garbage" mode answers any GET or POST with fixed bytes
    // and logs what it received.
    vt::TempDir noPki;
    auto peer = vt::Peer::ocsp(noPki.path(), "garbage");
    const std::string answer = std::string("\x01\x02 not an OCSP response");
    struct Case {
        std::string body;
        const char* contentType;
        const char* method;
    } cases[] = {
        {"", nullptr, "GET"},
        {std::string("\x30\x00\x05\x00tail\0", 9), "application/ocsp-request", "POST"},
        {std::string(5000, '\0'), "application/timestamp-query", "POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + std::to_string(c.body.size()));
        peer->clearRequests();
        ZelByteArray response;
        ASSERT_EQ(HTTPRequest(bytes(c.body), peer->url("/q").c_str(), c.contentType, response), 0);
        EXPECT_EQ(text(response), answer);
        auto seen = peer->requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, "/q");
        EXPECT_EQ(seen[0].body, c.body);
        if (c.contentType) {
            EXPECT_EQ(seen[0].header("Content-Type"), c.contentType);
        } else {
            EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
        }
    }
    EXPECT_TRUE(contains(log(), "connect to: " + peer->url("/q") + " OK"));
}

TEST_F(HttpTest, AnyStatusWithABodyIsAResponseAndAnEmptyBodyIsMinusOne) {
    RawPeer noContent("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    struct Case {
        const char* mode;  // CRL peer mode; nullptr: the 204 peer
        int32_t rc;
        std::string body;
    } cases[] = {
        {"", 0, kSmall},
        {"notfound", 0, "not found\n"},
        {"error", 0, "error\n"},
        {"empty", -1, ""},
        {nullptr, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode ? c.mode : "204");
        std::string url = c.mode ? crl->url(kSmallPath) : noContent.url();
        if (c.mode) crl->setMode(c.mode);
        vt::writeFile(logPath, "");
        ZelByteArray response;
        EXPECT_EQ(HTTPRequest(ZelByteArray(), url.c_str(), nullptr, response), c.rc);
        EXPECT_EQ(text(response), c.body);
        std::string l = log();
        EXPECT_TRUE(contains(l, "connect to: " + url + " OK")) << l;
        EXPECT_EQ(contains(l, "<-- HTTPRequest, empty response"), c.rc == -1) << l;
    }
}

TEST_F(HttpTest, ResponseIsAppendedToWhatTheCallerHolds) {
    ZelByteArray response = bytes("kept:");
    ASSERT_EQ(HTTPRequest(ZelByteArray(), crl->url(kSmallPath).c_str(), nullptr, response), 0);
    EXPECT_EQ(text(response), "kept:" + kSmall);
    // An empty answer stays -1 even when the array already held bytes.
    crl->setMode("empty");
    EXPECT_EQ(HTTPRequest(ZelByteArray(), crl->url(kSmallPath).c_str(), nullptr, response), -1);
    EXPECT_EQ(text(response), "kept:" + kSmall);
}

TEST_F(HttpTest, ClosedPortFailsWithTheCurlCodeAndMaskedAddressInTheLog) {
    std::string url = "http://user:UrlSecret42@127.0.0.1:" + std::to_string(vt::closedPort()) + "/ca.crl";
    ZelByteArray response;
    EXPECT_EQ(HTTPRequest(bytes("body"), url.c_str(), "application/ocsp-request", response), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(response.getLength(), 0u);
    std::string l = log();
    EXPECT_TRUE(contains(l, "HTTPRequest, Unable to connect to: http://****@127.0.0.1:")) << l;
    EXPECT_FALSE(contains(l, "UrlSecret42")) << l;
    EXPECT_FALSE(contains(l, " OK")) << l;
}

// The peer answers after 6 s, within the default 10 s (see below): only the
// configured 300 ms can end the transfer, so the code alone shows the
// setting took hold, however slow a loaded machine is.
TEST_F(HttpTest, SlowPeerTimesOutAfterTheConfiguredTime) {
    crl->setMode("slow");  // answers after 6 s
    g_settings.requestTimeoutMs = 300;
    ZelByteArray response;
    EXPECT_EQ(HTTPRequest(ZelByteArray(), crl->url(kSmallPath).c_str(), nullptr, response), CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(contains(log(), "Unable to connect to: " + crl->url(kSmallPath)));
}

TEST_F(HttpTest, DefaultTimeOutOutlastsASixSecondAnswer) {
    // -1 means HTTPRequest's own 10 s, not the 4 s of the other clients.
    crl->setMode("slow");
    ZelByteArray response;
    EXPECT_EQ(HTTPRequest(ZelByteArray(), crl->url(kSmallPath).c_str(), nullptr, response), 0);
    EXPECT_EQ(text(response), kSmall);
}

TEST_F(HttpTest, ConfiguredProxyCarriesTheRequestWhateverNoProxySays) {
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    const std::string creds = "puser:ProxyPass77";
    auto open = vt::Peer::proxy();
    auto authed = vt::Peer::proxy("", creds);
    struct Case {
        const char* name;
        vt::Peer* proxy;
        bool portInHost;  // "127.0.0.1:PORT" with proxyPort 0 (option 20 alone)
        std::string userPass;
    } cases[] = {
        {"port", open.get(), false, ""},
        {"port 0, port in the host", open.get(), true, ""},
        {"credentials", authed.get(), false, creds},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.proxy->clearRequests();
        crl->clearRequests();
        vt::writeFile(logPath, "");
        std::string host = "127.0.0.1";
        if (c.portInHost) host += ":" + std::to_string(c.proxy->port());
        setText(g_settings.proxyHost, host.c_str());
        g_settings.proxyPort = c.portInHost ? 0 : c.proxy->port();
        g_settings.proxyUserPass = c.userPass;

        ZelByteArray response;
        ASSERT_EQ(HTTPRequest(ZelByteArray(), crl->url(kSmallPath).c_str(), nullptr, response), 0);
        EXPECT_EQ(text(response), kSmall);
        auto seen = c.proxy->requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, crl->url(kSmallPath));
        EXPECT_EQ(seen[0].note, "ok");  // with --auth: the credentials matched
        EXPECT_EQ(seen[0].hasHeader("Proxy-Authorization"), !c.userPass.empty());
        EXPECT_EQ(crl->requests().size(), 1u);

        std::string l = log();
        EXPECT_TRUE(contains(l, "HTTPRequest, Proxy: " + host + ", " + std::to_string(g_settings.proxyPort))) << l;
        EXPECT_EQ(contains(l, "Proxy Port: "), !c.portInHost) << l;
        EXPECT_EQ(contains(l, "Proxy UserPass: ****"), !c.userPass.empty()) << l;
        EXPECT_FALSE(contains(l, "ProxyPass77")) << l;
    }
}

TEST_F(HttpTest, ProxyPortMinusOneIgnoresHostSettingAndEnvironment) {
    auto proxy = vt::Peer::proxy();
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy->port());
    for (const char* v : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(v, proxyUrl.c_str(), 1);

    // libcurl left to itself does take the environment's proxy here.
    {
        ZelByteArray sink;
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, crl->url(kSmallPath).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlWriteCallback);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
        curl_easy_cleanup(curl);
        ASSERT_EQ(proxy->requests().size(), 1u);
        proxy->clearRequests();
        crl->clearRequests();
    }

    setText(g_settings.proxyHost, "127.0.0.1");
    g_settings.proxyPort = -1;
    ZelByteArray response;
    ASSERT_EQ(HTTPRequest(ZelByteArray(), crl->url(kSmallPath).c_str(), nullptr, response), 0);
    EXPECT_EQ(text(response), kSmall);
    EXPECT_TRUE(proxy->requests().empty());
    EXPECT_EQ(crl->requests().size(), 1u);
    EXPECT_FALSE(contains(log(), "Proxy"));
}

TEST_F(HttpTest, OtherSchemesAreRefusedWithoutAnyAccess) {
    RawPeer listener("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi");
    vt::TempDir d;
    vt::writeFile(d.file("secret.txt"), "local file content");
    const std::string urls[] = {
        "file://" + d.file("secret.txt"),
        listener.url("ftp"),
        listener.url("dict", "/d:word"),
        listener.url("gopher"),
        listener.url("telnet"),
        listener.url("smtp"),
        listener.url("ldap"),
        listener.url("scp", "/x"),
        listener.url("tftp", "/x"),
    };
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        ZelByteArray response;
        EXPECT_EQ(HTTPRequest(bytes("x"), url.c_str(), nullptr, response), CURLE_UNSUPPORTED_PROTOCOL);
        EXPECT_EQ(response.getLength(), 0u);
    }
    EXPECT_EQ(listener.connections(), 0);
    // The same listener does answer HTTP.
    ZelByteArray response;
    EXPECT_EQ(HTTPRequest(ZelByteArray(), listener.url().c_str(), nullptr, response), 0);
    EXPECT_EQ(text(response), "hi");
}

TEST_F(HttpTest, RedirectIsNotFollowed) {
    RawPeer mover("HTTP/1.1 302 Found\r\nLocation: " + crl->url(kSmallPath) +
                  "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    ZelByteArray response;
    EXPECT_EQ(HTTPRequest(ZelByteArray(), mover.url().c_str(), nullptr, response), 0);
    EXPECT_EQ(text(response), "moved");
    EXPECT_TRUE(crl->requests().empty());
}

TEST_F(HttpTest, OversizedResponseIsRefused) {
    // 64 MiB through a sanitized build on a loaded machine can outlast the
    // default time-out; this test is about the size, not the clock.
    g_settings.requestTimeoutMs = 300000;
    {
        // Announced by Content-Length: refused before the body is read.
        vt::TempDir d;
        {
            std::ofstream big(d.file("big.crl"), std::ios::binary);
            big.seekp(kHttpMaxResponseBytes);
            big.put('\0');
        }
        auto server = vt::Peer::crl(d.path());
        ZelByteArray response;
        EXPECT_EQ(HTTPRequest(ZelByteArray(), server->url("/big.crl").c_str(), nullptr, response),
                  CURLE_FILESIZE_EXCEEDED);
        EXPECT_EQ(response.getLength(), 0u);
    }
    {
        // Not announced: the transfer stops once the cap would be passed.
        RawPeer stream("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", size_t(kHttpMaxResponseBytes) + 1);
        ZelByteArray response;
        EXPECT_EQ(HTTPRequest(ZelByteArray(), stream.url().c_str(), nullptr, response), CURLE_WRITE_ERROR);
        EXPECT_GT(response.getLength(), 0u);
        EXPECT_LE(response.getLength(), kHttpMaxResponseBytes);
    }
    {
        // Exactly at the cap is still accepted.
        RawPeer stream("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kHttpMaxResponseBytes);
        ZelByteArray response;
        EXPECT_EQ(HTTPRequest(ZelByteArray(), stream.url().c_str(), nullptr, response), 0);
        EXPECT_EQ(response.getLength(), kHttpMaxResponseBytes);
    }
}

// openssl s_server instances with self-signed certificates (vt::HttpsServer);
// each is stopped when its test ends, whatever the test did.
using HttpsTest = HttpTest;

TEST_F(HttpsTest, UnverifiablePeerIsRefused) {
    vt::HttpsServer server("IP:127.0.0.1");
    ZelByteArray response;
    EXPECT_EQ(HTTPRequest(ZelByteArray(), server.url().c_str(), nullptr, response), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(response.getLength(), 0u);
    EXPECT_TRUE(contains(log(), "Unable to connect to: " + server.url()));
}

TEST_F(HttpsTest, TrustedPeerIsAcceptedOnlyUnderItsOwnName) {
    // The exchange's handle takes client options; here the certificate is
    // made a trusted root, which leaves the host name check to decide.
    struct Case {
        const char* name;
        const char* altName;
        CURLcode rc;
    } cases[] = {
        {"right", "IP:127.0.0.1", CURLE_OK},
        {"wrong", "DNS:elsewhere.invalid", CURLE_PEER_FAILED_VERIFICATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vt::HttpsServer server(c.altName);
        ZelByteArray response;
        HttpExchange exchange;
        ASSERT_EQ(exchange.setup(server.url().c_str(), nullptr, nullptr, 5000, response), CURLE_OK);
        ASSERT_EQ(exchange.setOption(CURLOPT_CAINFO, server.certPath().c_str()), CURLE_OK);
        EXPECT_EQ(exchange.perform(), c.rc);
        EXPECT_EQ(response.getLength() > 0, c.rc == CURLE_OK);
    }
}

}  // namespace
