# Sourced by the whole-process benchmarks. With HERE (the source tree) and
# RUNS set, `measure CMD...` prints "median_seconds peak_kb exit_code" over
# RUNS runs of CMD (bench/measure.py), run by Debian's python3 when present:
# a wrapper on PATH may take longer to start than what is measured.
measure() {
  local py=python3
  [ -x /usr/bin/python3 ] && py="/usr/bin/python3 -I -S"
  $py "$HERE/bench/measure.py" "$RUNS" "$@"
}

# With PEAKS set to a file that the runs of vantor_demo appended to
# (VANTOR_DEMO_PEAKS), `peaks` prints "host_kb helper_kb": the largest of
# each over the runs, and empties the file for the next measurement.
peaks() {
  awk 'BEGIN { h = 0; c = 0 } { if ($1 > h) h = $1; if ($2 > c) c = $2 } END { printf "%d %d\n", h, c }' "$PEAKS"
  : > "$PEAKS"
}
