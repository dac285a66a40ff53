// The time a helper process has had, as its wall-clock bound counts it: the
// time since it started less the time it spent waiting on a run queue for a
// CPU. On a loaded machine a helper that is ready to run but given no CPU is
// not overrunning its bound; one that runs, sleeps or blocks is. The wait
// comes from Linux's /proc/PID/schedstat (CONFIG_SCHED_INFO); where the
// kernel does not tell it, the plain wall-clock time counts.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace pdfhelper {

class HelperTime {
public:
    // From now on, for the process pid (a child of this process).
    explicit HelperTime(pid_t pid);
    // Milliseconds the helper has had since the construction. Once the
    // kernel stops telling the wait (the helper has ended), the last wait it
    // told still counts.
    uint64_t elapsedMs();

private:
    pid_t m_pid;
    uint64_t m_startMs;
    uint64_t m_waitAtStartMs;
    uint64_t m_waitMs;  // the latest wait told
};

}  // namespace pdfhelper
