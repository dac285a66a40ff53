#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer + UBSan and runs
# every test; runs the multi-threaded test under ThreadSanitizer and the
# PDF helper's host test unsanitized; then builds the fuzz targets with clang
# and runs each briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

JOBS=$(nproc)
BUILD="$ROOT/build-test"
rm -rf "$BUILD"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON -DVANTOR_BENCH=ON
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
(cd "$BUILD" && ctest --output-on-failure -j "$JOBS" --timeout 600)

# ThreadSanitizer: only the library and the test that uses it from several
# threads at once (tests/service/test_threads.cpp), in a build of their own;
# any data race fails the run.
TSAN_BUILD="$ROOT/build-tsan"
rm -rf "$TSAN_BUILD"
cmake -S . -B "$TSAN_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TSAN=ON -DVANTOR_BENCH=OFF -DVANTOR_JAVA=OFF
cmake --build "$TSAN_BUILD" -j "$JOBS" --target test_threads
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$TSAN_BUILD/tests/test_threads"

# Unsanitized: the library and its PDF helper as they ship, for what a
# sanitizer build cannot have (the helper's address-space limit, a host's
# inherited ulimit -v); only the test of the helper's hosts, in a build of
# its own.
PLAIN_BUILD="$ROOT/build-plain"
rm -rf "$PLAIN_BUILD"
cmake -S . -B "$PLAIN_BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=OFF -DVANTOR_JAVA=OFF
cmake --build "$PLAIN_BUILD" -j "$JOBS" --target test_pdf_host
"$PLAIN_BUILD/tests/test_pdf_host"

# Fuzz targets: a short clean run of each, seeded with the committed corpus.
if command -v clang++ >/dev/null 2>&1 && ls tests/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  FUZZ_BUILD="$ROOT/build-fuzz"
  rm -rf "$FUZZ_BUILD"
  CC=clang CXX=clang++ cmake -S . -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANTOR_FUZZ=ON -DVANTOR_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined"
  cmake --build "$FUZZ_BUILD" -j "$JOBS" --target $(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
  FUZZ_SECONDS=${FUZZ_SECONDS:-60}
  # The targets run side by side, each on a copy of its committed corpus;
  # crash artifacts go under the build directory, never the repository.
  ARTIFACTS="$FUZZ_BUILD/artifacts"
  mkdir -p "$ARTIFACTS"
  declare -A FUZZ_PIDS=()
  for src in tests/fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    corpus="$FUZZ_BUILD/corpus/$name"
    mkdir -p "$corpus"
    if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
    echo "fuzzing $name for ${FUZZ_SECONDS}s"
    "$FUZZ_BUILD/tests/$name" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$ARTIFACTS/$name-" "$corpus" > "$FUZZ_BUILD/$name.log" 2>&1 &
    FUZZ_PIDS[$name]=$!
  done
  FUZZ_FAILED=0
  for name in $(printf '%s\n' "${!FUZZ_PIDS[@]}" | sort); do
    if wait "${FUZZ_PIDS[$name]}"; then
      echo "== $name: passed"
      tail -3 "$FUZZ_BUILD/$name.log"
    else
      echo "== $name: FAILED (artifacts in $ARTIFACTS)"
      tail -50 "$FUZZ_BUILD/$name.log"
      FUZZ_FAILED=1
    fi
  done
  [ "$FUZZ_FAILED" = 0 ] || exit 1
fi
echo "scripts/test.sh: all passed"
