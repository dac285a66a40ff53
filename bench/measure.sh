# Sourced by the whole-process benchmarks. With HERE (the source tree) and
# RUNS set, `measure CMD...` prints "median_seconds peak_kb exit_code" over
# RUNS runs of CMD (bench/measure.py), run by Debian's python3 when present:
# a wrapper on PATH may take longer to start than what is measured.
measure() {
  local py=python3
  [ -x /usr/bin/python3 ] && py="/usr/bin/python3 -I -S"
  $py "$HERE/bench/measure.py" "$RUNS" "$@"
}
