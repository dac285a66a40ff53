#!/usr/bin/env bash
# cms_work.sh BUILD_DIR [RUNS [DIVISOR]]
#
# Verification of CMS envelopes whose work must stay in proportion to their
# size, beside `openssl cms -verify -noverify` on the same file, through
# libvantor.so as a whole process (examples/vantor_demo). Each shape at two
# sizes, the second twice the first (tests/tools/make_work_bounds.py):
#   extension-N   N SignerInfos naming one certificate that carries a 1 MiB
#                 extension (100 and 200 signers, about 1 MB each)
#   minimal-N     N minimal SignerInfos naming one small certificate (40,000
#                 and 80,000)
#   certs-C-N     C certificates of one key and N SignerInfos naming them in
#                 turn, by issuer and serial number and by
#                 subjectKeyIdentifier (1,000 x 5,000 and 2,000 x 10,000)
#   ski-C-N       C certificates sharing one subjectKeyIdentifier and N
#                 SignerInfos naming it, each with a 256-octet signature
#                 value no key opens (500 x 500 and 1,000 x 1,000)
#   tree-W-D      one SignerInfo countersigned by a tree W wide and D deep
#                 (2 x 14 and 2 x 15)
#   flat-N        one SignerInfo with N countersignatures (20,000 and
#                 40,000)
# No signature is valid (each signature value is one octet, but ski's): what
# is measured is the reading, the certificate lookups, the RSA operations and
# the records. Prints the wall
# time (median of RUNS runs, default 3) and peak resident memory of each, our
# peak as a multiple of the file size and the time ratio. DIVISOR (default
# 1) divides every count above, for a short run that only shows the
# benchmark works. Use a Release build without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS [DIVISOR]]}" && pwd)
RUNS=${2:-3}
DIV=${3:-1}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$WORK/key.pem" 2>/dev/null

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"
row() {  # name generator-args...
  local name=$1 file="$WORK/$1.p7m"
  shift
  python3 "$HERE/tests/tools/make_work_bounds.py" "$WORK/key.pem" "$@" "$file"
  read -r ours_t ours_kb _ < <(measure "$DEMO" "$LIB" /dev/null verify "$file")
  read -r peer_t peer_kb _ < <(measure openssl cms -verify -noverify -binary -inform DER -in "$file" -out /dev/null)
  awk -v m="$name" -v ot="$ours_t" -v ok="$ours_kb" -v pt="$peer_t" -v pk="$peer_kb" \
    -v size="$(stat -c %s "$file")" 'BEGIN {
    printf "verify %-20s %5.1f MB: vantor %7.3f s %8d kB (%5.1fx file) | openssl %7.3f s %8d kB | time ratio %.3fx\n",
      m, size / 1048576, ot, ok, ok * 1024 / size, pt, pk, (pt > 0 ? ot / pt : 0) }'
  rm -f "$file"
}
for n in 100 200; do row extension-$((n / DIV)) cms-extension $((n / DIV)); done
for n in 40000 80000; do row minimal-$((n / DIV)) cms-minimal $((n / DIV)); done
for n in 1000 2000; do
  c=$((n / DIV)) s=$((n * 5 / DIV))
  row certs-$c-$s cms-certs $c $s
done
for n in 500 1000; do row ski-$((n / DIV))-$((n / DIV)) cms-ski $((n / DIV)) $((n / DIV)); done
# A tree's size doubles with each level: a short run takes 4 levels fewer.
cut=$((DIV > 1 ? 4 : 0))
for d in 14 15; do row tree-2-$((d - cut)) cms-tree 2 $((d - cut)); done
for n in 20000 40000; do row flat-$((n / DIV)) cms-flat $((n / DIV)); done
