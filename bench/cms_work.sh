#!/usr/bin/env bash
# cms_work.sh BUILD_DIR [RUNS]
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
# peak as a multiple of the file size and the time ratio. Use a Release build
# without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
RUNS=${2:-3}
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
row extension-100 cms-extension 100
row extension-200 cms-extension 200
row minimal-40000 cms-minimal 40000
row minimal-80000 cms-minimal 80000
row certs-1000-5000 cms-certs 1000 5000
row certs-2000-10000 cms-certs 2000 10000
row ski-500-500 cms-ski 500 500
row ski-1000-1000 cms-ski 1000 1000
row tree-2-14 cms-tree 2 14
row tree-2-15 cms-tree 2 15
row flat-20000 cms-flat 20000
row flat-40000 cms-flat 40000
