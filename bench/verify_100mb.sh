#!/usr/bin/env bash
# verify_100mb.sh BUILD_DIR [SIZE_MB [RUNS]]
#
# Verifies a SIZE_MB (default 100) attached .p7m made by `openssl cms -sign`
# as a whole process through libvantor.so (examples/vantor_demo, which loads
# the library with dlopen), and the same file with `openssl cms -verify`, and
# prints wall time (the median of RUNS runs, default 5) and peak resident
# memory (the largest of those runs) of each, the time ratio and our
# peak memory as a multiple of the file size. Use a Release build without
# sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MB [RUNS]]}" && pwd)
MB=${2:-100}
RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  -subj /CN=Bench -days 10 2> /dev/null
mkdir "$WORK/ca"
openssl x509 -in "$WORK/cert.pem" -outform DER -out "$WORK/ca/bench.cer"
head -c $((MB * 1024 * 1024)) /dev/urandom > "$WORK/in.bin"
openssl cms -sign -binary -nodetach -md sha256 -outform DER -in "$WORK/in.bin" \
  -signer "$WORK/cert.pem" -inkey "$WORK/key.pem" -out "$WORK/in.bin.p7m"
SIZE=$(stat -c %s "$WORK/in.bin.p7m")

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"

read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_CACERT_DIR="$WORK/ca" \
  measure "$DEMO" "$LIB" /dev/null verify "$WORK/in.bin.p7m")
[ "$ours_rc" = 0 ] || { echo "our verification did not succeed (exit $ours_rc)" >&2; exit 1; }
read -r ossl_t ossl_kb ossl_rc < <(measure openssl cms -verify -binary -inform DER -in "$WORK/in.bin.p7m" \
  -CAfile "$WORK/cert.pem" -out /dev/null)
[ "$ossl_rc" = 0 ] || { echo "openssl cms -verify failed" >&2; exit 1; }
awk -v ot="$ours_t" -v ok="$ours_kb" -v st="$ossl_t" -v sk="$ossl_kb" -v size="$SIZE" 'BEGIN {
  printf "verify    vantor %6.2f s %8d kB | openssl %6.2f s %8d kB | time ratio %.2fx | peak %.2fx file size\n",
    ot, ok, st, sk, (st > 0 ? ot / st : 0), ok * 1024 / size }'
