#!/usr/bin/env bash
# verify_pdf_20mb.sh BUILD_DIR [SIZE_MB [RUNS]]
#
# Verifies a PDF of about SIZE_MB (default 20) with one signature made by
# `pdfsig -add-signature` (tests/tools/make_pdf_fixtures.py --big-mb, over
# the test PKI of tests/tools/make_pki.sh) as a whole process through
# libvantor.so (examples/vantor_demo, which loads the library with dlopen),
# and the same file with `pdfsig`, and prints wall time (the median of RUNS
# runs, default 5) and peak resident memory (the largest of those runs) of
# each, the time ratio and our peak memory as a multiple of the file size
# (the whole process, and apart for the host and its PDF helper).
# Use a Release build without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MB [RUNS]]}" && pwd)
MB=${2:-20}
RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# No peers: the certificates' OCSP and CRL URLs name port 1 of 127.0.0.1,
# and neither side asks them (no revocation checking, pdfsig -no-ocsp).
bash "$HERE/tests/tools/make_pki.sh" "$WORK/pki" 1 1 > /dev/null
/usr/bin/python3 "$HERE/tests/tools/make_pdf_fixtures.py" "$WORK/fx" "$WORK/pki" --big-mb "$MB"
PDF="$WORK/fx/big.pdf"
SIZE=$(stat -c %s "$PDF")

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"

PEAKS="$WORK/peaks"
: > "$PEAKS"
read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" VANTOR_DEMO_PEAKS="$PEAKS" \
  measure "$DEMO" "$LIB" /dev/null verify "$PDF")
read -r host_kb helper_kb < <(peaks)
[ "$ours_rc" = 0 ] || { echo "our verification did not succeed (exit $ours_rc)" >&2; exit 1; }
VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" "$DEMO" "$LIB" /dev/null verify "$PDF" | grep -q ", valid$" ||
  { echo "our verification did not find the signature valid" >&2; exit 1; }
read -r pdfsig_t pdfsig_kb pdfsig_rc < <(measure pdfsig -nssdir "sql:$WORK/fx/nss" -no-ocsp "$PDF")
[ "$pdfsig_rc" = 0 ] || { echo "pdfsig failed" >&2; exit 1; }
pdfsig -nssdir "sql:$WORK/fx/nss" -no-ocsp "$PDF" 2>/dev/null | grep -q "Signature is Valid." ||
  { echo "pdfsig did not find the signature valid" >&2; exit 1; }
awk -v ot="$ours_t" -v ok="$ours_kb" -v st="$pdfsig_t" -v sk="$pdfsig_kb" -v size="$SIZE" -v hk="$host_kb" \
    -v pk="$helper_kb" 'BEGIN {
  printf "verify pdf vantor %6.3f s %8d kB | pdfsig %6.3f s %8d kB | time ratio %.2fx | peak %.2fx file size (host %.2fx, helper %.2fx; %d bytes)\n",
    ot, ok, st, sk, (st > 0 ? ot / st : 0), ok * 1024 / size, hk * 1024 / size, pk * 1024 / size, size }'
