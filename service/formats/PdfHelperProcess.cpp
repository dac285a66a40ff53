#include "service/formats/PdfHelperProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/ZelFailure.h"
#include "foundation/ZelLogger.h"
#include "foundation/asn1/CASN1Exception.h"
#include "foundation/asn1/DerCodec.h"
#include "vantor.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

extern char** environ;

namespace pdfhelper {

const char* const kProgramName = "vantor-pdf";

namespace {

const char* const kTag = "PdfHelper";
constexpr uint64_t kMB = 1024 * 1024;

// The helper program, opened once: the file found when the library was
// loaded stays the one started, whatever the host does afterwards to its
// current directory or to the directory's entries. Function statics: the
// loader runs this file's constructor before any other code of it.
struct Program {
    std::string path;  // canonical, for the log
    int fd = -1;       // O_PATH, close-on-exec
    int error = ENOENT;
    bool chosen = false;  // by setProgramPath, which the load does not undo
};
std::mutex& programLock() {
    static std::mutex lock;
    return lock;
}
Program& program() {
    static Program p;
    return p;
}

// Opens the program at path, canonical (symbolic links followed), in place
// of the one held. A program found at load does not replace one chosen
// (a test's static initialiser may run before this file's constructor).
void chooseProgram(const std::string& path, bool explicitly, bool atLoad) {
    Program chosen;
    char real[PATH_MAX];
    chosen.path = ::realpath(path.c_str(), real) ? real : path;
    chosen.fd = ::open(chosen.path.c_str(), O_PATH | O_CLOEXEC);
    chosen.error = chosen.fd < 0 ? errno : 0;
    chosen.chosen = explicitly;
    std::lock_guard<std::mutex> lock(programLock());
    Program& held = program();
    if (held.chosen && atLoad) {
        if (chosen.fd >= 0) ::close(chosen.fd);
        return;
    }
    if (held.fd >= 0) ::close(held.fd);
    held = chosen;
}

// kProgramName in the real directory of the file that holds this code, as
// it is now: the loader's name for the library may be relative to the
// current directory (LD_LIBRARY_PATH=lib, dlopen("lib/libvantor.so")) or a
// symbolic link, and the host may change directory afterwards.
std::string programBesideLibrary() {
    Dl_info info;
    char real[PATH_MAX];
    std::string directory = ".";
    if (dladdr(reinterpret_cast<void*>(&programBesideLibrary), &info) && info.dli_fname &&
        ::realpath(info.dli_fname, real)) {
        std::string file = real;
        directory = file.substr(0, file.rfind('/'));
    }
    return directory + "/" + kProgramName;
}

__attribute__((constructor)) void findProgramWhenLoaded() { chooseProgram(programBesideLibrary(), false, true); }

// An answer carries the facts of at most every field of the document.
uint64_t answerCapacity(uint64_t size) { return 2 * size + 64 * kMB; }

uint64_t nowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// The helper's environment: the host's, with glibc's allocator tuned for
// PoDoFo, which reads each stream of a document into a buffer of its own.
// glibc serves a block from an mmap of its own only above a threshold that
// it raises to the size of each such block freed, and a fresh mapping is
// faulted in one page at a time: a large document's buffers cost a page
// fault per 4 kB and a copy at every growth. From a heap that may use
// transparent huge pages they cost neither (a third of the time of a first
// signing of 20 MB). Settings the host gives come after these and win.
class HelperEnvironment {
public:
    HelperEnvironment() {
        const char* const kName = "GLIBC_TUNABLES=";
        const size_t nameLength = std::strlen(kName);
        m_tunables = std::string(kName) + "glibc.malloc.hugetlb=1:glibc.malloc.mmap_threshold=67108864";
        for (char** entry = environ; entry && *entry; ++entry) {
            if (std::strncmp(*entry, kName, nameLength) == 0) {
                m_tunables += ':';
                m_tunables += *entry + nameLength;
            } else {
                m_entries.push_back(*entry);
            }
        }
        m_entries.push_back(&m_tunables[0]);
        m_entries.push_back(nullptr);
    }
    char* const* envp() { return m_entries.data(); }

private:
    std::string m_tunables;
    std::vector<char*> m_entries;
};

// What the new process needs before it runs the program, prepared by the
// host beforehand: the child may not allocate.
struct ChildSetup {
    int from[5];  // the descriptors that become 0 to 4; -1 keeps the host's
    int program;
    char* const* argv;
    char* const* envp;
    pid_t parent;
    int closeFrom;  // the end of the descriptor range when close_range is missing
    int error;      // set by the child when it cannot run the program
};

// The kernel's struct sigaction (rt_sigaction with an 8-byte mask).
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    uint64_t mask;
};

// The new process, between clone and exec. It shares the host's memory
// (CLONE_VM) while the host's thread waits (CLONE_VFORK), so it makes plain
// system calls only: no allocation, no lock, nothing a sanitizer intercepts.
__attribute__((no_sanitize("address", "thread", "undefined"))) int childMain(void* argument) {
    ChildSetup* s = static_cast<ChildSetup*>(argument);
    // Every signal at its default action, so that a limit ends the helper
    // whatever the host catches or ignores; the host's handlers are never
    // run here (all signals stay blocked until the exec).
    KernelSigaction byDefault{};
    byDefault.handler = SIG_DFL;
    for (int sig = 1; sig <= 64; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, 8);
    // The helper ends with the thread that started it, and that thread is
    // the one waiting for it in this call: a host process that dies leaves
    // no helper behind. A parent that died before the setting took hold is
    // seen here.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != s->parent) {
        s->error = ECHILD;
        syscall(SYS_exit, 127);
    }
    // Descriptors 0 to 4 from the host's, by way of numbers above them (a
    // source may itself be one of 0 to 4 when the host had closed those).
    int high[5];
    for (int i = 0; i < 5; ++i) high[i] = s->from[i] >= 0 ? static_cast<int>(syscall(SYS_fcntl, s->from[i], F_DUPFD_CLOEXEC, 10)) : -1;
    const int program = static_cast<int>(syscall(SYS_fcntl, s->program, F_DUPFD_CLOEXEC, 10));
    for (int i = 0; i < 5; ++i) {
        if (s->from[i] >= 0 && (high[i] < 0 || syscall(SYS_dup3, high[i], i, 0) < 0)) {
            s->error = errno;
            syscall(SYS_exit, 127);
        }
    }
    if (program < 0) {
        s->error = errno;
        syscall(SYS_exit, 127);
    }
    // Nothing else reaches the helper, whatever the host holds open.
    if (syscall(SYS_close_range, 5u, ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = 5; fd < s->closeFrom; ++fd) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
    syscall(SYS_execveat, program, "", s->argv, s->envp, AT_EMPTY_PATH);
    s->error = errno;
    syscall(SYS_exit, 127);
    return 127;
}

// The C library's own clone. A sanitizer's interceptor of clone
// (ThreadSanitizer's) takes every clone for a fork and runs its fork
// bookkeeping inside the new process, which here shares this process's
// memory (CLONE_VM) and would corrupt the bookkeeping of the process itself.
using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);
CloneFunction libcClone() {
    static const CloneFunction real = [] {
        void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* symbol = libc ? dlsym(libc, "clone") : nullptr;
        if (libc) dlclose(libc);
        return symbol ? reinterpret_cast<CloneFunction>(symbol) : static_cast<CloneFunction>(::clone);
    }();
    return real;
}

// How the helper ended, as waitid told (or that the host took it first).
struct End {
    bool known = false;     // false: the host process reaped it
    bool exited = false;    // exit status in code; else killed by signal code
    int code = 0;
    rusage usage{};
};

// The started helper, by its process descriptor: a helper not yet reaped
// when this goes (an exception, a cancelled thread) is killed and reaped.
class Child {
public:
    ~Child() {
        if (m_pidfd < 0) return;
        if (!m_reaped) {
            kill();
            End ignored;
            reap(ignored);
        }
        ::close(m_pidfd);
    }
    // Starts the program; 0, or the errno of the step that failed.
    int start(int programFd, const int (&from)[5], char* const* argv) {
        const size_t kStack = 64 * 1024;
        void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (stack == MAP_FAILED) return errno;
        ChildSetup setup{};
        std::copy(std::begin(from), std::end(from), setup.from);
        setup.program = programFd;
        setup.argv = argv;
        HelperEnvironment environment;
        setup.envp = environment.envp();
        setup.parent = ::getpid();
        rlimit files{};
        setup.closeFrom = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                              ? static_cast<int>(files.rlim_cur)
                              : 65536;
        // No host signal handler may run in the new process before it has
        // set every action to the default: all signals stay blocked in this
        // thread across the clone.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        // CLONE_PIDFD: the process descriptor comes with the process, so it
        // can never name another one. Exit signal 0: the host's SIGCHLD
        // handling and waitpid(-1) do not see it (only __WALL waits do).
        int pidfd = -1;
        const pid_t pid = libcClone()(childMain, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | CLONE_PIDFD,
                                  &setup, &pidfd);
        const int cloneError = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        ::munmap(stack, kStack);
        if (pid < 0) return cloneError;
        m_pidfd = pidfd;
        m_pid = pid;
        if (setup.error != 0) {
            End ignored;
            reap(ignored);
            return setup.error;
        }
        return 0;
    }
    // Waits for the end of the helper for bound milliseconds of its own
    // time; false when they passed first. Time the helper spent ready to run
    // but waiting for a processor (a loaded machine) does not count, up to
    // nine times the bound: the wall-clock bound is for a helper that hangs,
    // and one that computes meets its CPU limit.
    bool awaitEnd(uint64_t bound) const {
        const uint64_t start = nowMs();
        for (;;) {
            const uint64_t now = nowMs();
            const uint64_t deadline = start + bound + std::min(waitingMs(), 9 * bound);
            if (now >= deadline) return false;
            pollfd p{m_pidfd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 60000)));
            if (ready > 0 || (ready < 0 && errno != EINTR)) return true;
        }
    }
    void kill() const { syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0); }
    // Milliseconds the helper spent runnable but not running
    // (/proc/PID/schedstat: run time, run-queue wait time, in ns); 0 when
    // it cannot be read. Only read, never acted on by the process id.
    uint64_t waitingMs() const {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(m_pid));
        FILE* f = std::fopen(path, "re");
        unsigned long long run = 0, wait = 0;
        const bool read = f && std::fscanf(f, "%llu %llu", &run, &wait) == 2;
        if (f) std::fclose(f);
        return read ? wait / 1000000 : 0;
    }
    // Takes the exit status; a helper the host reaped first (it waits for
    // every child with __WALL) leaves it unknown.
    void reap(End& end) {
        siginfo_t info;
        for (;;) {
            std::memset(&info, 0, sizeof info);
            if (syscall(SYS_waitid, P_PIDFD, m_pidfd, &info, WEXITED | __WALL, &end.usage) == 0) break;
            if (errno == EINTR) continue;
            m_reaped = true;
            return;
        }
        m_reaped = true;
        end.known = true;
        end.exited = info.si_code == CLD_EXITED;
        end.code = info.si_status;
    }

private:
    int m_pidfd = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// The one error line of a helper that gave no usable answer: why it ended.
void logEnd(const char* name, const End& end, const Limits& limits, bool killed, bool partial) {
    const uint32_t code = VANTOR_ERROR_PDF_UNREADABLE;
    const char* answer = partial ? "without a complete answer" : "without an answer";
    if (killed) {
        failWith(code, kTag, "%s: the PDF helper was killed: it did not answer within its time (wall-clock bound %llu s)",
                 name, static_cast<unsigned long long>(limits.wallSeconds));
    } else if (!end.known) {
        failWith(code, kTag,
                 "%s: the PDF helper ended %s; its exit status was taken by the host process (which waits for "
                 "every child process itself), so why is not known",
                 name, answer);
    } else if (!end.exited) {
        const int sig = end.code;
        const char* what = sig == SIGXCPU || sig == SIGKILL ? "its CPU time limit"
                           : sig == SIGSEGV                 ? "a memory fault or its stack limit"
                                                            : "a fault";
        const char* abbreviation = sigabbrev_np(sig);
        failWith(code, kTag, "%s: the PDF helper was killed by signal %d (SIG%s, %s): %s (CPU %llu s, stack %llu MB)",
                 name, sig, abbreviation ? abbreviation : "?", strsignal(sig), what,
                 static_cast<unsigned long long>(limits.cpuSeconds),
                 static_cast<unsigned long long>(limits.stack / kMB));
    } else if (end.code == 3) {
        failWith(code, kTag, "%s: the PDF helper ran out of memory: its address space limit is %llu MB", name,
                 static_cast<unsigned long long>(limits.addressSpace / kMB));
    } else {
        failWith(code, kTag, "%s: the PDF helper exited with status %d %s", name, end.code, answer);
    }
}

// The answer file as the helper left it: whole when it is one DER value
// that ends exactly where the file ends (the answer carries its own length;
// a helper that ended while writing leaves less). partial: some bytes, not
// a whole answer.
bool readAnswer(ZelMemoryFile& file, uint64_t capacity, ZelByteArray& answer, bool& partial) {
    uint64_t size = 0;
    partial = false;
    if (!file.size(size) || size == 0) return false;
    partial = true;
    if (size > capacity) return false;
    const u8* data = file.mapReadOnly(static_cast<size_t>(size));
    if (!data) return false;
    try {
        const der::Header h = der::readHeader(data, static_cast<u32>(size));
        if (h.indefinite || uint64_t{h.headerSize} + h.length != size) return false;
    } catch (const CASN1Exception&) {
        return false;
    }
    answer = ZelByteArray(data, static_cast<u32>(size));
    partial = false;
    return true;
}

// A sealed memory file holding the pieces; false after its failure line.
bool sealedFile(const char* name, const char* what, const std::vector<ZelFilePiece>& pieces, ZelMemoryFile& file) {
    int err = file.create(what);
    if (!err) err = file.append(pieces);
    if (!err) err = file.seal();
    if (err) failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: the PDF helper's %s cannot be made: %s", name, what,
                      std::strerror(err));
    return err == 0;
}

}  // namespace

// A sanitizer's shadow memory (AddressSanitizer, ThreadSanitizer) alone
// exceeds any address-space limit in proportion to a file, so a sanitizer
// build of the helper runs without one of its own; its CPU limit still holds.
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

LimitValues withinInherited(int resource, uint64_t soft, uint64_t hard, bool raiseSoft) {
    rlimit inherited{RLIM_INFINITY, RLIM_INFINITY};
    ::getrlimit(resource, &inherited);
    LimitValues v{std::min<uint64_t>(soft, raiseSoft ? inherited.rlim_max : inherited.rlim_cur),
                  std::min<uint64_t>(hard, inherited.rlim_max)};
    v.soft = std::min(v.soft, v.hard);
    return v;
}

Limits limitsFor(uint64_t size) {
    const uint64_t mbBegun = (size + kMB - 1) / kMB;
    Limits limits;
    // What the helper will set (service/pdfhelper/main.cpp): the soft CPU
    // limit with a hard one a second later, the address space and the stack
    // soft, each within what this process has.
    limits.cpuSeconds = withinInherited(RLIMIT_CPU, 2 + mbBegun, 3 + mbBegun).soft;
    const uint64_t as = withinInherited(RLIMIT_AS, kSanitizerBuild ? RLIM_INFINITY : 256 * kMB + 16 * size,
                                        RLIM_INFINITY).soft;
    limits.addressSpace = as == RLIM_INFINITY ? 0 : as;
    limits.stack = withinInherited(RLIMIT_STACK, 64 * kMB, RLIM_INFINITY, true).soft;
    limits.wallSeconds = 2 * limits.cpuSeconds + 5;
    return limits;
}

void setProgramPath(const std::string& path) {
    chooseProgram(path.empty() ? programBesideLibrary() : path, !path.empty(), false);
}

std::string programPath() {
    std::lock_guard<std::mutex> lock(programLock());
    return program().path;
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

uint32_t exchange(const Request& request, ZelByteArray& answer, ZelMemoryFile* written, const ZelMemoryFile* document) {
    const char* name = request.name.c_str();
    const Limits limits = limitsFor(request.documentLength);
    const ZelByteArray message = encodeRequest(request);
    ZelMemoryFile requestFile, documentFile, answerFile, outputFile;
    if (!sealedFile(name, "request", {{message.getData(), message.getLength()}}, requestFile) ||
        (!document && !sealedFile(name, "document", {{request.document, request.documentLength}}, documentFile)))
        return VANTOR_ERROR_PDF_UNREADABLE;
    if (!document) document = &documentFile;
    int err = answerFile.create("answer");
    if (!err) err = outputFile.create("output");
    if (err)
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: no memory file for the PDF helper's answer: %s", name,
                        std::strerror(err));

    std::string cpu = std::to_string(limits.cpuSeconds), as = std::to_string(limits.addressSpace),
                stack = std::to_string(limits.stack);
    std::string path;
    int programFd = -1;
    {
        std::lock_guard<std::mutex> lock(programLock());
        path = program().path;
        // A descriptor of its own: another thread may choose another program
        // meanwhile.
        programFd = program().fd >= 0 ? ::fcntl(program().fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (programFd < 0) err = program().fd >= 0 ? errno : program().error;
    }
    char* argv[] = {const_cast<char*>(path.c_str()), &cpu[0], &as[0], &stack[0], nullptr};
    Child child;
    if (programFd >= 0) {
        const int from[5] = {requestFile.fd(), answerFile.fd(), -1, document->fd(), outputFile.fd()};
        err = child.start(programFd, from, argv);
        ::close(programFd);
    }
    if (err)
        return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: the PDF helper %s could not be started: %s", name,
                        path.c_str(), std::strerror(err));

    const bool ended = child.awaitEnd(limits.wallSeconds * 1000);
    if (!ended) child.kill();
    End end;
    child.reap(end);
    const long cpuMs = (end.usage.ru_utime.tv_sec + end.usage.ru_stime.tv_sec) * 1000 +
                       (end.usage.ru_utime.tv_usec + end.usage.ru_stime.tv_usec) / 1000;
    g_logger.debug(0, kTag, "%s: the PDF helper used %ld.%03ld s of CPU time, peak memory %ld kB", name,
                   cpuMs / 1000, cpuMs % 1000, end.usage.ru_maxrss);

    bool partial = false;
    const bool whole = ended && readAnswer(answerFile, answerCapacity(request.documentLength), answer, partial);
    if (whole && (!end.known || (end.exited && end.code == 0))) {
        if (!end.known)
            g_logger.warning(0, kTag, "%s: the PDF helper's exit status was taken by the host process (which waits "
                             "for every child process itself); its answer is complete", name);
        if (written) {
            // Nobody may change the document once the library has read it: a
            // process that still maps it writable makes the seal fail.
            if ((err = outputFile.seal()) != 0) {
                answer.clear();
                return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag,
                                "%s: the document the PDF helper wrote cannot be sealed: %s", name,
                                std::strerror(err));
            }
            *written = std::move(outputFile);
        }
        return 0;
    }
    logEnd(name, end, limits, !ended, partial);
    answer.clear();
    return VANTOR_ERROR_PDF_UNREADABLE;
}

}  // namespace pdfhelper
