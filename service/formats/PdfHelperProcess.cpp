#include "service/formats/PdfHelperProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/ZelFile.h"

#include "foundation/ZelLogger.h"
#include "service/formats/HelperTime.h"
#include "vantor.h"

extern char** environ;

namespace pdfhelper {

const char* const kProgramName = "vantor-pdf";

namespace {

const char* const kTag = "PdfHelper";
constexpr uint64_t kMB = 1024 * 1024;

// Function statics: the tests set the path from their own static
// initialisers.
std::mutex& pathLock() {
    static std::mutex lock;
    return lock;
}
std::string& pathSetting() {
    static std::string path;
    return path;
}

// An answer carries at most the document and its new objects.
uint64_t answerCapacity(uint64_t size) { return 2 * size + 64 * kMB; }

// Each descriptor is closed on every path.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

// Reads the answer until the helper closes its end, within boundMs of the
// helper's time (HelperTime: a helper kept waiting for a CPU by the
// machine's load is not timed out for it). False when the bound passed or
// the answer grew beyond its capacity; a helper that ends early just ends
// the exchange (its exit status tells why).
bool receive(int fd, ZelByteArray& answer, uint64_t capacity, HelperTime& time, uint64_t boundMs, const char** why) {
    u8 buffer[65536];
    for (;;) {
        const uint64_t used = time.elapsedMs();
        if (used >= boundMs) {
            *why = "it did not answer within its time";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(std::min<uint64_t>(boundMs - used, 60000)));
        if (ready < 0 && errno != EINTR) return true;
        if (ready <= 0) continue;
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return true;
        }
        if (answer.getLength() + static_cast<uint64_t>(n) > capacity) {
            *why = "its answer grew beyond any document's size";
            return false;
        }
        answer.append(buffer, static_cast<u32>(n));
    }
}

// The request in a sealed memory file that the helper maps where it lies,
// instead of a copy of the document streamed through the socket. The seals
// keep its bytes and size as written. -1 after its failure line.
int requestFile(const char* name, const std::vector<ZelFilePiece>& pieces) {
    int fd = memfd_create("vantor-pdf-request", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) {
        failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: no memory file for the PDF helper's request: %s", name,
                 std::strerror(errno));
        return -1;
    }
    for (const ZelFilePiece& piece : pieces) {
        const u8* p = static_cast<const u8*>(piece.data);
        size_t left = piece.size;
        while (left) {
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: the PDF helper's request could not be written: %s",
                         name, std::strerror(errno));
                close(fd);
                return -1;
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0 ||
        lseek(fd, 0, SEEK_SET) != 0) {
        failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: the PDF helper's request could not be sealed: %s", name,
                 std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

pid_t spawn(const char* name, const std::string& path, const Limits& limits, uint64_t requestSize, int requestFd,
            int childEnd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requestFd, 0);
    posix_spawn_file_actions_adddup2(&actions, childEnd, 1);
    // Only 0, 1 and 2 reach the helper, whatever the host holds open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A host such as a JVM blocks or catches signals; the helper starts with
    // none blocked and every signal at its default action, so that a limit
    // ends it.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string cpu = std::to_string(limits.cpuSeconds), as = std::to_string(limits.addressSpace),
                stack = std::to_string(limits.stack);
    std::string size = std::to_string(requestSize);
    char* argv[] = {const_cast<char*>(path.c_str()), &cpu[0], &as[0], &stack[0], &size[0], nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: the PDF helper %s could not be started: %s", name,
                 path.c_str(), std::strerror(rc));
        return -1;
    }
    return pid;
}

// The one error line of a helper that gave no usable answer: why it ended.
void logEnd(const char* name, int status, const Limits& limits, bool killed, const char* why) {
    const uint32_t code = VANTOR_ERROR_PDF_UNREADABLE;
    if (killed) {
        failWith(code, kTag, "%s: the PDF helper was killed: %s (wall-clock bound %llu s)", name, why,
                 static_cast<unsigned long long>(limits.wallSeconds));
    } else if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* what = sig == SIGXCPU || sig == SIGKILL ? "its CPU time limit"
                           : sig == SIGSEGV                 ? "a memory fault or its stack limit"
                                                            : "a fault";
        const char* abbreviation = sigabbrev_np(sig);
        failWith(code, kTag, "%s: the PDF helper was killed by signal %d (SIG%s, %s): %s (CPU %llu s, stack %llu MB)",
                 name, sig, abbreviation ? abbreviation : "?", strsignal(sig), what,
                 static_cast<unsigned long long>(limits.cpuSeconds),
                 static_cast<unsigned long long>(limits.stack / kMB));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
        failWith(code, kTag, "%s: the PDF helper ran out of memory: its address space limit is %llu MB", name,
                 static_cast<unsigned long long>(limits.addressSpace / kMB));
    } else if (WIFEXITED(status)) {
        failWith(code, kTag, "%s: the PDF helper exited with status %d without an answer", name,
                 WEXITSTATUS(status));
    }
}

}  // namespace

// A sanitizer's shadow memory (AddressSanitizer, ThreadSanitizer) alone
// exceeds any address-space limit in proportion to a file, so a sanitizer
// build of the helper runs without one; its CPU limit still holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

Limits limitsFor(uint64_t size) {
    const uint64_t mbBegun = (size + kMB - 1) / kMB;
    Limits limits;
    limits.cpuSeconds = 2 + mbBegun;
    limits.addressSpace = kSanitizerBuild ? 0 : 256 * kMB + 16 * size;
    limits.stack = 64 * kMB;
    limits.wallSeconds = 2 * limits.cpuSeconds + 5;
    return limits;
}

void setProgramPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(pathLock());
    pathSetting() = path;
}

std::string programPath() {
    {
        std::lock_guard<std::mutex> lock(pathLock());
        if (!pathSetting().empty()) return pathSetting();
    }
    Dl_info info;
    std::string directory = ".";
    if (dladdr(reinterpret_cast<void*>(&programPath), &info) && info.dli_fname) {
        std::string file = info.dli_fname;
        size_t slash = file.rfind('/');
        if (slash != std::string::npos) directory = file.substr(0, slash);
    }
    return directory + "/" + kProgramName;
}

Request requestFor(Operation operation, const char* name, const ZelByteArray& document) {
    Request request;
    request.operation = operation;
    request.name = name ? name : "";
    request.logFile = g_logger.getLogFile();
    request.logLevel = g_logger.getLevel();
    request.document = document.getData();
    request.documentLength = document.getLength();
    return request;
}

uint32_t exchange(const Request& request, ZelByteArray& answer) {
    const Limits limits = limitsFor(request.documentLength);
    const std::string path = programPath();
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: no socket pair for the PDF helper: %s",
                        request.name.c_str(), std::strerror(errno));
    }
    Descriptor host{pair[0]}, child{pair[1]};
    ZelByteArray head, tail;
    encodeRequest(request, head, tail);
    Descriptor file{requestFile(request.name.c_str(), {{head.getData(), head.getLength()},
                                                       {request.document, request.documentLength},
                                                       {tail.getData(), tail.getLength()}})};
    if (file.fd < 0) return VANTOR_ERROR_PDF_UNREADABLE;
    const pid_t pid = spawn(request.name.c_str(), path, limits,
                            uint64_t{head.getLength()} + request.documentLength + tail.getLength(), file.fd, child.fd);
    if (pid < 0) return VANTOR_ERROR_PDF_UNREADABLE;
    close(child.fd);
    child.fd = -1;

    const char* why = "";
    HelperTime time(pid);
    const bool answered =
        receive(host.fd, answer, answerCapacity(request.documentLength), time, limits.wallSeconds * 1000, &why);
    if (!answered) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (answered && WIFEXITED(status) && WEXITSTATUS(status) == 0 && answer.getLength() > 0) return 0;
    logEnd(request.name.c_str(), status, limits, !answered, why);
    answer.clear();
    return VANTOR_ERROR_PDF_UNREADABLE;
}

}  // namespace pdfhelper
