#!/usr/bin/env bash
# make_xml_fixtures.sh KEY_PEM CERT_PEM OUTDIR [OTHER_CERT_PEM]
#
# XML signature fixtures for the verification tests, made by xmlsec1 from
# templates with the given key and certificate, and hostile inputs made by
# hand. Needs xmlsec1, openssl and python3. OTHER_CERT_PEM (default: the
# certificate itself) is the certificate the forged XAdES SigningCertificate
# fixtures name.
#
#   enveloped-sha256.xml  enveloped, RSA-SHA256, SHA-256 reference URI=""
#   enveloped-sha1.xml    enveloped, RSA-SHA1, SHA-1 reference URI=""
#   id-sha256.xml         RSA-SHA256, reference "#invoice" to an element with
#                         Id="invoice" beside the signature
#   id-sha1.xml           the same with RSA-SHA1 and SHA-1
#   cosign-sha256.xml     enveloped, RSA-SHA256, reference URI="" with the
#                         XPath Filter 2.0 transform that subtracts every
#                         ds:Signature: the form that further signatures
#                         leave valid
#   two-signatures.xml    two enveloped signatures (RSA-SHA256 over the
#                         document, RSA-SHA1 over "#invoice")
#   duplicate-id.xml      id-sha256.xml with a second element Id="invoice"
#                         (forged amount) placed before the signed one
#   wrapped.xml           signature wrapping: the signed element moved into a
#                         wrapper inside ds:Object, a forged element with the
#                         same Id where the document's reader looks
#   xxe.xml               external entity to a file: URL, in signed content
#   billion-laughs.xml    nested internal entities (exponential expansion)
#   nosig.xml             well-formed, no signature
#   detached-content.xml  an XML document whose octets are not its canonical
#                         form (declaration, single quotes, empty element)
#   detached-octets.xml   detached signature over detached-content.xml with
#                         no Transforms: the digest is over its octets
#   detached-c14n.xml     the same with a Canonical XML transform
#   root-id.xml           reference "#doc" to the document element (Id="doc")
#                         with the enveloped-signature transform
#   wrapped-unique.xml    id-sha256.xml with the signed element moved into an
#                         extension element at the end of the document and a
#                         forged one WITHOUT Id in its place
#   filter-amount.xml     URI "" with XPath Filter 2.0 subtracting the
#                         signature and every inv:Amount
#   filter-nested.xml     URI "" with the filter
#                         //*[count(//*[count(//*) > 1]) > 1] (cubic in the
#                         number of elements) over a small document
#   filter-union.xml      the filter //ds:Signature | //ds:Signature
#   filter-predicates.xml the filter /descendant::*[count(*)>=0] with the
#                         predicate 70 times, over 3000 elements
#   filter-junk.xml       the nested filter over 3000 elements in a signature
#                         without certificate and with a junk SignatureValue
#                         (made by hand, never signed)
#   xades-bound.xml       XAdES-BES (enveloped document reference and a
#                         SignedProperties reference) whose SigningCertificate
#                         names CERT_PEM: its CertDigest, and its IssuerSerial
#                         as openssl prints it (RFC 2253, decimal serial)
#   xades-other-cert.xml  the same naming OTHER_CERT_PEM
#   xades-other-serial.xml  CertDigest of CERT_PEM, serial of OTHER_CERT_PEM
#   xades-other-issuer.xml  CertDigest of CERT_PEM, CERT_PEM's subject as the
#                         issuer name
#   xades-wrapped-other.xml  xades-other-cert.xml with QualifyingProperties
#                         wrapped in one extra element inside ds:Object
#   xades-notype-other.xml   xades-other-cert.xml whose SignedProperties
#                         reference has no Type attribute
#   xades-wrapped-notype-bound.xml  xades-bound.xml wrapped and without Type
#   xades-sha384-bound.xml, xades-sha512-bound.xml  xades-bound.xml with a
#                         SHA-384 / SHA-512 CertDigest
#   xades-sha512-other.xml   xades-other-cert.xml with a SHA-512 CertDigest
#   xades-samekey-first.xml  xades-bound.xml whose KeyInfo holds, before the
#                         signer's, a second certificate of the same key
#                         (self-signed, so the same subjectKeyIdentifier)
#   alg-control.xml       enveloped-sha256.xml re-signed from the canonical
#                         SignedInfo xmlsec1 signed (openssl, SHA-256): sound
#   alg-sha256-over-sha1.xml  rsa-sha256 label, SHA-1 references, the value
#                         an RSA signature over a SHA-1 DigestInfo
#   alg-sha1-over-sha256.xml  rsa-sha1 label, the value over SHA-256
#   alg-hmac-sha256.xml, alg-ecdsa-sha256.xml  hmac-sha256 / ecdsa-sha256
#                         labels over an RSA SHA-256 value
# Algorithms outside those verified here, each in a signature xmlsec1 makes
# and accepts:
#   unsupported-exc-c14n.xml    CanonicalizationMethod exclusive XML
#                         canonicalisation
#   unsupported-c14n11.xml      CanonicalizationMethod Canonical XML 1.1
#   unsupported-rsa-sha512.xml  SignatureMethod rsa-sha512
#   unsupported-ecdsa.xml       a genuine ECDSA P-256 signature (its own key
#                         and certificate, ec-cert.pem)
#   unsupported-digest.xml      reference DigestMethod SHA-512
#   unsupported-transform.xml   reference transform exclusive XML
#                         canonicalisation
#   unsupported-base64.xml      reference to a ds:Object through the base64
#                         transform
#   xades-sha224.xml, xades-sha3-256.xml, xades-more-sha512.xml
#                         xades-bound.xml with a CertDigest in SHA-224,
#                         SHA3-256 and the xmldsig-more#sha512 name
# Every signed text contains the marker "Amount>100<" for tamper tests.
set -euo pipefail

key=$(realpath "$1")
cert=$(realpath "$2")
out=$3
other=$(realpath "${4:-$2}")
# Debian's python3: a version manager's shim on PATH takes seconds to start.
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
mkdir -p "$out"
cd "$out"

signed_info() {  # $1 signature method, $2 digest method, $3 URI, $4 extra transform; $5 "none": no Transforms
  local transforms="<ds:Transforms>$4<ds:Transform Algorithm=\"http://www.w3.org/TR/2001/REC-xml-c14n-20010315\"/></ds:Transforms>"
  [ "${5:-}" = none ] && transforms=""
  cat <<EOF
<ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>
<ds:SignatureMethod Algorithm="$1"/>
<ds:Reference URI="$3">
$transforms
<ds:DigestMethod Algorithm="$2"/>
<ds:DigestValue/>
</ds:Reference>
</ds:SignedInfo>
<ds:SignatureValue/>
<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>
EOF
}

RSA256=http://www.w3.org/2001/04/xmldsig-more#rsa-sha256
RSA1=http://www.w3.org/2000/09/xmldsig#rsa-sha1
SHA256=http://www.w3.org/2001/04/xmlenc#sha256
SHA1=http://www.w3.org/2000/09/xmldsig#sha1
ENVELOPED='<ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/>'
SUBTRACT='<ds:Transform Algorithm="http://www.w3.org/2002/06/xmldsig-filter2"><dsig-xpath:XPath xmlns:dsig-xpath="http://www.w3.org/2002/06/xmldsig-filter2" Filter="subtract">/descendant::ds:Signature</dsig-xpath:XPath></ds:Transform>'

sign() {  # $1 template, $2 output
  xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id urn:example:invoice:Invoice --output "$2" "$1"
  rm -f "$1"
}

envelopedTemplate() {  # $1 signature method, $2 digest method[, $3 transform]
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:example:invoice" xmlns:cbc="urn:example:basic">
  <cbc:ID>INV-1</cbc:ID>
  <Line><cbc:Amount>100</cbc:Amount></Line>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
$(signed_info "$1" "$2" "" "${3:-$ENVELOPED}")
</ds:Signature>
</Invoice>
EOF
}

idTemplate() {  # $1 signature method, $2 digest method
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Envelope xmlns:inv="urn:example:invoice">
  <inv:Invoice Id="invoice"><inv:Amount>100</inv:Amount></inv:Invoice>
  <ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
$(signed_info "$1" "$2" "#invoice" "")
  </ds:Signature>
</Envelope>
EOF
}

envelopedTemplate "$RSA256" "$SHA256" > t1.xml && sign t1.xml enveloped-sha256.xml
envelopedTemplate "$RSA1" "$SHA1" > t2.xml && sign t2.xml enveloped-sha1.xml
idTemplate "$RSA256" "$SHA256" > t3.xml && sign t3.xml id-sha256.xml
idTemplate "$RSA1" "$SHA1" > t4.xml && sign t4.xml id-sha1.xml
envelopedTemplate "$RSA256" "$SHA256" "$SUBTRACT" > t6.xml && sign t6.xml cosign-sha256.xml

# Two signatures: the second (by Id) is made first, then the outer one over
# the whole document (the enveloped transform removes only itself, so the
# outer one covers the inner signature too).
cat > t5.xml <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Envelope xmlns:inv="urn:example:invoice">
<inv:Invoice Id="invoice"><inv:Amount>100</inv:Amount></inv:Invoice>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="first">
$(signed_info "$RSA256" "$SHA256" "" "$ENVELOPED")
</ds:Signature>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" Id="second">
$(signed_info "$RSA1" "$SHA1" "#invoice" "")
</ds:Signature>
</Envelope>
EOF
# xmlsec1 signs the first ds:Signature of a file; sign the second by itself,
# then put the first back in front and sign that.
"$py" - <<'EOF'
import re
t = open("t5.xml").read()
first = re.search(r'<ds:Signature[^>]*Id="first">.*?</ds:Signature>\n', t, re.S).group(0)
open("t5a.xml", "w").write(t.replace(first, ""))
open("first.part", "w").write(first)
EOF
xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id urn:example:invoice:Invoice --output t5b.xml t5a.xml
"$py" - <<'EOF'
t = open("t5b.xml").read()
first = open("first.part").read()
i = t.index("<ds:Signature")
open("t5c.xml", "w").write(t[:i] + first + t[i:])
EOF
xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id urn:example:invoice:Invoice --output two-signatures.xml t5c.xml
rm -f t5.xml t5a.xml t5b.xml t5c.xml first.part

"$py" - <<'EOF'
t = open("id-sha256.xml").read()
signed = '<inv:Invoice Id="invoice"><inv:Amount>100</inv:Amount></inv:Invoice>'
assert signed in t
forged = '<inv:Invoice Id="invoice"><inv:Amount>999</inv:Amount></inv:Invoice>'
# A second element with the signed Id, before the signed one.
open("duplicate-id.xml", "w").write(t.replace(signed, forged + signed))
# The signed element moved into a ds:Object of the signature; the forged
# one takes its place.
moved = t.replace(signed, forged)
moved = moved.replace("</ds:KeyInfo>", "</ds:KeyInfo><ds:Object><Wrapper>" + signed + "</Wrapper></ds:Object>")
open("wrapped.xml", "w").write(moved)
EOF

cat > xxe.xml <<'EOF'
<?xml version="1.0"?>
<!DOCTYPE Invoice [<!ENTITY secret SYSTEM "file:///etc/hostname">]>
<Invoice><Amount>100</Amount><Note>&secret;</Note>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo><ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/><ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/><ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#enveloped-signature"/></ds:Transforms><ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue>AAAA</ds:DigestValue></ds:Reference></ds:SignedInfo><ds:SignatureValue>AAAA</ds:SignatureValue></ds:Signature>
</Invoice>
EOF

"$py" - <<'EOF'
lol = ['<!ENTITY lol0 "lol">'] + ['<!ENTITY lol%d "%s">' % (i, ('&lol%d;' % (i - 1)) * 10) for i in range(1, 10)]
sig = open("xxe.xml").read().split("<ds:Signature", 1)[1].split("</ds:Signature>", 1)[0]
open("billion-laughs.xml", "w").write(
    '<?xml version="1.0"?>\n<!DOCTYPE Invoice [' + "".join(lol) + ']>\n<Invoice><Amount>100</Amount><Note>&lol9;</Note>\n'
    '<ds:Signature' + sig + '</ds:Signature>\n</Invoice>\n')
EOF

printf '<?xml version="1.0"?>\n<Invoice><Amount>100</Amount></Invoice>\n' > nosig.xml

# Detached: the Reference URI names the content file, which xmlsec1 resolves
# from its working directory.
printf "<?xml version='1.0'?>\n<Invoice xmlns='urn:example:invoice'><Amount currency='EUR'>100</Amount><Note/></Invoice>\n" \
  > detached-content.xml
detachedTemplate() {  # $1 "none": no Transforms, else one Canonical XML transform
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
$(signed_info "$RSA256" "$SHA256" detached-content.xml "" "$1")
</ds:Signature>
EOF
}
detachedTemplate none > t6.xml && sign t6.xml detached-octets.xml
detachedTemplate "" > t7.xml && sign t7.xml detached-c14n.xml

cat > t8.xml <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<inv:Invoice xmlns:inv="urn:example:invoice" Id="doc"><inv:Amount>100</inv:Amount>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
$(signed_info "$RSA256" "$SHA256" "#doc" "$ENVELOPED")
</ds:Signature>
</inv:Invoice>
EOF
xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id urn:example:invoice:Invoice --output root-id.xml t8.xml
rm -f t8.xml

"$py" - <<'EOF'
t = open("id-sha256.xml").read()
signed = '<inv:Invoice Id="invoice"><inv:Amount>100</inv:Amount></inv:Invoice>'
forged = '<inv:Invoice><inv:Amount>999</inv:Amount></inv:Invoice>'
moved = t.replace(signed, forged)
moved = moved.replace("</Envelope>", "<Extension>" + signed + "</Extension></Envelope>")
open("wrapped-unique.xml", "w").write(moved)
EOF

# An enveloped signature whose reference URI "" has one XPath Filter 2.0
# transform: $1 its dsig-xpath:XPath elements, $2 filler elements, $3 the
# SignatureValue and KeyInfo ("" for the xmlsec1 template).
FILTER2=http://www.w3.org/2002/06/xmldsig-filter2
subtract() {  # $1 expression, XML-escaped
  printf '<dsig-xpath:XPath xmlns:dsig-xpath="%s" Filter="subtract">%s</dsig-xpath:XPath>' "$FILTER2" "$1"
}
filterDocument() {
  "$py" - "$1" "$2" "${3:-}" <<'EOF'
import sys
xpaths, filler, tail = sys.argv[1], int(sys.argv[2]), sys.argv[3]
items = "".join("<inv:Item>%d</inv:Item>" % i for i in range(filler))
tail = tail or '<ds:SignatureValue/><ds:KeyInfo><ds:X509Data/></ds:KeyInfo>'
print('<?xml version="1.0" encoding="UTF-8"?>\n'
      '<inv:Invoice xmlns:inv="urn:example:invoice"><inv:Amount>100</inv:Amount>' + items +
      '<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#"><ds:SignedInfo>'
      '<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>'
      '<ds:SignatureMethod Algorithm="http://www.w3.org/2001/04/xmldsig-more#rsa-sha256"/>'
      '<ds:Reference URI=""><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2002/06/xmldsig-filter2">'
      + xpaths + '</ds:Transform></ds:Transforms>'
      '<ds:DigestMethod Algorithm="http://www.w3.org/2001/04/xmlenc#sha256"/><ds:DigestValue/></ds:Reference>'
      '</ds:SignedInfo>' + tail + '</ds:Signature></inv:Invoice>')
EOF
}
NESTED='//*[count(//*[count(//*) &gt; 1]) &gt; 1]'
filterDocument "$(subtract /descendant::ds:Signature)$(subtract /descendant::inv:Amount)" 0 > t9.xml
sign t9.xml filter-amount.xml
filterDocument "$(subtract "$NESTED")" 60 > t10.xml && sign t10.xml filter-nested.xml
filterDocument "$(subtract '//ds:Signature | //ds:Signature')" 0 > t11.xml && sign t11.xml filter-union.xml
filterDocument "$(subtract "/descendant::*$(printf '[count(*)&gt;=0]%.0s' $(seq 70))")" 3000 > t12.xml
sign t12.xml filter-predicates.xml
filterDocument "$(subtract "$NESTED")" 3000 '<ds:SignatureValue>QUJD</ds:SignatureValue>' \
  | sed 's#<ds:DigestValue/>#<ds:DigestValue>QUJD</ds:DigestValue>#' > filter-junk.xml

# XAdES-BES: $1 the certificate whose digest the SigningCertificate holds,
# $2 the issuer name text, $3 the decimal serial; $4 the layout ("wrapped":
# QualifyingProperties inside an extra element; "notype": the reference to
# SignedProperties without Type; both may be given); $5 the CertDigest
# digest (sha256, sha384 or sha512).
xadesTemplate() {
  local type=' Type="http://uri.etsi.org/01903#SignedProperties"' open='' close=''
  local digest=${5:-sha256} method=$SHA256
  case "${4:-}" in *notype*) type='' ;; esac
  case "${4:-}" in *wrapped*) open='<ext:Holder xmlns:ext="urn:example:ext">' close='</ext:Holder>' ;; esac
  case "$digest" in
    sha384) method=http://www.w3.org/2001/04/xmldsig-more#sha384 ;;
    sha512) method=http://www.w3.org/2001/04/xmlenc#sha512 ;;
    sha224) method=http://www.w3.org/2001/04/xmldsig-more#sha224 ;;
    sha3-256) method=http://www.w3.org/2007/05/xmldsig-more#sha3-256 ;;
    more-sha512) method=http://www.w3.org/2001/04/xmldsig-more#sha512 digest=sha512 ;;
  esac
  cat <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<Invoice xmlns="urn:example:invoice"><Amount>100</Amount>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#" xmlns:xades="http://uri.etsi.org/01903/v1.3.2#" Id="sig">
<ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>
<ds:SignatureMethod Algorithm="$RSA256"/>
<ds:Reference URI=""><ds:Transforms>$ENVELOPED</ds:Transforms>
<ds:DigestMethod Algorithm="$SHA256"/><ds:DigestValue/></ds:Reference>
<ds:Reference URI="#props"$type>
<ds:Transforms><ds:Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></ds:Transforms>
<ds:DigestMethod Algorithm="$SHA256"/><ds:DigestValue/></ds:Reference>
</ds:SignedInfo>
<ds:SignatureValue/>
<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>
<ds:Object>$open<xades:QualifyingProperties Target="#sig"><xades:SignedProperties Id="props">
<xades:SignedSignatureProperties><xades:SigningTime>2026-01-01T10:00:00Z</xades:SigningTime>
<xades:SigningCertificate><xades:Cert><xades:CertDigest>
<ds:DigestMethod Algorithm="$method"/>
<ds:DigestValue>$(openssl x509 -in "$1" -outform DER | openssl dgst "-$digest" -binary | base64 -w0)</ds:DigestValue>
</xades:CertDigest><xades:IssuerSerial><ds:X509IssuerName>$2</ds:X509IssuerName>
<ds:X509SerialNumber>$3</ds:X509SerialNumber></xades:IssuerSerial></xades:Cert></xades:SigningCertificate>
</xades:SignedSignatureProperties></xades:SignedProperties></xades:QualifyingProperties>$close</ds:Object>
</ds:Signature>
</Invoice>
EOF
}
issuerOf() { openssl x509 -in "$1" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//; s/&/\&amp;/g; s/</\&lt;/g'; }
subjectOf() { openssl x509 -in "$1" -noout -subject -nameopt RFC2253 | sed 's/^subject=//; s/&/\&amp;/g; s/</\&lt;/g'; }
serialOf() { "$py" -c "import sys; print(int(sys.argv[1].split('=')[1], 16))" "$(openssl x509 -in "$1" -noout -serial)"; }
signXades() {  # $1 template, $2 output
  xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id "http://uri.etsi.org/01903/v1.3.2#:SignedProperties" \
    --output "$2" "$1"
  rm -f "$1"
}
xadesTemplate "$cert" "$(issuerOf "$cert")" "$(serialOf "$cert")" > t13.xml && signXades t13.xml xades-bound.xml
xadesTemplate "$other" "$(issuerOf "$other")" "$(serialOf "$other")" > t14.xml && signXades t14.xml xades-other-cert.xml
xadesTemplate "$cert" "$(issuerOf "$cert")" "$(serialOf "$other")" > t15.xml && signXades t15.xml xades-other-serial.xml
xadesTemplate "$cert" "$(subjectOf "$cert")" "$(serialOf "$cert")" > t16.xml && signXades t16.xml xades-other-issuer.xml
xadesTemplate "$other" "$(issuerOf "$other")" "$(serialOf "$other")" wrapped > t17.xml
signXades t17.xml xades-wrapped-other.xml
xadesTemplate "$other" "$(issuerOf "$other")" "$(serialOf "$other")" notype > t18.xml
signXades t18.xml xades-notype-other.xml
xadesTemplate "$cert" "$(issuerOf "$cert")" "$(serialOf "$cert")" wrapped,notype > t19.xml
signXades t19.xml xades-wrapped-notype-bound.xml
xadesTemplate "$cert" "$(issuerOf "$cert")" "$(serialOf "$cert")" "" sha384 > t20.xml
signXades t20.xml xades-sha384-bound.xml
xadesTemplate "$cert" "$(issuerOf "$cert")" "$(serialOf "$cert")" "" sha512 > t21.xml
signXades t21.xml xades-sha512-bound.xml
xadesTemplate "$other" "$(issuerOf "$other")" "$(serialOf "$other")" "" sha512 > t22.xml
signXades t22.xml xades-sha512-other.xml
for d in sha224 sha3-256 more-sha512; do
  xadesTemplate "$cert" "$(issuerOf "$cert")" "$(serialOf "$cert")" "" "$d" > t28.xml
  signXades t28.xml "xades-$d.xml"
done
openssl req -x509 -new -key "$key" -subj "/CN=Same Key Second Certificate" -days 30 -out samekey.pem 2>/dev/null
"$py" -c '
import base64, sys
doc, pem, out = sys.argv[1:]
text = open(doc).read()
body = "".join(l for l in open(pem).read().splitlines() if not l.startswith("-----"))
at = text.index("<X509Certificate>") if "<X509Certificate>" in text else text.index("<ds:X509Certificate>")
tag = "X509Certificate" if text.startswith("<X509Certificate>", at) else "ds:X509Certificate"
open(out, "w").write(text[:at] + "<" + tag + ">" + body + "</" + tag + ">" + text[at:])
' xades-bound.xml samekey.pem xades-samekey-first.xml
rm -f samekey.pem

# A signature value that does not match its SignatureMethod: xmlsec1 signs
# the template ($1) and prints the canonical ds:SignedInfo it signed; the
# label is changed to $3 in it and in the file, and openssl signs it over a
# $4 (sha1 or sha256) DigestInfo. $2 the output.
relabel() {
  xmlsec1 --sign --store-signatures --print-debug --privkey-pem "$key,$cert" --output signed.tmp "$1" |
    "$py" -c '
import base64, re, subprocess, sys
signed_file, label, digest, key, out = sys.argv[1:]
debug = sys.stdin.buffer.read()
start = b"== PreSigned data - start buffer:\n"
info = debug[debug.index(start) + len(start):debug.index(b"\n== PreSigned data - end buffer")]
doc = open(signed_file, "rb").read()
old = re.search(rb"<ds:SignatureMethod Algorithm=\"([^\"]*)\"", doc).group(1)
info = info.replace(b"Algorithm=\"" + old + b"\"", b"Algorithm=\"" + label.encode() + b"\"")
doc = doc.replace(b"Algorithm=\"" + old + b"\"", b"Algorithm=\"" + label.encode() + b"\"")
value = subprocess.run(["openssl", "dgst", "-" + digest, "-sign", key], input=info, check=True,
                       capture_output=True).stdout
doc = re.sub(rb"<ds:SignatureValue>[^<]*</ds:SignatureValue>",
             b"<ds:SignatureValue>" + base64.b64encode(value) + b"</ds:SignatureValue>", doc)
open(out, "wb").write(doc)
' signed.tmp "$3" "$4" "$key" "$2"
  rm -f "$1" signed.tmp
}
envelopedTemplate "$RSA256" "$SHA256" > t23.xml && relabel t23.xml alg-control.xml "$RSA256" sha256
envelopedTemplate "$RSA256" "$SHA1" > t24.xml && relabel t24.xml alg-sha256-over-sha1.xml "$RSA256" sha1
envelopedTemplate "$RSA1" "$SHA256" > t25.xml && relabel t25.xml alg-sha1-over-sha256.xml "$RSA1" sha256
envelopedTemplate "$RSA256" "$SHA256" > t26.xml
relabel t26.xml alg-hmac-sha256.xml http://www.w3.org/2001/04/xmldsig-more#hmac-sha256 sha256
envelopedTemplate "$RSA256" "$SHA256" > t27.xml
relabel t27.xml alg-ecdsa-sha256.xml http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256 sha256

# Algorithms not verified here, in signatures xmlsec1 makes: the template of
# enveloped-sha256.xml with one identifier changed.
EXC=http://www.w3.org/2001/10/xml-exc-c14n#
C14N10=http://www.w3.org/TR/2001/REC-xml-c14n-20010315
swapped() {  # $1 sed expression over the enveloped RSA-SHA256 template, $2 output
  envelopedTemplate "$RSA256" "$SHA256" | sed "$1" > t29.xml
  sign t29.xml "$2"
}
swapped "s|<ds:CanonicalizationMethod Algorithm=\"[^\"]*\"|<ds:CanonicalizationMethod Algorithm=\"$EXC\"|" \
  unsupported-exc-c14n.xml
swapped "s|<ds:CanonicalizationMethod Algorithm=\"[^\"]*\"|<ds:CanonicalizationMethod Algorithm=\"http://www.w3.org/2006/12/xml-c14n11\"|" \
  unsupported-c14n11.xml
swapped "s|$RSA256|http://www.w3.org/2001/04/xmldsig-more#rsa-sha512|" unsupported-rsa-sha512.xml
swapped "s|$SHA256|http://www.w3.org/2001/04/xmlenc#sha512|" unsupported-digest.xml
swapped "s|<ds:Transform Algorithm=\"$C14N10\"/>|<ds:Transform Algorithm=\"$EXC\"/>|" unsupported-transform.xml
cat > t30.xml <<TEMPLATE
<?xml version="1.0" encoding="UTF-8"?>
<Envelope xmlns:inv="urn:example:invoice"><inv:Amount>100</inv:Amount>
<ds:Signature xmlns:ds="http://www.w3.org/2000/09/xmldsig#">
<ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="$C14N10"/>
<ds:SignatureMethod Algorithm="$RSA256"/>
<ds:Reference URI="#data"><ds:Transforms><ds:Transform Algorithm="http://www.w3.org/2000/09/xmldsig#base64"/></ds:Transforms>
<ds:DigestMethod Algorithm="$SHA256"/><ds:DigestValue/></ds:Reference>
</ds:SignedInfo>
<ds:SignatureValue/>
<ds:KeyInfo><ds:X509Data/></ds:KeyInfo>
<ds:Object Id="data">$(printf 'Amount>100<' | base64)</ds:Object>
</ds:Signature>
</Envelope>
TEMPLATE
xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id http://www.w3.org/2000/09/xmldsig#:Object \
  --output unsupported-base64.xml t30.xml
rm -f t30.xml
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec-key.pem 2>/dev/null
openssl req -x509 -new -key ec-key.pem -subj "/CN=ECDSA Signer" -days 30 -out ec-cert.pem 2>/dev/null
envelopedTemplate http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256 "$SHA256" > t31.xml
xmlsec1 --sign --privkey-pem "ec-key.pem,ec-cert.pem" --output unsupported-ecdsa.xml t31.xml
rm -f t31.xml ec-key.pem
