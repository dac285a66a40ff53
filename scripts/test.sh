#!/usr/bin/env bash
# Installs what is needed, then runs five stages, each in a build of its own:
#   ctest  builds with AddressSanitizer + UBSan and runs every test
#   tsan   the multi-threaded test under ThreadSanitizer
#   plain  the PDF helper's host test and the CMS work bounds, unsanitized,
#          as the library ships
#   bench  every benchmark of bench/ once, at a small size, on the plain
#          (Release) build
#   fuzz   builds the fuzz targets with clang and runs each briefly
# Every stage runs even when an earlier one failed. The output ends with one
# line per stage ("== ctest: passed (565 tests in 80 programs or shards, 3
# skipped)", "== tsan: FAILED", "== fuzz: skipped (no clang++ on PATH)"),
# and the exit status is 1 when any stage failed. A skipped stage is never
# counted as passed: the last line names it.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=$(nproc)
NOTES=$(mktemp -d)
trap 'rm -rf "$NOTES"' EXIT
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy

# What the summary line of the running stage says after "passed"/"FAILED";
# the last note before a stage ends is the one shown.
note() { printf '%s' "$*" > "$NOTES/$STAGE"; }
# Ends the running stage as skipped, with the reason.
skip() {
  note "$*"
  : > "$NOTES/$STAGE.skipped"
  exit 0
}

stage_deps() {
  bash scripts/install-deps.sh
}

stage_ctest() {
  local build="$ROOT/build-test"
  note "build failed"
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON -DVANTOR_BENCH=ON
  cmake --build "$build" -j "$JOBS"
  cd "$build"
  note "ctest did not finish"
  local rc=0
  ctest --output-on-failure -j "$JOBS" 2>&1 | tee ctest.log || rc=$?
  # ctest ends with "100% tests passed, 0 tests failed out of 80"; a ctest
  # test is a test program or a shard of one, and lists the cases it ran in
  # gtest/*.xml.
  local line failed total cases skipped
  line=$(grep -E '[0-9]+ tests? failed out of [0-9]+' ctest.log | tail -n 1) || true
  cases=$(cat gtest/*.xml 2> /dev/null | grep -c '<testcase ') || true
  skipped=$(cat gtest/*.xml 2> /dev/null | grep -c 'result="skipped"') || true
  if [ -n "$line" ]; then
    total=${line##* out of }
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of.*/\1/' <<< "$line")
    if [ "$rc" = 0 ]; then
      note "$cases tests in $total programs or shards, $skipped skipped"
    else
      note "$failed of $total programs or shards failed"
    fi
  fi
  return "$rc"
}

# Only the library and the test that uses it from several threads at once
# (tests/service/test_threads.cpp); any data race fails the stage.
stage_tsan() {
  local build="$ROOT/build-tsan"
  note "build failed"
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TSAN=ON -DVANTOR_BENCH=OFF -DVANTOR_JAVA=OFF
  cmake --build "$build" -j "$JOBS" --target test_threads
  note "data race or failed test"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/tests/test_threads"
  note ""
}

# Unsanitized: the library and its PDF helper as they ship, for what a
# sanitizer build cannot have (the helper's address-space limit, a host's
# inherited ulimit -v, a peak of memory without shadow and quarantine); only
# the test of the helper's hosts and the CMS envelopes' work bounds.
stage_plain() {
  local build="$ROOT/build-plain"
  note "build failed"
  rm -rf "$build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=OFF -DVANTOR_JAVA=OFF
  cmake --build "$build" -j "$JOBS" --target test_pdf_host test_work_bounds
  note "failed test"
  "$build/tests/test_pdf_host" &&
    "$build/tests/test_work_bounds" --gtest_filter='WorkBounds.SignaturesAskingForMoreWork*'
  note ""
}

# Each benchmark script (bench/*.sh with a #! line; the others are sourced
# by them) once, with one run at a small size, against the plain stage's
# Release build: a benchmark that stops before its figures (a failed step,
# a verification that no longer finds its file valid) fails the stage. Its
# arguments after BUILD_DIR are in the table; a script not in it fails.
stage_bench() {
  local build="$ROOT/build-plain"
  declare -A small=(
    [cms_work.sh]="1 20"
    [sign_100mb.sh]="1 1"
    [sign_p12.sh]="1"
    [sign_pdf_20mb.sh]="1 1"
    [sign_pdf_pages.sh]="50 1"
    [verify_100mb.sh]="1 1"
    [verify_pdf_20mb.sh]="1 1"
    [verify_pdf_fields.sh]="50 1"
    [verify_pdf_signatures.sh]="1 1"
    [xml_1mb.sh]="1 1"
    [xml_work.sh]="1 70000 30 20"
  )
  note "build failed"
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=OFF -DVANTOR_JAVA=OFF
  cmake --build "$build" -j "$JOBS" --target vantor vantor_demo vantor_pdf_helper
  local script name count=0
  local -a failed=()
  for script in bench/*.sh; do
    head -n 1 "$script" | grep -q '^#!' || continue
    name=$(basename "$script")
    count=$((count + 1))
    echo "-- $name ${small[$name]:-}"
    local out="$build/bench-${name%.sh}.log"
    # shellcheck disable=SC2086  # the table's words are the arguments
    if [ -z "${small[$name]:-}" ]; then
      echo "no small size for $name in scripts/test.sh"
      failed+=("$name")
    elif ! bash "$script" "$build" ${small[$name]} > "$out" 2>&1; then
      tail -n 20 "$out"
      failed+=("$name")
    elif ! tail -n 1 "$out" | grep -q '[0-9]' || ! grep -Eq 'vantor +[0-9.]+ s' "$out"; then
      echo "$name ended without its figures:"
      tail -n 20 "$out"
      failed+=("$name")
    else
      cat "$out"
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    note "${failed[*]} of $count benchmarks failed"
    return 1
  fi
  note "$count benchmarks"
}

# A short clean run of each target, seeded with the committed corpus.
stage_fuzz() {
  command -v clang++ > /dev/null 2>&1 || skip "no clang++ on PATH"
  local targets
  targets=$(cd tests/fuzz && ls fuzz_*.cpp 2> /dev/null | sed 's/\.cpp$//') || true
  [ -n "$targets" ] || skip "no fuzz targets"
  local probe="$NOTES/probe"
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe.cpp"
  clang++ -fsanitize=fuzzer "$probe.cpp" -o "$probe" > /dev/null 2>&1 ||
    skip "clang++ cannot link a libFuzzer target (no compiler-rt fuzzer library)"
  local build="$ROOT/build-fuzz"
  note "build failed"
  rm -rf "$build"
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTOR_FUZZ=ON -DVANTOR_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
  # shellcheck disable=SC2086  # one word per target
  cmake --build "$build" -j "$JOBS" --target $targets
  local seconds=${FUZZ_SECONDS:-60}
  # The targets run side by side, each on a copy of its committed corpus;
  # crash artifacts go under the build directory, never the repository.
  local artifacts="$build/artifacts"
  mkdir -p "$artifacts"
  declare -A pids=()
  # A step that fails (or an interrupted run) ends the stage: no fuzzer
  # outlives it.
  trap 'kill $(jobs -p) 2> /dev/null || true' EXIT
  local name corpus
  for name in $targets; do
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
    echo "fuzzing $name for ${seconds}s"
    "$build/tests/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$corpus" > "$build/$name.log" 2>&1 &
    pids[$name]=$!
  done
  local count=0
  local -a failed=()
  for name in $targets; do
    count=$((count + 1))
    if wait "${pids[$name]}"; then
      echo "== $name: passed"
      tail -n 3 "$build/$name.log"
    else
      echo "== $name: FAILED (artifacts in $artifacts)"
      tail -n 50 "$build/$name.log"
      failed+=("$name")
    fi
  done
  if [ ${#failed[@]} -gt 0 ]; then
    note "${failed[*]} of $count targets failed"
    return 1
  fi
  note "$count targets"
}

SUMMARY=()
ANY_FAILED=0
SKIPPED=()
for STAGE in deps ctest tsan plain bench fuzz; do
  echo "== $STAGE: running"
  note ""
  # A subshell with errexit: the first failing command ends this stage only.
  (
    set -e
    "stage_$STAGE"
  )
  rc=$?
  text=$(cat "$NOTES/$STAGE")
  if [ "$rc" = 0 ] && [ -e "$NOTES/$STAGE.skipped" ]; then
    line="== $STAGE: skipped ($text)"
    SKIPPED+=("$STAGE")
  elif [ "$rc" = 0 ]; then
    line="== $STAGE: passed${text:+ ($text)}"
  else
    line="== $STAGE: FAILED${text:+ ($text)}"
    ANY_FAILED=1
  fi
  echo "$line"
  SUMMARY+=("$line")
done

echo
printf '%s\n' "${SUMMARY[@]}"
if [ "$ANY_FAILED" = 0 ] && [ ${#SKIPPED[@]} -gt 0 ]; then
  echo "scripts/test.sh: passed, but not all run: skipped ${SKIPPED[*]}"
elif [ "$ANY_FAILED" = 0 ]; then
  echo "scripts/test.sh: all passed"
else
  echo "scripts/test.sh: FAILED"
  exit 1
fi
