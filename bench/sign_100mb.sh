#!/usr/bin/env bash
# sign_100mb.sh BUILD_DIR [SIZE_MB [RUNS]]
#
# Signs a SIZE_MB (default 100) file attached and detached with a key on a
# fresh SoftHSM2 token through libvantor.so (CAdES) as a whole process
# (examples/vantor_demo, which loads the library with dlopen), and the same
# file with `openssl cms -sign` on the same key (from a PEM file), and prints
# wall time (the median of RUNS runs, default 5) and peak resident memory
# (the largest of those runs) of each, the time ratio and our peak memory as
# a multiple of the file size. Use a Release build without
# sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MB [RUNS]]}" && pwd)
MB=${2:-100}
RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
# shellcheck source=bench/token_setup.sh
. "$HERE/bench/token_setup.sh"
head -c $((MB * 1024 * 1024)) /dev/urandom > "$WORK/in.bin"
SIZE=$(stat -c %s "$WORK/in.bin")

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"

for mode in attached detached; do
  det=0; nodetach=-nodetach
  [ $mode = detached ] && { det=1; nodetach=; }
  read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_DETACHED=$det \
    measure "$DEMO" "$LIB" /dev/null sign "$MODULE" "$PIN" "$WORK/in.bin" "$WORK/ours.p7m")
  [ "$ours_rc" = 0 ] || { echo "our $mode signing did not succeed (exit $ours_rc)" >&2; exit 1; }
  openssl cms -verify -binary -inform DER -in "$WORK/ours.p7m" -noverify -purpose any -out /dev/null \
    $([ $det = 1 ] && echo -content "$WORK/in.bin") 2>/dev/null || { echo "our $mode envelope does not verify" >&2; exit 1; }
  read -r ossl_t ossl_kb ossl_rc < <(measure openssl cms -sign -binary $nodetach -md sha256 -outform DER \
    -in "$WORK/in.bin" -signer "$WORK/cert.pem" -inkey "$WORK/key.pem" -out "$WORK/ossl.p7m")
  [ "$ossl_rc" = 0 ] || { echo "openssl cms -sign failed" >&2; exit 1; }
  awk -v m=$mode -v ot="$ours_t" -v ok="$ours_kb" -v st="$ossl_t" -v sk="$ossl_kb" -v size="$SIZE" 'BEGIN {
    printf "%-9s vantor %6.2f s %8d kB | openssl %6.2f s %8d kB | time ratio %.2fx | peak %.2fx file size\n",
      m, ot, ok, st, sk, (st > 0 ? ot / st : 0), ok * 1024 / size }'
done
