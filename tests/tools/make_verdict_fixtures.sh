#!/usr/bin/env bash
# make_verdict_fixtures.sh KEY_PEM CERT_PEM OUTDIR
#
# XML signatures made by xmlsec1 for the tests of verdict reasons: same-
# document references over documents holding comments, and the URI forms
# and Id attributes the verifier does not resolve. Each file is one that
# xmlsec1 --verify accepts.
#
#   comment-plain.xml         URI "" (enveloped, Canonical XML) over a
#                             document holding comments
#   comment-withcomments.xml  the same with Canonical XML with comments as
#                             the reference's transform
#   comment-id.xml            URI "#invoice" (Canonical XML with comments) to
#                             an element holding a comment
#   id.xml                    URI "#invoice" to an element with Id="invoice"
#                             (the base of the tampered rows)
#   xpointer-root.xml         URI "#xpointer(/)" (enveloped)
#   xpointer-id.xml           URI "#xpointer(id('invoice'))"
#   saml-id.xml               URI "#invoice" to an element with ID="invoice"
#                             (SAML's attribute name), signed with
#                             --id-attr:ID
set -euo pipefail

key=$(realpath "$1")
cert=$(realpath "$2")
out=$3
mkdir -p "$out"
cd "$out"

C14N=http://www.w3.org/TR/2001/REC-xml-c14n-20010315
C14NC=http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments
ENVELOPED='<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'

signature() {  # $1 URI, $2 transforms
  cat <<EOF
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
<ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="$C14N"/>
<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>
<ds:Reference URI="$1">
<ds:Transforms>$2</ds:Transforms>
<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/>
<ds:DigestValue/>
</ds:Reference>
</ds:SignedInfo>
<ds:SignatureValue/>
<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>
</ds:Signature>
EOF
}

document() {  # $1 the invoice's Id attribute, $2 URI, $3 transforms
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!-- issued by the billing system -->
<Envelope xmlns:inv="urn:example:invoice">
  <!-- one invoice -->
  <inv:Invoice $1="invoice"><!-- amount in EUR --><inv:Amount>100</inv:Amount></inv:Invoice>
$(signature "$2" "$3")
</Envelope>
EOF
}

sign() {  # $1 output, $2 the Id attribute's name, then the document's arguments
  local name=$1 attr=$2
  shift 2
  document "$@" > "$name.tmpl"
  xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:"$attr" Invoice --output "$name" "$name.tmpl" 2>/dev/null ||
    xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:"$attr" urn:example:invoice:Invoice --output "$name" "$name.tmpl"
  rm -f "$name.tmpl"
}

sign comment-plain.xml Id Id "" "$ENVELOPED<ds:Transform Algorithm=\"$C14N\"/>"
sign comment-withcomments.xml Id Id "" "$ENVELOPED<ds:Transform Algorithm=\"$C14NC\"/>"
sign comment-id.xml Id Id "#invoice" "<ds:Transform Algorithm=\"$C14NC\"/>"
sign id.xml Id Id "#invoice" "<ds:Transform Algorithm=\"$C14N\"/>"
sign xpointer-root.xml Id Id "#xpointer(/)" "$ENVELOPED"
sign xpointer-id.xml Id Id "#xpointer(id('invoice'))" "<ds:Transform Algorithm=\"$C14N\"/>"
sign saml-id.xml ID ID "#invoice" "<ds:Transform Algorithm=\"$C14N\"/>"
