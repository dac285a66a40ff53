#!/usr/bin/env bash
# verify_pdf_fields.sh BUILD_DIR [FIELDS [RUNS]]
#
# Verifies a PDF whose FIELDS (default 6000) signature fields share one
# signature dictionary, signed over the whole file with `openssl cms`
# (tests/tools/make_pdf_fixtures.py --many-fields, over the test PKI of
# tests/tools/make_pki.sh), as a whole process through libvantor.so
# (examples/vantor_demo) and with `pdfsig`, and prints the wall time of each
# (the median of RUNS runs, default 3), the time ratio and our time per
# field: the field walk is to stay linear in the number of fields. The
# fields are one signature to us (one record), FIELDS to pdfsig.
# Then two rows of memory (tests/tools/make_pdf_scale.py): a signature
# followed by FIELDS/3 fields whose /V is its dictionary (shared
# dictionary), and FIELDS/3 signature dictionaries in object streams whose
# /Contents are one 32 kB hex string (shared /Contents); for each our time
# and the peaks of the host and of its helper beside pdfsig's time and
# peak.
# Use a Release build without sanitizers.
# Measured (Release, shared 8-core machine, one run each): 6000 fields 0.59 s
# (pdfsig 55 s), 2000 fields 0.50 s (pdfsig 10.7 s); before the field walk
# was linear, 2000 fields took 18.6 s and 6000 fields 597 s. On a machine
# loaded 4 times over: shared dictionary, 2000 fields (305 kB), 0.66 s, host
# 10 MB, helper 18 MB (pdfsig 1.7 s, 25 MB); shared /Contents, 2000
# dictionaries (440 kB), 9.7 s wall, 3 s CPU, host 11 MB, helper 125 MB
# (pdfsig 12.2 s, 119 MB); before, that host took 197 MB.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [FIELDS [RUNS]]}" && pwd)
FIELDS=${2:-6000}
RUNS=${3:-3}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# No peers: no revocation checking on either side (pdfsig -no-ocsp).
bash "$HERE/tests/tools/make_pki.sh" "$WORK/pki" 1 1 > /dev/null
/usr/bin/python3 "$HERE/tests/tools/make_pdf_fixtures.py" "$WORK/fx" "$WORK/pki" --many-fields "$FIELDS"
PDF="$WORK/fx/many-fields.pdf"

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"

valid=$(VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" "$DEMO" "$LIB" /dev/null verify "$PDF" | grep -c ", valid$" || true)
[ "$valid" = 1 ] || { echo "our verification found $valid signatures valid, not the one signature" >&2; exit 1; }
read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" \
  measure "$DEMO" "$LIB" /dev/null verify "$PDF")
[ "$ours_rc" = 0 ] || { echo "our verification did not succeed (exit $ours_rc)" >&2; exit 1; }
valid=$(pdfsig -nssdir "sql:$WORK/fx/nss" -no-ocsp "$PDF" 2>/dev/null | grep -c "Signature is Valid." || true)
[ "$valid" = "$FIELDS" ] || { echo "pdfsig found $valid of $FIELDS signatures valid" >&2; exit 1; }
read -r pdfsig_t pdfsig_kb pdfsig_rc < <(measure pdfsig -nssdir "sql:$WORK/fx/nss" -no-ocsp "$PDF")
[ "$pdfsig_rc" = 0 ] || { echo "pdfsig failed" >&2; exit 1; }
awk -v ot="$ours_t" -v ok="$ours_kb" -v st="$pdfsig_t" -v sk="$pdfsig_kb" -v n="$FIELDS" 'BEGIN {
  printf "verify pdf %d fields sharing one signature: vantor %6.3f s %8d kB | pdfsig %6.3f s %8d kB | time ratio %.2fx | %.3f ms per field\n",
    n, ot, ok, st, sk, (st > 0 ? ot / st : 0), ot * 1000 / n }'

PEAKS="$WORK/peaks"
: > "$PEAKS"
SHARED=$((FIELDS / 3))
for shape in shared-dictionary shared-contents; do
  file="$WORK/$shape.pdf"
  if [ "$shape" = shared-dictionary ]; then
    /usr/bin/python3 "$HERE/tests/tools/make_pdf_scale.py" "$shape" "$SHARED" "$file" "$WORK/pki"
  else
    /usr/bin/python3 "$HERE/tests/tools/make_pdf_scale.py" "$shape" "$SHARED" "$file"
  fi
  read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_PEAKS="$PEAKS" VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" \
    measure "$DEMO" "$LIB" /dev/null verify "$file")
  read -r host_kb helper_kb < <(peaks)
  read -r pdfsig_t pdfsig_kb pdfsig_rc < <(measure pdfsig -nssdir "sql:$WORK/fx/nss" -no-ocsp "$file")
  awk -v name="$shape" -v n="$SHARED" -v size="$(stat -c %s "$file")" -v ot="$ours_t" -v hk="$host_kb" \
    -v ck="$helper_kb" -v st="$pdfsig_t" -v sk="$pdfsig_kb" 'BEGIN {
    printf "verify pdf %s, %d fields, %d kB: vantor %6.3f s host %7d kB helper %7d kB | pdfsig %6.3f s %8d kB\n",
      name, n, size / 1024, ot, hk, ck, st, sk }'
done
