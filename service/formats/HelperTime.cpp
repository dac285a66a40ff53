#include "service/formats/HelperTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace pdfhelper {

namespace {

uint64_t nowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Milliseconds pid has waited on a run queue so far: the second of the three
// numbers of /proc/PID/schedstat (nanoseconds on a CPU, nanoseconds waiting
// for one, time slices). 0 when the kernel does not tell it.
uint64_t runQueueWaitMs(pid_t pid) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/schedstat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[96];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    char* end = nullptr;
    std::strtoull(text, &end, 10);
    if (end == text || *end != ' ') return 0;
    const char* wait = end + 1;
    const unsigned long long ns = std::strtoull(wait, &end, 10);
    return end == wait ? 0 : ns / 1000000;
}

}  // namespace

HelperTime::HelperTime(pid_t pid)
    : m_pid(pid), m_startMs(nowMs()), m_waitAtStartMs(runQueueWaitMs(pid)), m_waitMs(m_waitAtStartMs) {}

uint64_t HelperTime::elapsedMs() {
    const uint64_t wall = nowMs() - m_startMs;
    const uint64_t wait = runQueueWaitMs(m_pid);
    if (wait > m_waitMs) m_waitMs = wait;
    const uint64_t waited = m_waitMs - m_waitAtStartMs;
    return waited < wall ? wall - waited : 0;
}

}  // namespace pdfhelper
