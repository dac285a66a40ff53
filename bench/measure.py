"""measure.py RUNS CMD...: runs CMD RUNS times and prints
"median_seconds peak_kb exit_code": the median wall time, the largest peak
resident memory of any run and the first non-zero exit code (0 when every run
succeeded). Dirty pages are written out before each run, so that no run waits
for output that an earlier run (of either side) left unwritten."""
import os
import subprocess
import sys
import time

runs = int(sys.argv[1])
cmd = sys.argv[2:]
times, peak, code = [], 0, 0
for _ in range(runs):
    os.sync()
    start = time.monotonic()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    times.append(time.monotonic() - start)
    peak = max(peak, usage.ru_maxrss)
    rc = os.waitstatus_to_exitcode(status)
    if rc and not code:
        code = rc
times.sort()
print("%.3f %d %d" % (times[len(times) // 2], peak, code))
