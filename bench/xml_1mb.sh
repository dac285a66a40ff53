#!/usr/bin/env bash
# xml_1mb.sh BUILD_DIR [SIZE_MB [RUNS]]
#
# Signs a SIZE_MB (default 1) XML document enveloped, XAdES-BES, with a key
# on a fresh SoftHSM2 token through libvantor.so as a whole process
# (examples/vantor_demo, which loads the library with dlopen), and the same
# document with `xmlsec1 --sign` (enveloped RSA-SHA256 template) on the same
# key from a PEM file; then verifies our signed file with the library and
# with `xmlsec1 --verify`. Prints the wall time (median of RUNS runs, default
# 5) and peak resident memory of each and the time ratios. Use a Release
# build without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MB [RUNS]]}" && pwd)
MB=${2:-1}
RUNS=${3:-5}
HERE=$(cd "$(dirname "$0")/.." && pwd)
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
# shellcheck source=bench/token_setup.sh
. "$HERE/bench/token_setup.sh"
mkdir "$WORK/ca" && cp "$WORK/cert.pem" "$WORK/ca/"

# An invoice-like document of MB MiB: namespaces, attributes, indentation.
python3 - "$WORK/in.xml" "$MB" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
head = ('<?xml version="1.0" encoding="UTF-8"?>\n<Invoice xmlns="urn:example:invoice" '
        'xmlns:cbc="urn:example:basic" xmlns:cac="urn:example:aggregate">\n')
lines, i, size = [], 0, len(head)
while size < mb * 1024 * 1024:
    line = ('  <cac:Line n="%d">\n    <cbc:Item>Article %d &amp; parts</cbc:Item>\n'
            '    <cbc:Amount currency="EUR">%d.%02d</cbc:Amount>\n  </cac:Line>\n') % (i, i, i * 7, i % 100)
    lines.append(line); size += len(line); i += 1
open(path, "w").write(head + "".join(lines) + "</Invoice>\n")
PY
SIZE=$(stat -c %s "$WORK/in.xml")
# The same document with an enveloped RSA-SHA256 signature template.
python3 - "$WORK/in.xml" "$WORK/tmpl.xml" <<'PY'
import sys
doc = open(sys.argv[1]).read()
tmpl = ('<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>'
        '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
        '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
        '<ds:Reference URI=""><ds:Transforms>'
        '<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
        '<ds:Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></ds:Transforms>'
        '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/>'
        '</ds:Reference></ds:SignedInfo><ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>'
        '</ds:Signature>')
i = doc.rindex("</Invoice>")
open(sys.argv[2], "w").write(doc[:i] + tmpl + doc[i:])
PY

# shellcheck source=bench/measure.sh
. "$HERE/bench/measure.sh"
report() {  # what ours_t ours_kb theirs_t theirs_kb
  awk -v m="$1" -v ot="$2" -v ok="$3" -v st="$4" -v sk="$5" -v size="$SIZE" 'BEGIN {
    printf "%-6s %.1f MB: vantor %6.3f s %8d kB | xmlsec1 %6.3f s %8d kB | time ratio %.2fx\n",
      m, size / 1048576, ot, ok, st, sk, (st > 0 ? ot / st : 0) }'
}

read -r ours_t ours_kb ours_rc < <(VANTOR_DEMO_FILETYPE=7 measure "$DEMO" "$LIB" /dev/null sign "$MODULE" "$PIN" "$WORK/in.xml" "$WORK/ours.xml")
[ "$ours_rc" = 0 ] || { echo "our XML signing did not succeed (exit $ours_rc)" >&2; exit 1; }
read -r sec_t sec_kb sec_rc < <(measure xmlsec1 --sign --privkey-pem "$WORK/key.pem,$WORK/cert.pem" \
  --output "$WORK/xmlsec.xml" "$WORK/tmpl.xml")
[ "$sec_rc" = 0 ] || { echo "xmlsec1 --sign failed" >&2; exit 1; }
report sign "$ours_t" "$ours_kb" "$sec_t" "$sec_kb"

XMLSEC_VERIFY=(xmlsec1 --verify --trusted-pem "$WORK/cert.pem"
  --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" "$WORK/ours.xml")
"${XMLSEC_VERIFY[@]}" >/dev/null 2>&1 || { echo "xmlsec1 does not accept our signature" >&2; exit 1; }
VANTOR_DEMO_CACERT_DIR="$WORK/ca" "$DEMO" "$LIB" /dev/null verify "$WORK/ours.xml" | grep -q ", valid$" ||
  { echo "our verification does not find the signature valid" >&2; exit 1; }
export VANTOR_DEMO_CACERT_DIR="$WORK/ca"
read -r ours_t ours_kb ours_rc < <(measure "$DEMO" "$LIB" /dev/null verify "$WORK/ours.xml")
[ "$ours_rc" = 0 ] || { echo "our XML verification did not succeed (exit $ours_rc)" >&2; exit 1; }
read -r sec_t sec_kb sec_rc < <(measure "${XMLSEC_VERIFY[@]}")
[ "$sec_rc" = 0 ] || { echo "xmlsec1 --verify failed" >&2; exit 1; }
report verify "$ours_t" "$ours_kb" "$sec_t" "$sec_kb"
