#!/usr/bin/env bash
# sign_p12.sh BUILD_DIR [RUNS [KEY_BITS]]
#
# Signs a small file (4 KiB) attached, in CAdES mode, with the key of a
# PKCS#12 file (openssl pkcs12 -export -legacy: 3DES key, RC2-40
# certificate, SHA-1 MAC, 2048 iterations) through libvantor.so as a whole
# process (examples/vantor_demo sign-p12, which loads the library with
# dlopen), and the same file with `openssl cms -sign` on the same key from a
# PEM file; prints the median wall time of RUNS runs (default 21) of each and
# the time ratio. For scale it also times the host loading the library and
# doing nothing else (a command the demo does not know). Use a Release build
# without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS [KEY_BITS]]}" && pwd)
RUNS=${2:-21}
BITS=${3:-2048}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PASS=bench-p12
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$BITS" -out "$WORK/key.pem" 2>/dev/null
openssl req -x509 -new -key "$WORK/key.pem" -subj /CN=Bench -days 10 -out "$WORK/cert.pem" \
  -addext keyUsage=critical,nonRepudiation,digitalSignature 2>/dev/null
openssl pkcs12 -export -legacy -in "$WORK/cert.pem" -inkey "$WORK/key.pem" -passout "pass:$PASS" \
  -out "$WORK/key.p12"
head -c 4096 /dev/urandom > "$WORK/in.bin"

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"

read -r ours_t ours_kb ours_rc < <(measure "$DEMO" "$LIB" /dev/null sign-p12 "$WORK/key.p12" "$PASS" \
  "$WORK/in.bin" "$WORK/ours.p7m")
[ "$ours_rc" = 0 ] || { echo "our signing did not succeed (exit $ours_rc)" >&2; exit 1; }
openssl cms -verify -binary -inform DER -in "$WORK/ours.p7m" -CAfile "$WORK/cert.pem" -purpose any \
  -out /dev/null 2>/dev/null || { echo "our envelope does not verify" >&2; exit 1; }
read -r ossl_t ossl_kb ossl_rc < <(measure openssl cms -sign -binary -nodetach -md sha256 -outform DER \
  -in "$WORK/in.bin" -signer "$WORK/cert.pem" -inkey "$WORK/key.pem" -out "$WORK/ossl.p7m")
[ "$ossl_rc" = 0 ] || { echo "openssl cms -sign failed" >&2; exit 1; }
read -r load_t load_kb load_rc < <(measure "$DEMO" "$LIB" /dev/null load-only)
awk -v b="$BITS" -v lt="$load_t" -v ot="$ours_t" -v ok="$ours_kb" -v st="$ossl_t" -v sk="$ossl_kb" 'BEGIN {
  printf "p12 %d-bit: vantor %.3f s %6d kB | openssl %.3f s %6d kB | time ratio %.2fx | library load alone %.3f s\n",
    b, ot, ok, st, sk, (st > 0 ? ot / st : 0), lt }'
