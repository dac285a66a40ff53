#!/usr/bin/env bash
# xml_work.sh BUILD_DIR [RUNS [REF_ITEMS [XMLSEC_LIMIT [DIVISOR]]]]
#
# Verification of hostile XML signatures beside `xmlsec1 --verify` on the
# same file, through libvantor.so as a whole process (examples/vantor_demo):
#   empty-signatures  a 1 MiB invoice signed by xmlsec1 (URI "" less every
#                     ds:Signature), then 100,000 empty <ds:Signature/>
#                     elements after its signature
#   references        one signature (a self-made key) with 1,000 references
#                     to one element of REF_ITEMS items (default 70,000,
#                     about 1 MiB), every digest right
#                     (tests/tools/make_xml_coverage.py)
#   strings-N         250 nested elements around a text of N KiB (4.5 and
#                     9 MiB), one reference whose XPath Filter 2.0 runs 48
#                     contains() over every element's string value
#   translate-N       N references (12 and 24) with an unknown DigestMethod,
#                     each with 15 filters over the document's own text
#   namespaces-N      N prefixes (2,000 and 4,000) declared on the root, 250
#                     nested elements, 10 references URI "" with wrong digests
#   repeated-N        a valid XAdES signature whose KeyInfo holds N
#                     certificates of the signer's key (copies of ten others,
#                     then the signer's) beside N xades:Cert entries, the
#                     signer's last (1,000 and 2,000)
#   exponent-N        a valid signature whose KeyInfo holds, after the
#                     signer's certificate, N copies of a certificate with a
#                     4,096-bit modulus and a 4,096-bit public exponent
#                     (2,000 and 4,000)
#                     (the last two made by tests/tools/make_work_bounds.py)
# (each made by tests/tools/make_xml_coverage.py --shape, with a key of its
# own so that the signature value verifies; we refuse the first two before
# evaluating anything and stop the third at the work bound).
# Prints the wall time (median of RUNS runs, default 3) and peak resident
# memory of each and the time ratio. xmlsec1 is stopped after XMLSEC_LIMIT
# seconds (default 120): it subtracts the empty signatures in time that
# grows with their square, and a stopped run is shown as ">=" the limit. Our
# verification canonicalises the referenced element once for the thousand
# references (the signature is valid); xmlsec1 checks every reference anew.
# DIVISOR (default 1) divides every size and count above, for a short run
# that only shows the benchmark works. Use a Release build without
# sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [RUNS [REF_ITEMS [XMLSEC_LIMIT [DIVISOR]]]]}" && pwd)
RUNS=${2:-3}
ITEMS=${3:-70000}
LIMIT=${4:-120}
DIV=${5:-1}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$WORK/key.pem" 2>/dev/null
openssl req -x509 -new -key "$WORK/key.pem" -subj /CN=Bench -days 10 -out "$WORK/cert.pem" \
  -addext keyUsage=critical,nonRepudiation,digitalSignature 2>/dev/null
mkdir "$WORK/ca" && cp "$WORK/cert.pem" "$WORK/ca/"
export VANTOR_DEMO_CACERT_DIR="$WORK/ca"

python3 - "$WORK/tmpl.xml" "$DIV" <<'PY'
import sys
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<Invoice xmlns="urn:example:invoice" '
        'xmlns:cbc="urn:example:basic" xmlns:cac="urn:example:aggregate">\n')
lines, i, size = [], 0, len(head)
while size < 1024 * 1024 // int(sys.argv[2]):
    line = ('  <cac:Line n="%d">\n    <cbc:Item>Article %d &amp; parts</cbc:Item>\n'
            '    <cbc:Amount currency="EUR">%d.%02d</cbc:Amount>\n  </cac:Line>\n') % (i, i, i * 7, i % 100)
    lines.append(line); size += len(line); i += 1
tmpl = ('<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>'
        '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
        '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
        '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2002/06/xmldsig-filter2">'
        '<dsig-xpath:XPath xmlns:dsig-xpath="http://www.w3.org/2002/06/xmldsig-filter2" Filter="subtract">'
        '/descendant::ds:Signature</dsig-xpath:XPath></ds:Transform>'
        '<ds:Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></ds:Transforms>'
        '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/>'
        '</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>'
        '</ds:Signature>')
open(sys.argv[1], "w").write(head + "".join(lines) + tmpl + "</Invoice>\n")
PY
xmlsec1 --sign --privkey-pem "$WORK/key.pem,$WORK/cert.pem" --output "$WORK/signed.xml" "$WORK/tmpl.xml"
python3 - "$WORK/signed.xml" "$WORK/empty-signatures.xml" "$DIV" <<'PY'
import sys
text = open(sys.argv[1]).read()
end = text.index("</ds:Signature>") + len("</ds:Signature>")
empty = '<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"/>'
open(sys.argv[2], "w").write(text[:end] + empty * (100000 // int(sys.argv[3])) + text[end:])
PY
REFS=$((1000 / DIV))
python3 "$HERE/tests/tools/make_xml_coverage.py" "$WORK/key.pem" "$WORK/cert.pem" "$WORK" --references "$REFS" \
  $((ITEMS / DIV))

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"
row() {  # name file xmlsec1-args...
  local name=$1 file=$2
  shift 2
  read -r ours_t ours_kb _ < <(measure "$DEMO" "$LIB" /dev/null verify "$file")
  read -r sec_t sec_kb sec_rc < <(measure timeout "$LIMIT" xmlsec1 --verify --trusted-pem "$WORK/cert.pem" "$@" "$file")
  local cut=""
  [ "$sec_rc" = 124 ] && cut=">="
  awk -v m="$name" -v ot="$ours_t" -v ok="$ours_kb" -v st="$sec_t" -v sk="$sec_kb" -v cut="$cut" \
    -v size="$(stat -c %s "$file")" 'BEGIN {
    printf "verify %-16s %.1f MB: vantor %7.3f s %8d kB | xmlsec1 %s%7.3f s %8d kB | time ratio %s%.3fx\n",
      m, size / 1048576, ot, ok, cut, st, sk, (cut != "" ? "<=" : ""), (st > 0 ? ot / st : 0) }'
}
row empty-signatures "$WORK/empty-signatures.xml"
row references "$WORK/references-$REFS.xml" --id-attr:Id urn:example:invoice:Invoice
for shape in "strings 4608" "strings 9216" "translate 12" "translate 24" "namespaces 2000" "namespaces 4000"; do
  set -- $shape
  set -- "$1" $(($2 / DIV > 0 ? $2 / DIV : 1))
  python3 "$HERE/tests/tools/make_xml_coverage.py" "$WORK/key.pem" "$WORK/cert.pem" "$WORK" --shape "$1" "$2"
  row "$1-$2" "$WORK/$1-$2.xml"
  rm -f "$WORK/$1-$2.xml"
done
for shape in "repeated 1000" "repeated 2000" "exponent 2000" "exponent 4000"; do
  set -- $shape
  set -- "$1" $(($2 / DIV))
  if [ "$1" = repeated ]; then
    python3 "$HERE/tests/tools/make_work_bounds.py" "$WORK/key.pem" xml-repeated "$WORK/cert.pem" "$2" "$2" \
      "$WORK/$1-$2.xml"
    row "$1-$2" "$WORK/$1-$2.xml" --id-attr:Id http://uri.etsi.org/01903/v1.3.2#:SignedProperties
  else
    python3 "$HERE/tests/tools/make_work_bounds.py" "$WORK/key.pem" xml-exponent "$WORK/cert.pem" "$2" \
      "$WORK/$1-$2.xml"
    row "$1-$2" "$WORK/$1-$2.xml"
  fi
  rm -f "$WORK/$1-$2.xml"
done
