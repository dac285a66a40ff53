#!/usr/bin/env bash
# sign_pdf_pages.sh BUILD_DIR [PAGES [RUNS]]
#
# Signs a document of PAGES (default 60,000) pages in a flat page tree
# (tests/tools/make_pdf_scale.py pages: about 7 MB, a cross-reference
# table), and the same pages in object streams (qpdf
# --object-streams=generate: about 0.5 MB, so its CPU limit is the
# smallest), through libvantor.so as a whole process (examples/vantor_demo)
# with a key on a fresh SoftHSM2 token: an invisible signature, the
# document written whole. Beside each, `pdfsig -add-signature` does the same
# with an NSS database holding the same key and certificate. Prints wall
# time (median of RUNS runs, default 3) and peak resident memory (largest
# run; ours is that of the host or the helper, whichever is larger) of both
# and the time ratio; every output must get "Signature is Valid." from
# pdfsig. Use a Release build without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [PAGES [RUNS]]}" && pwd)
PAGES=${2:-60000}
RUNS=${3:-3}
HERE=$(cd "$(dirname "$0")/.." && pwd)
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
# shellcheck source=bench/token_setup.sh
. "$HERE/bench/token_setup.sh" > /dev/null
# The same key and certificate in an NSS database, for pdfsig.
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -name bench -passout pass:bench \
  -out "$WORK/bench.p12"
mkdir "$WORK/nss"
certutil -N -d "sql:$WORK/nss" --empty-password
pk12util -i "$WORK/bench.p12" -d "sql:$WORK/nss" -W bench -K "" > /dev/null

/usr/bin/python3 "$HERE/tests/tools/make_pdf_scale.py" pages "$PAGES" "$WORK/pages.pdf"
qpdf --object-streams=generate "$WORK/pages.pdf" "$WORK/pages-objstm.pdf"

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"
valid() {
  local n
  n=$(pdfsig -nssdir "sql:$WORK/nss" -no-ocsp "$1" 2>/dev/null | grep -c "Signature is Valid." || true)
  [ "$n" = 1 ] || { echo "$1: no valid signature" >&2; exit 1; }
}

for shape in pages pages-objstm; do
  src="$WORK/$shape.pdf"
  read -r ours_t ours_kb ours_rc < <(measure "$DEMO" "$LIB" "$WORK/log" sign "$MODULE" "$PIN" "$src" "$WORK/ours.pdf")
  if [ "$ours_rc" != 0 ]; then
    # The helper's limits are those of the file: say which one ended it.
    echo "$shape: our signing did not succeed (exit $ours_rc): $(grep -h "PdfHelper," "$WORK/log" | tail -1)"
    continue
  fi
  valid "$WORK/ours.pdf"
  read -r pdfsig_t pdfsig_kb pdfsig_rc < <(measure pdfsig -add-signature -nssdir "sql:$WORK/nss" -nick bench \
    -new-signature-field-name Signature1 "$src" "$WORK/theirs.pdf")
  [ "$pdfsig_rc" = 0 ] || { echo "pdfsig -add-signature failed" >&2; exit 1; }
  valid "$WORK/theirs.pdf"
  awk -v m="$shape" -v size="$(stat -c %s "$src")" -v ot="$ours_t" -v ok="$ours_kb" -v st="$pdfsig_t" \
    -v sk="$pdfsig_kb" 'BEGIN {
    printf "%-13s %9d bytes | vantor %6.2f s %8d kB | pdfsig %6.2f s %8d kB | time ratio %.2fx\n",
      m, size, ot, ok, st, sk, (st > 0 ? ot / st : 0) }'
done
