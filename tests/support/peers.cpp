/*
 * Starts and stops the helper processes the tests talk to: Python peers (OCSP, TSA, CRL, proxy
 * scripts) that print their port as the first line on stdout and log each request to a file, and
 * an openssl s_server over HTTPS with a self-signed certificate. Each child is spawned with
 * posix_spawnp and its pid kept until terminate sends SIGTERM, then SIGKILL, and reaps it. A
 * peer's mode is changed by rewriting its control file, and requests() parses the tab-separated
 * request log back into PeerRequest values. httpExchange makes one libcurl request as a client,
 * and TestPki runs make_pki.sh, optionally after starting OCSP and CRL peers whose ports it passes
 * on.
 */
#include "support/peers.h"

#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <strings.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The process environment, handed unchanged to every spawned child.
extern char** environ;

namespace vt {

namespace {

// The folder of the Python peers and make_pki.sh, fixed when the tests are compiled.
const char* const kToolsDir = VANTOR_TOOLS_DIR;

// Decodes two hex digits per byte; a non-hex digit counts as 0 and a trailing odd digit is
// dropped, so "4g1" gives the single byte 0x40.
std::string unhex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    auto nib = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return 0;
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(nib(hex[i]) << 4 | nib(hex[i + 1])));
    return out;
}

// Splits on every tab and keeps empty fields: "a\t\tb" gives three parts with an empty middle, and
// a line without tabs gives one part.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

// Waits up to timeoutMs for the child to exit; true when it was reaped.
bool reap(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        // WNOHANG checks without blocking; ECHILD means there is no such child left to wait for,
        // which also counts as reaped.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Checks again every 10 ms until the deadline passes.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Stops a child: SIGTERM, then SIGKILL when it has not exited within 3 s;
// reaps it and forgets the pid.
void terminate(pid_t& pid) {
    // A pid of 0 or below means nothing is running, so a second stop after the first does nothing.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    if (!reap(pid, 3000)) {
        ::kill(pid, SIGKILL);
        reap(pid, 3000);
    }
    // The pid is dropped even when the reap after SIGKILL timed out, so later stops send no
    // further signal to it.
    pid = -1;
}

}  // namespace

// Names compare case-insensitively and the first match wins; a missing header gives "", the same
// as a present empty one, which hasHeader tells apart.
std::string PeerRequest::header(const std::string& name) const {
    for (const auto& h : headers)
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

bool PeerRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// The command line is the script, its own arguments, --mode when a mode is given, then the control
// file and request log inside this peer's temporary directory.
Peer::Peer(const std::string& script, const std::vector<std::string>& args, const std::string& mode) {
    // The Debian interpreter, isolated (-I) and without site packages (-S):
    // starts in a fraction of the time a wrapper or a full site setup takes.
    const std::string python = ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    std::vector<std::string> argv = {python, "-I", "-S", std::string(kToolsDir) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!mode.empty()) {
        argv.push_back("--mode");
        argv.push_back(mode);
    }
    argv.push_back("--control");
    argv.push_back(m_dir.file("control"));
    argv.push_back("--log");
    argv.push_back(m_dir.file("requests.log"));

    int fds[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copy made by dup2 onto its stdout does
    // not carry the flag, so only that one survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("Peer: pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    // Stdin comes from /dev/null, so the peer reads nothing from the test's own stdin.
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> cargv;
    // posix_spawnp takes non-const char*, so these point into the strings of argv, which must stay
    // alive until the call returns.
    for (auto& a : argv) cargv.push_back(&a[0]);
    cargv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, python.c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    // With its write end closed in the parent, a child that dies makes read return 0 instead of
    // waiting out the deadline; a failed spawn closes the read end too and throws.
    if (rc != 0) {
        ::close(fds[0]);
        throw std::runtime_error("Peer: cannot start python3 " + script + ": " + std::strerror(rc));
    }
    m_pid = pid;

    // Read the first line (the port), waiting at most 20 s in total.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads until a newline arrives, the pipe reaches end of file, poll times out or fails; EINTR
    // retries with the remaining time recomputed.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        struct pollfd p = {fds[0], POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[64];
        ssize_t got = ::read(fds[0], buf, sizeof(buf));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        line.append(buf, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    // atoi takes the leading digits and stops at the newline, so "8123\n" gives 8123; no output or
    // garbage gives 0, which is refused after the child is stopped.
    int port = std::atoi(line.c_str());
    if (port <= 0 || port > 65535) {
        stop();
        throw std::runtime_error("Peer: " + script + " did not report a port");
    }
    m_port = port;
}

Peer::~Peer() { stop(); }

void Peer::stop() {
    terminate(m_pid);
}

std::string Peer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

// Overwrites the file passed to the script as --control with the mode as a single line.
void Peer::setMode(const std::string& mode) const { writeFile(m_dir.file("control"), mode + "\n"); }

// Each log line holds method, target, note, the hex-encoded body, then zero or more "Name: value"
// headers, all tab-separated; lines with fewer than four fields and header fields without a colon
// are skipped, and one space after the colon is dropped.
std::vector<PeerRequest> Peer::requests() const {
    std::vector<PeerRequest> out;
    for (const auto& line : readLines(m_dir.file("requests.log"))) {
        auto parts = splitTabs(line);
        if (parts.size() < 4) continue;
        PeerRequest r;
        r.method = parts[0];
        r.target = parts[1];
        r.note = parts[2];
        r.body = unhex(parts[3]);
        for (size_t i = 4; i < parts.size(); ++i) {
            size_t colon = parts[i].find(':');
            if (colon == std::string::npos) continue;
            std::string value = parts[i].substr(colon + 1);
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            r.headers.emplace_back(parts[i].substr(0, colon), value);
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Empties the request log, so requests() returns only what is logged afterwards.
void Peer::clearRequests() const { writeFile(m_dir.file("requests.log"), ""); }

std::unique_ptr<Peer> Peer::ocsp(const std::string& pkiDir, const std::string& mode) {
    return std::make_unique<Peer>("ocsp_server.py", std::vector<std::string>{"--pki", pkiDir}, mode);
}

// Credentials given as user:password reach the TSA script as --auth; an empty string starts it
// without them.
std::unique_ptr<Peer> Peer::tsa(const std::string& pkiDir, const std::string& mode,
                                const std::string& userColonPassword) {
    std::vector<std::string> args{"--pki", pkiDir};
    if (!userColonPassword.empty()) {
        args.push_back("--auth");
        args.push_back(userColonPassword);
    }
    return std::make_unique<Peer>("tsa_server.py", args, mode);
}

std::unique_ptr<Peer> Peer::crl(const std::string& dir, const std::string& mode) {
    return std::make_unique<Peer>("crl_server.py", std::vector<std::string>{"--dir", dir}, mode);
}

std::unique_ptr<Peer> Peer::proxy(const std::string& mode, const std::string& userColonPassword) {
    std::vector<std::string> args;
    if (!userColonPassword.empty()) {
        args.push_back("--auth");
        args.push_back(userColonPassword);
    }
    return std::make_unique<Peer>("proxy_server.py", args, mode);
}

namespace {
// The libcurl write callback: appends each chunk to the std::string set as WRITEDATA and returns
// its full size, since any other count makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}
}  // namespace

HttpReply httpExchange(const std::string& url, const std::string& body, const std::string& contentType,
                       const std::string& proxy, const std::string& userPassword, long timeoutMs) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) {
        reply.curlCode = CURLE_FAILED_INIT;
        return reply;
    }
    struct curl_slist* headers = nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // An empty CURLOPT_PROXY turns proxying off even when the environment names a proxy, and an
    // empty NOPROXY list lets a given proxy serve every host, loopback included.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    // Keeps libcurl from using signals for its timeouts, which matters when the test process runs
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    // With a body the request is a POST of exactly body.size() bytes, so embedded zero bytes are
    // sent; without one it stays a GET.
    if (!body.empty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        if (!contentType.empty()) headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (!userPassword.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword.c_str());
    }
    // When no response arrives, curlCode tells why and status remains 0.
    reply.curlCode = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    char* ct = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ct) == CURLE_OK && ct) reply.contentType = ct;
    // The header list is freed only after the transfer, because libcurl uses the list it was given
    // rather than a copy.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

namespace {

// True when something accepts a TCP connection on the loopback port; it shows when s_server is
// listening.
bool canConnect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

// Makes a throwaway P-256 certificate valid for two days with the given subjectAltName, then
// serves with -www (a status page) or, when wwwRoot is given, -WWW (files from that folder).
HttpsServer::HttpsServer(const std::string& altName, const std::string& wwwRoot) {
    std::string cert = certPath(), key = m_dir.file("server.key"), out;
    if (run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj /CN=vantor-test -addext subjectAltName=" + shq(altName) + " -keyout " + shq(key) +
                " -out " + shq(cert) + " 2>&1",
            &out) != 0) {
        throw std::runtime_error("HttpsServer: cannot make the certificate: " + out);
    }
    // The port is chosen free and then bound by s_server: another process
    // may take it in between, so a server that exits at once is retried.
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
        // Each attempt takes a new port from closedPort.
        int port = closedPort();
        std::vector<std::string> argv = {"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                         "-cert", cert, "-key", key, wwwRoot.empty() ? "-www" : "-WWW", "-quiet"};
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // -WWW serves paths relative to the server's working directory.
        if (!wwwRoot.empty()) posix_spawn_file_actions_addchdir_np(&fa, wwwRoot.c_str());
        int rc = ::posix_spawnp(&m_pid, "openssl", &fa, nullptr, cargv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            m_pid = -1;
            break;
        }
        // Waits up to 200 × 50 ms, that is 10 s, for the port to accept, leaving early when the
        // server has already exited.
        for (int i = 0; i < 200 && m_pid > 0; ++i) {
            if (canConnect(port)) {
                m_port = port;
                break;
            }
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) m_pid = -1;  // exited: port taken meanwhile
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // A server that never came up is stopped before the next attempt; terminate does nothing
        // when the pid was already set to -1.
        if (m_port == 0) stop();
    }
    if (m_port == 0) throw std::runtime_error("HttpsServer: openssl s_server did not come up");
}

HttpsServer::~HttpsServer() { stop(); }

void HttpsServer::stop() {
    terminate(m_pid);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

// The peers start first because make_pki.sh is given their ports; without peers it gets the
// members' initial values.
TestPki::TestPki(bool startPeers) {
    if (startPeers) {
        m_ocsp = Peer::ocsp(dir());
        m_crl = Peer::crl(path("crl"));
        m_ocspPort = m_ocsp->port();
        m_crlPort = m_crl->port();
    }
    const char* tmp = std::getenv("TMPDIR");
    // Keys are cached per user id under TMPDIR, or /tmp when it is unset or empty, and the path
    // reaches make_pki.sh as VANTOR_PKI_KEYCACHE.
    std::string cache = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantor-pki-keys-" + std::to_string(::getuid());
    std::string out;
    std::string cmd = "VANTOR_PKI_KEYCACHE=" + shq(cache) + " bash " + shq(std::string(kToolsDir) + "/make_pki.sh") + " " + shq(dir()) + " " +
                      std::to_string(m_ocspPort) + " " + std::to_string(m_crlPort) + " 2>&1";
    if (run(cmd, &out) != 0) throw std::runtime_error("make_pki.sh failed:\n" + out);
}

TestPki::~TestPki() = default;

std::string TestPki::cert(const std::string& name) const { return path("certs/" + name + ".pem"); }
std::string TestPki::certDer(const std::string& name) const { return path("certs/" + name + ".der"); }

namespace {
// Maps a certificate name to its key file: the listed names own a key, tsa-* names share the
// TSA's, revoked4096 shares signer4096's, and every other name uses "ee".
std::string keyName(const std::string& name) {
    static const char* const own[] = {"root",     "subca",  "foreignca",  "qualified", "tsa",     "ocsp",
                                       "rogue",    "root4096", "ca4096",   "signer4096", "tsa4096", "ocsp4096"};
    for (const char* n : own)
        if (name == n) return name;
    if (name.compare(0, 4, "tsa-") == 0) return "tsa";
    if (name == "revoked4096") return "signer4096";
    return "ee";
}
}  // namespace

std::string TestPki::key(const std::string& name) const { return path("keys/" + keyName(name) + ".key"); }
std::string TestPki::keyDer(const std::string& name) const {
    return path("keys/" + keyName(name) + ".p8.der");
}

std::string TestPki::p12(const std::string& name, bool legacy) const {
    return path("p12/" + name + (legacy ? "-legacy" : "") + ".p12");
}

// serials.txt holds "name serial" lines; the first whose text before the first space equals name
// wins, the CA names fall back to fixed serials, and any other unknown name throws.
std::string TestPki::serial(const std::string& name) const {
    for (const auto& line : readLines(path("serials.txt"))) {
        size_t sp = line.find(' ');
        if (sp != std::string::npos && line.compare(0, sp, name) == 0) return line.substr(sp + 1);
    }
    if (name == "root" || name == "foreignca") return "01";
    if (name == "subca") return "02";
    if (name == "rogue") return "66";
    throw std::invalid_argument("TestPki::serial: unknown name " + name);
}

// Only a TestPki made with startPeers has peers; otherwise this throws.
Peer& TestPki::ocsp() const {
    if (!m_ocsp) throw std::logic_error("TestPki made without peers");
    return *m_ocsp;
}

Peer& TestPki::crl() const {
    if (!m_crl) throw std::logic_error("TestPki made without peers");
    return *m_crl;
}

// Each call starts a new TSA peer owned by the caller, unlike the OCSP and CRL peers that live as
// long as the TestPki.
std::unique_ptr<Peer> TestPki::startTsa(const std::string& mode, const std::string& userColonPassword) const {
    return Peer::tsa(dir(), mode, userColonPassword);
}

}  // namespace vt
