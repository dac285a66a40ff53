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
#include <cstdarg>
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
// The helper's descriptors 0 to 4.
constexpr int kPlaced = 5;
// What a call adds to the host's descriptors at most: four memory files
// (request, answer, standard error, output) and the document's, the
// process descriptor, and one while the new process places them.
constexpr int kHelperDescriptors = 7;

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

// The words of a failure, formatted.
std::string words(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string words(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Why a descriptor could not be had: the process's own limit of open files
// when that is what refused it.
std::string descriptorError(int err) {
    if (err != EMFILE) return std::strerror(err);
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    return words("the process's limit of open files (RLIMIT_NOFILE %llu) is too low for the PDF helper, which "
                 "needs up to %d descriptors beside the process's own",
                 static_cast<unsigned long long>(files.rlim_cur), kHelperDescriptors);
}

// What the new process needs before it runs the program, prepared by the
// host beforehand: the child may not allocate.
struct ChildSetup {
    int from[kPlaced];  // the descriptors that become 0 to 4; -1 leaves that number closed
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

// In the child: ends it, the errno of the step that failed kept for the
// host. A step that could not have a descriptor failed for want of one.
__attribute__((no_sanitize("address", "thread", "undefined"))) void childFails(ChildSetup* s, bool descriptor) {
    s->error = descriptor && (errno == EBADF || errno == EINVAL) ? EMFILE : errno;
    syscall(SYS_exit, 127);
}

// In the child: puts setup.from[i] at number i (0 to 4) and keeps the
// program's descriptor, without any number above those the host and the
// helper hold, but one while two sources stand in each other's places (a
// host that had closed 0 to 4 got its memory files there, in another order).
// A source whose place is still another's source waits for it to move.
__attribute__((no_sanitize("address", "thread", "undefined"))) int placeDescriptors(ChildSetup* s) {
    int* from = s->from;
    int program = s->program;
    if (program < kPlaced &&
        (program = static_cast<int>(syscall(SYS_fcntl, program, F_DUPFD_CLOEXEC, kPlaced))) < 0)
        childFails(s, true);
    bool placed[kPlaced] = {};
    int spare = -1;  // a source moved above 4 to break a cycle
    for (;;) {
        bool progress = false, waiting = false;
        int blocker = -1;  // a source that stands in a waiting place
        for (int i = 0; i < kPlaced; ++i) {
            if (placed[i]) continue;
            int holder = -1;
            for (int j = 0; j < kPlaced; ++j)
                if (!placed[j] && j != i && from[j] == i) holder = j;
            if (holder >= 0) {
                waiting = true;
                blocker = holder;
                continue;
            }
            long r = 0;
            if (from[i] < 0) {
                syscall(SYS_close, i);
            } else if (from[i] == i) {
                r = syscall(SYS_fcntl, i, F_SETFD, 0);
            } else {
                r = syscall(SYS_dup3, from[i], i, 0);
                if (r >= 0 && from[i] == spare) syscall(SYS_close, spare), spare = -1;
            }
            if (r < 0) childFails(s, true);
            placed[i] = progress = true;
        }
        if (!waiting) break;
        if (!progress) {
            spare = static_cast<int>(syscall(SYS_fcntl, from[blocker], F_DUPFD_CLOEXEC, kPlaced));
            if (spare < 0) childFails(s, true);
            from[blocker] = spare;
        }
    }
    return program;
}

// The new process, between clone and exec. It shares the host's memory
// (CLONE_VM) while the host's thread waits (CLONE_VFORK), so it makes plain
// system calls only: no allocation, no lock, nothing a sanitizer intercepts.
__attribute__((no_sanitize("address", "thread", "undefined"))) int childMain(void* argument) {
    ChildSetup* s = static_cast<ChildSetup*>(argument);
    // Every signal at its default action, so that a limit ends the helper
    // whatever the host catches or ignores; the host's handlers are never
    // run here (every signal, the C library's own too, is blocked until the
    // exec: see Child::start).
    KernelSigaction byDefault{};
    byDefault.handler = SIG_DFL;
    for (int sig = 1; sig <= 64; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &byDefault, nullptr, 8);
    // The helper ends with the thread that started it, and that thread is
    // the one waiting for it in this call: a host process that dies leaves
    // no helper behind. A parent that died before the setting took hold is
    // seen here.
    if (syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || syscall(SYS_getppid) != s->parent) {
        errno = ECHILD;
        childFails(s, false);
    }
    const int program = placeDescriptors(s);
    // Nothing else reaches the helper, whatever the host holds open.
    if (syscall(SYS_close_range, static_cast<unsigned>(kPlaced), ~0u, CLOSE_RANGE_CLOEXEC) != 0)
        for (int fd = kPlaced; fd < s->closeFrom; ++fd)
            if (fd != program) syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
    uint64_t none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, 8);
    syscall(SYS_execveat, program, "", s->argv, s->envp, AT_EMPTY_PATH);
    childFails(s, false);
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

// The new process's stack, unmapped when it goes.
class ChildStack {
public:
    static constexpr size_t kSize = 64 * 1024;
    ChildStack()
        : m_base(::mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStack() {
        if (m_base != MAP_FAILED) ::munmap(m_base, kSize);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;
    bool valid() const { return m_base != MAP_FAILED; }
    void* top() const { return static_cast<char*>(m_base) + kSize; }

private:
    void* m_base;
};

// Every signal blocked in this thread, the C library's internal ones too
// (thread cancellation, set*id broadcasts), which pthread_sigmask leaves
// open; as posix_spawn does around its clone. Restored when it goes.
class AllSignalsBlocked {
public:
    AllSignalsBlocked() {
        const uint64_t all = ~uint64_t{0};
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &m_old, 8);
    }
    ~AllSignalsBlocked() { syscall(SYS_rt_sigprocmask, SIG_SETMASK, &m_old, nullptr, 8); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    uint64_t m_old = 0;
};

// How the helper ended, as waitid told (or that the host took it first).
struct End {
    bool known = false;     // false: the host process reaped it
    bool exited = false;    // exit status in code; else killed by signal code
    int code = 0;
    rusage usage{};
};

long cpuMs(const rusage& usage) {
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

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
    int start(int programFd, const int (&from)[kPlaced], char* const* argv) {
        HelperEnvironment environment;
        ChildStack stack;
        if (!stack.valid()) return errno;
        ChildSetup setup{};
        std::copy(std::begin(from), std::end(from), setup.from);
        setup.program = programFd;
        setup.argv = argv;
        setup.envp = environment.envp();
        setup.parent = ::getpid();
        rlimit files{};
        setup.closeFrom = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                              ? static_cast<int>(files.rlim_cur)
                              : 65536;
        int pidfd = -1;
        pid_t pid = -1;
        int cloneError = 0;
        {
            // No host signal handler may run in the new process before it
            // has set every action to the default.
            AllSignalsBlocked blocked;
            // CLONE_PIDFD: the process descriptor comes with the process, so
            // it can never name another one. Exit signal 0: the host's
            // SIGCHLD handling and waitpid(-1) do not see it (only __WALL
            // waits do).
            pid = libcClone()(childMain, stack.top(), CLONE_VM | CLONE_VFORK | CLONE_PIDFD, &setup, &pidfd);
            cloneError = errno;
        }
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
    // time: 0 when it ended, ETIMEDOUT when they passed first, or the errno
    // of a wait that failed. Time the helper spent ready to run but waiting
    // for a processor (a loaded machine) does not count, up to nine times
    // the bound: the wall-clock bound is for a helper that hangs, and one
    // that computes meets its CPU limit.
    int awaitEnd(uint64_t bound) const {
        const uint64_t start = nowMs();
        for (;;) {
            const uint64_t now = nowMs();
            const uint64_t deadline = start + bound + std::min(waitingMs(), 9 * bound);
            if (now >= deadline) return ETIMEDOUT;
            pollfd p{m_pidfd, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 60000)));
            if (ready > 0) return 0;
            if (ready < 0 && errno != EINTR) return errno;
        }
    }
    void kill() const { syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0); }
    // Milliseconds the helper spent runnable but not running
    // (/proc/PID/schedstat: run time, run-queue wait time, in ns); 0 when
    // it cannot be read, which the log says once per process. Only read,
    // never acted on by the process id.
    uint64_t waitingMs() const {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(m_pid));
        FILE* f = std::fopen(path, "re");
        const int err = f ? 0 : errno;
        unsigned long long run = 0, wait = 0;
        const bool read = f && std::fscanf(f, "%llu %llu", &run, &wait) == 2;
        if (f) std::fclose(f);
        if (read) return wait / 1000000;
        static std::once_flag said;
        std::call_once(said, [&] {
            g_logger.warning(0, kTag, "%s cannot be read (%s): the PDF helper's wall-clock bound allows nothing for "
                             "time it waits for a processor (said once per process)", path,
                             err ? std::strerror(err) : "not two numbers");
        });
        return 0;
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

// What the helper wrote to its standard error, quoted for a failure line:
// at most its first kShown bytes, which the log escapes as it escapes any
// line (a NUL byte, which would end the line's text, shown as U+FFFD).
std::string standardError(const ZelMemoryFile& file) {
    constexpr size_t kShown = 512;
    uint64_t size = 0;
    if (!file.size(size) || size == 0) return "";
    char raw[kShown];
    const size_t length = static_cast<size_t>(std::min<uint64_t>(size, kShown));
    if (file.readAt(0, raw, length) != 0) return "";
    std::string text = "; its standard error: \"";
    for (size_t i = 0; i < length; ++i) {
        if (raw[i]) {
            text += raw[i];
        } else {
            text += "\xEF\xBF\xBD";
        }
    }
    text += '"';
    if (size > length) text += words(" (the first %zu of %llu bytes)", length, static_cast<unsigned long long>(size));
    return text;
}

// Why a helper that gave no usable answer ended. waited: 0, or ETIMEDOUT
// (killed at the wall-clock bound) or the errno of a wait that failed
// (killed then).
std::string whyEnded(const End& end, const Limits& limits, int waited, bool partial) {
    const char* answer = partial ? "without a complete answer" : "without an answer";
    if (waited == ETIMEDOUT)
        return words("the PDF helper was killed: it did not answer within its time (wall-clock bound %llu s)",
                     static_cast<unsigned long long>(limits.wallSeconds));
    if (waited != 0)
        return words("the PDF helper was killed: its end could not be awaited (poll: %s)", std::strerror(waited));
    if (!end.known)
        return words("the PDF helper ended %s; its exit status was taken by the host process (which waits for "
                     "every child process itself), so why is not known", answer);
    if (end.exited && end.code == 3)
        return words("the PDF helper ran out of memory: its address space limit is %llu MB",
                     static_cast<unsigned long long>(limits.addressSpace / kMB));
    if (end.exited) return words("the PDF helper exited with status %d %s", end.code, answer);
    const int sig = end.code;
    const long used = cpuMs(end.usage);
    // SIGKILL comes from the hard CPU limit a second after SIGXCPU, but
    // also from the system's out-of-memory killer or another process: only
    // a helper that used its CPU time met the limit.
    std::string what = sig == SIGXCPU || (sig == SIGKILL && used >= static_cast<long>(limits.cpuSeconds) * 1000)
                           ? "its CPU time limit"
                       : sig == SIGKILL ? words("not its CPU time limit (it used %ld.%03ld s): the system's "
                                                "out-of-memory killer or another process",
                                                used / 1000, used % 1000)
                       : sig == SIGSEGV ? "a memory fault or its stack limit"
                                        : "a fault";
    const char* abbreviation = sigabbrev_np(sig);
    return words("the PDF helper was killed by signal %d (SIG%s, %s): %s (CPU %llu s, stack %llu MB)", sig,
                 abbreviation ? abbreviation : "?", strsignal(sig), what.c_str(),
                 static_cast<unsigned long long>(limits.cpuSeconds),
                 static_cast<unsigned long long>(limits.stack / kMB));
}

// The answer file as the helper left it, sealed first so that nothing
// still holding it (a descendant of the helper) changes it while it is
// read (sealError: the errno when it cannot be sealed). Whole when it is one
// DER value that ends exactly where the file ends (the answer carries its
// own length; a helper that ended while writing leaves less). partial: some
// bytes, not a whole answer.
bool readAnswer(ZelMemoryFile& file, uint64_t capacity, ZelByteArray& answer, bool& partial, int& sealError) {
    uint64_t size = 0;
    partial = false;
    if (!file.size(size) || size == 0) return false;
    if ((sealError = file.seal()) != 0) return false;
    partial = true;
    if (!file.size(size) || size > capacity) return false;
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

// A sealed memory file holding the pieces; "" or why not.
std::string sealedFile(const char* what, const std::vector<ZelFilePiece>& pieces, ZelMemoryFile& file) {
    int err = file.create(what);
    if (!err) err = file.append(pieces);
    if (!err) err = file.seal();
    return err ? words("the PDF helper's %s cannot be made: %s", what, descriptorError(err).c_str()) : "";
}

// The helper's own memory files besides the document.
struct HelperFiles {
    ZelMemoryFile request, answer, errors, output;
};

// Starts the helper on the files and waits for its end; "" when it
// answered whole (answer read, the output handed to written), else why not.
std::string run(const Request& request, const ZelMemoryFile& document, HelperFiles& files, ZelByteArray& answer,
                ZelMemoryFile* written) {
    const char* name = request.name.c_str();
    const Limits limits = limitsFor(request.documentLength);
    std::string cpu = std::to_string(limits.cpuSeconds), as = std::to_string(limits.addressSpace),
                stack = std::to_string(limits.stack);
    Child child;
    std::string path;
    int err = 0;
    {
        // Held until the program runs: another thread may choose another
        // program meanwhile.
        std::lock_guard<std::mutex> lock(programLock());
        path = program().path;
        char* argv[] = {const_cast<char*>(path.c_str()), &cpu[0], &as[0], &stack[0], nullptr};
        const int from[kPlaced] = {files.request.fd(), files.answer.fd(), files.errors.fd(), document.fd(),
                                   written ? files.output.fd() : -1};
        err = program().fd >= 0 ? child.start(program().fd, from, argv) : program().error;
    }
    if (err) return words("the PDF helper %s could not be started: %s", path.c_str(), descriptorError(err).c_str());

    const int waited = child.awaitEnd(limits.wallSeconds * 1000);
    if (waited != 0) child.kill();
    End end;
    child.reap(end);
    const long used = cpuMs(end.usage);
    g_logger.debug(0, kTag, "%s: the PDF helper used %ld.%03ld s of CPU time, peak memory %ld kB", name,
                   used / 1000, used % 1000, end.usage.ru_maxrss);

    bool partial = false;
    int sealError = 0;
    const bool whole = waited == 0 &&
                       readAnswer(files.answer, answerCapacity(request.documentLength), answer, partial, sealError);
    if (whole && (!end.known || (end.exited && end.code == 0))) {
        if (!end.known)
            g_logger.warning(0, kTag, "%s: the PDF helper's exit status was taken by the host process (which waits "
                             "for every child process itself); its answer is complete", name);
        if (written) {
            // Nobody may change the document once the library has read it: a
            // process that still maps it writable makes the seal fail.
            if ((err = files.output.seal()) != 0) {
                answer.clear();
                return words("the document the PDF helper wrote cannot be sealed: %s", std::strerror(err));
            }
            *written = std::move(files.output);
        }
        return "";
    }
    answer.clear();
    if (sealError)
        return words("the PDF helper's answer cannot be sealed against change: %s", std::strerror(sealError)) +
               standardError(files.errors);
    return whyEnded(end, limits, waited, partial) + standardError(files.errors);
}

// Writes the failure's one line, once every descriptor the call made is
// closed again (the log opens its file for the line).
uint32_t reported(const Request& request, const std::string& why) {
    if (why.empty()) return 0;
    return failWith(VANTOR_ERROR_PDF_UNREADABLE, kTag, "%s: %s", request.name.c_str(), why.c_str());
}

// The exchange on the sealed document file; "" or why it failed, said
// once the helper's own files are closed again.
std::string exchangeWith(const Request& request, const ZelMemoryFile& document, ZelByteArray& answer,
                         ZelMemoryFile* written) {
    uint64_t size = 0;
    if (!document.size(size) || size > 0xFFFFFFFFull)
        return "the document's memory file cannot be read, or is over 4 GB";
    Request sent = request;
    sent.documentLength = static_cast<u32>(size);
    sent.document = nullptr;
    const ZelByteArray message = encodeRequest(sent);
    HelperFiles files;
    std::string why = sealedFile("request", {{message.getData(), message.getLength()}}, files.request);
    int err = 0;
    if (why.empty() && ((err = files.answer.create("answer")) || (err = files.errors.create("stderr")) ||
                        (written && (err = files.output.create("output")))))
        why = words("no memory file for the PDF helper's answer: %s", descriptorError(err).c_str());
    return why.empty() ? run(sent, document, files, answer, written) : why;
}

}  // namespace

void setProgramPath(const std::string& path) {
    chooseProgram(path.empty() ? programBesideLibrary() : path, !path.empty(), false);
}

std::string programPath() {
    std::lock_guard<std::mutex> lock(programLock());
    return program().path;
}

Request requestFor(Operation operation, const char* name) {
    Request request;
    request.operation = operation;
    request.name = name ? name : "";
    request.logFile = g_logger.getLogFile();
    request.logLevel = g_logger.getLevel();
    return request;
}

uint32_t exchange(const Request& request, const ZelMemoryFile& document, ZelByteArray& answer,
                  ZelMemoryFile* written) {
    return reported(request, exchangeWith(request, document, answer, written));
}

uint32_t exchange(const Request& request, const ZelByteArray& document, ZelByteArray& answer) {
    std::string why;
    {
        ZelMemoryFile file;
        why = sealedFile("document", {{document.getData(), document.getLength()}}, file);
        if (why.empty()) why = exchangeWith(request, file, answer, nullptr);
    }
    return reported(request, why);
}

}  // namespace pdfhelper
