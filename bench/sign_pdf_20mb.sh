#!/usr/bin/env bash
# sign_pdf_20mb.sh BUILD_DIR [SIZE_MB [RUNS]]
#
# Signs a PDF of about SIZE_MB (default 20) MB, twenty pages each with an
# incompressible image, through libvantor.so as a whole process
# (examples/vantor_demo) with a key on a fresh SoftHSM2 token: first an
# invisible signature on the unsigned file (written whole), then a further
# one on that result (an incremental update). Beside each, `pdfsig
# -add-signature` does the same with an NSS database holding the same key
# and certificate. Prints wall time (median of RUNS runs, default 3) and
# peak resident memory (largest run) of both, the time ratio and our peak
# memory as a multiple of the input's size, for the whole process and apart
# for the host and its PDF helper; every output must get "Signature
# is Valid." from pdfsig for each of its signatures. Use a Release build
# without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MB [RUNS]]}" && pwd)
MB=${2:-20}
RUNS=${3:-3}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export SOFTHSM2_CONF
SOFTHSM2_CONF=$(bash "$HERE/tests/tools/make_token.sh" conf "$WORK")
PIN=bench-1234
bash "$HERE/tests/tools/make_token.sh" init bench so-bench-1 "$PIN" > /dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$WORK/key.pem" 2>/dev/null
openssl req -x509 -new -key "$WORK/key.pem" -subj /CN=Bench -days 10 -out "$WORK/cert.pem" \
  -addext keyUsage=critical,nonRepudiation,digitalSignature 2>/dev/null
openssl x509 -in "$WORK/cert.pem" -outform DER -out "$WORK/cert.der"
bash "$HERE/tests/tools/make_token.sh" key bench "$PIN" "$WORK/key.pem" bench 01 > /dev/null
bash "$HERE/tests/tools/make_token.sh" cert bench "$PIN" "$WORK/cert.der" bench 01 > /dev/null
# The same key and certificate in an NSS database, for pdfsig.
openssl pkcs12 -export -inkey "$WORK/key.pem" -in "$WORK/cert.pem" -name bench -passout pass:bench \
  -out "$WORK/bench.p12"
mkdir "$WORK/nss"
certutil -N -d "sql:$WORK/nss" --empty-password
pk12util -i "$WORK/bench.p12" -d "sql:$WORK/nss" -W bench -K "" > /dev/null

$PY - "$WORK/in.pdf" "$MB" <<'PYEOF'
import os, sys
import pikepdf
from pikepdf import Dictionary, Name
path, mb = sys.argv[1], int(sys.argv[2])
pdf = pikepdf.new()
side = 512
rows = (mb * 1024 * 1024 // 20) // (side * 3)
for i in range(20):
    pdf.add_blank_page(page_size=(595, 842))
    page = pdf.pages[i]
    image = pdf.make_stream(os.urandom(side * 3 * rows), Type=Name.XObject, Subtype=Name.Image, Width=side,
                            Height=rows, ColorSpace=Name.DeviceRGB, BitsPerComponent=8)
    page.Resources = Dictionary(XObject=Dictionary(Im0=image))
    page.Contents = pdf.make_stream(b"q 500 0 0 700 40 80 cm /Im0 Do Q")
pdf.save(path, compress_streams=False)
PYEOF
SIZE=$(stat -c %s "$WORK/in.pdf")

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"
PEAKS="$WORK/peaks"
: > "$PEAKS"
# valid FILE N: pdfsig finds N signatures, each valid.
valid() {
  local n
  n=$(pdfsig -nssdir "sql:$WORK/nss" -no-ocsp "$1" 2>/dev/null | grep -c "Signature is Valid." || true)
  [ "$n" = "$2" ] || { echo "$1: $n of $2 signatures valid" >&2; exit 1; }
}

run_pair() {  # label source ours theirs signatures field
  local label=$1 src=$2 ours=$3 theirs=$4 count=$5 field=$6 insize
  insize=$(stat -c %s "$src")
  read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_PEAKS="$PEAKS" \
    measure "$DEMO" "$LIB" /dev/null sign "$MODULE" "$PIN" "$src" "$ours")
  [ "$ours_rc" = 0 ] || { echo "our $label signing did not succeed (exit $ours_rc)" >&2; exit 1; }
  read -r host_kb helper_kb < <(peaks)
  valid "$ours" "$count"
  read -r pdfsig_t pdfsig_kb pdfsig_rc < <(measure pdfsig -add-signature -nssdir "sql:$WORK/nss" -nick bench \
    -new-signature-field-name "$field" "$src" "$theirs")
  [ "$pdfsig_rc" = 0 ] || { echo "pdfsig -add-signature failed" >&2; exit 1; }
  valid "$theirs" "$count"
  awk -v m="$label" -v ot="$ours_t" -v ok="$ours_kb" -v st="$pdfsig_t" -v sk="$pdfsig_kb" -v size="$insize" \
      -v hk="$host_kb" -v pk="$helper_kb" 'BEGIN {
    printf "%-8s vantor %6.2f s %8d kB | pdfsig %6.2f s %8d kB | time ratio %.2fx | peak %.2fx file size (host %.2fx, helper %.2fx)\n",
      m, ot, ok, st, sk, (st > 0 ? ot / st : 0), ok * 1024 / size, hk * 1024 / size, pk * 1024 / size }'
}

printf "input: %d bytes\n" "$SIZE"
run_pair first "$WORK/in.pdf" "$WORK/ours1.pdf" "$WORK/theirs1.pdf" 1 Signature1
run_pair further "$WORK/ours1.pdf" "$WORK/ours2.pdf" "$WORK/theirs2.pdf" 2 Signature2
