#include "support/test_support.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "service/formats/PdfHelperProcess.h"

namespace vt {

namespace {

// Code linked statically into a test program would look for the PDF helper
// beside the test program: it is beside libvantor.so.
const bool kPdfHelperChosen = (pdfhelper::setProgramPath(VANTOR_PDF_HELPER_PATH), true);

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantor-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir() {
    if (!m_path.empty()) run("rm -rf " + shq(m_path));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<unsigned char> readBytes(const std::string& path) {
    std::string s = readFile(path);
    return std::vector<unsigned char>(s.begin(), s.end());
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

int run(const std::string& command, std::string* output) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
    int status = ::pclose(p);
    if (output) *output = out;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}

std::string shq(const std::string& s) {
    std::string r = "'";
    for (char c : s) {
        if (c == '\'') r += "'\\''";
        else r += c;
    }
    return r + "'";
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string lastLineWith(const std::string& path, const std::string& text) {
    std::string found;
    for (const std::string& line : readLines(path))
        if (line.find(text) != std::string::npos) found = line;
    return found;
}

std::vector<std::string> listDir(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

void writeBlankPdf(const std::string& path) {
    std::string out;
    const std::string script =
        "import pikepdf, sys\npdf = pikepdf.new()\npdf.add_blank_page()\npdf.save(sys.argv[1])\n";
    if (run("/usr/bin/python3 -c " + shq(script) + " " + shq(path) + " 2>&1", &out) != 0)
        throw std::runtime_error("pikepdf could not write " + path + ":\n" + out);
}

std::string hideProc() {
    const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
    auto map = [](const char* file, const std::string& text) {
        int fd = ::open(file, O_WRONLY | O_CLOEXEC);
        bool done = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return done;
    };
    auto refused = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return refused("unshare");
    if (!map("/proc/self/setgroups", "deny") || !map("/proc/self/uid_map", "0 " + uid + " 1") ||
        !map("/proc/self/gid_map", "0 " + gid + " 1"))
        return refused("the identity map");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return refused("making / private");
    if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return refused("a tmpfs over /proc");
    return "";
}

namespace {

// Header length and content length of the DER value at der[at].
std::pair<size_t, size_t> derHeader(const std::string& der, size_t at) {
    const unsigned char first = static_cast<unsigned char>(der.at(at + 1));
    if (first < 0x80) return {2, first};
    size_t n = 0;
    for (size_t i = 0; i < (first & 0x7Fu); ++i) n = n << 8 | static_cast<unsigned char>(der.at(at + 2 + i));
    return {2 + (first & 0x7Fu), n};
}

}  // namespace

std::string derValue(char tag, const std::string& content) {
    std::string length;
    for (size_t n = content.size(); n > 0; n >>= 8) length.insert(length.begin(), static_cast<char>(n & 0xFF));
    if (content.size() < 0x80) length = std::string(1, static_cast<char>(content.size()));
    else length.insert(length.begin(), static_cast<char>(0x80 | length.size()));
    return std::string(1, tag) + length + content;
}

std::string withElementInside(const std::string& der, const std::vector<int>& path, const std::string& element) {
    const auto [header, length] = derHeader(der, 0);
    std::string content = der.substr(header, length);
    if (path.empty()) return derValue(der[0], content + element);
    size_t at = 0;
    for (int i = 0; i < path[0]; ++i) {
        const auto [h, n] = derHeader(content, at);
        at += h + n;
    }
    const auto [h, n] = derHeader(content, at);
    const std::string child = content.substr(at, h + n);
    const std::string changed = withElementInside(child, std::vector<int>(path.begin() + 1, path.end()), element);
    return derValue(der[0], content.substr(0, at) + changed + content.substr(at + h + n));
}

}  // namespace vt
