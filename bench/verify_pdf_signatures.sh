#!/usr/bin/env bash
# verify_pdf_signatures.sh BUILD_DIR [PAD_MB [RUNS]]
#
# Verifies PDFs with 1, 24 and 128 signatures, each signature in an
# incremental update of its own over the file as it stood (made by
# tests/tools/make_pdf_scale.py through python3-cryptography, over the test
# PKI of tests/tools/make_pki.sh), on one page showing an incompressible
# image of PAD_MB MB (default 10), as a whole process through libvantor.so
# (examples/vantor_demo) and with `pdfsig`, and prints for each the wall
# time (median of RUNS runs, default 3) of both, the time ratio and our time
# against the one-signature file: the signatures' first ranges are digested
# in one pass, so many signatures cost about what one does.
# Use a Release build without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [PAD_MB [RUNS]]}" && pwd)
MB=${2:-10}
RUNS=${3:-3}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# No peers: no revocation checking on either side (pdfsig -no-ocsp).
bash "$HERE/tests/tools/make_pki.sh" "$WORK/pki" 1 1 > /dev/null
mkdir "$WORK/nss"
certutil -N -d "sql:$WORK/nss" --empty-password

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"

one=0
for n in 1 24 128; do
  PDF="$WORK/signatures-$n.pdf"
  /usr/bin/python3 "$HERE/tests/tools/make_pdf_scale.py" signatures "$n" "$PDF" "$WORK/pki" "$MB"
  SIZE=$(stat -c %s "$PDF")
  # Each signature but the last is followed by the updates of the later ones.
  valid=$(VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" "$DEMO" "$LIB" /dev/null verify "$PDF" |
    grep -cE ", valid(, but the document was changed after this signature)?$" || true)
  [ "$valid" = "$n" ] || { echo "our verification found $valid of $n signatures valid" >&2; exit 1; }
  read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" \
    measure "$DEMO" "$LIB" /dev/null verify "$PDF")
  [ "$ours_rc" = 0 ] || { echo "our verification did not succeed (exit $ours_rc)" >&2; exit 1; }
  valid=$(pdfsig -nssdir "sql:$WORK/nss" -no-ocsp "$PDF" 2>/dev/null | grep -c "Signature is Valid." || true)
  [ "$valid" = "$n" ] || { echo "pdfsig found $valid of $n signatures valid" >&2; exit 1; }
  read -r pdfsig_t pdfsig_kb pdfsig_rc < <(measure pdfsig -nssdir "sql:$WORK/nss" -no-ocsp "$PDF")
  [ "$pdfsig_rc" = 0 ] || { echo "pdfsig failed" >&2; exit 1; }
  [ "$n" = 1 ] && one=$ours_t
  awk -v n="$n" -v ot="$ours_t" -v ok="$ours_kb" -v st="$pdfsig_t" -v sk="$pdfsig_kb" -v size="$SIZE" \
      -v one="$one" 'BEGIN {
    printf "verify pdf %3d signatures (%d bytes): vantor %6.3f s %8d kB | pdfsig %6.3f s %8d kB | time ratio %.2fx | %.2fx our 1-signature time\n",
      n, size, ot, ok, st, sk, (st > 0 ? ot / st : 0), (one > 0 ? ot / one : 0) }'
done
