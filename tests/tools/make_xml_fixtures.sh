#!/usr/bin/env bash
# make_xml_fixtures.sh KEY_PEM CERT_PEM OUTDIR
#
# XML signature fixtures for the verification tests, made by xmlsec1 from
# templates with the given key and certificate, and hostile inputs made by
# hand. Needs xmlsec1 and python3.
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
# Every signed text contains the marker "Amount>100<" for tamper tests.
set -euo pipefail

key=$(realpath "$1")
cert=$(realpath "$2")
out=$3
mkdir -p "$out"
cd "$out"

signed_info() {  # $1 signature method, $2 digest method, $3 URI, $4 extra transform
  cat <<EOF
<ds:SignedInfo>
<ds:CanonicalizationMethod Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/>
<ds:SignatureMethod Algorithm="$1"/>
<ds:Reference URI="$3">
<ds:Transforms>$4<ds:Transform Algorithm="http://www.w3.org/TR/2001/REC-xml-c14n-20010315"/></ds:Transforms>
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
python3 - <<'EOF'
import re
t = open("t5.xml").read()
first = re.search(r'<ds:Signature[^>]*Id="first">.*?</ds:Signature>\n', t, re.S).group(0)
open("t5a.xml", "w").write(t.replace(first, ""))
open("first.part", "w").write(first)
EOF
xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id urn:example:invoice:Invoice --output t5b.xml t5a.xml
python3 - <<'EOF'
t = open("t5b.xml").read()
first = open("first.part").read()
i = t.index("<ds:Signature")
open("t5c.xml", "w").write(t[:i] + first + t[i:])
EOF
xmlsec1 --sign --privkey-pem "$key,$cert" --id-attr:Id urn:example:invoice:Invoice --output two-signatures.xml t5c.xml
rm -f t5.xml t5a.xml t5b.xml t5c.xml first.part

python3 - <<'EOF'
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

python3 - <<'EOF'
lol = ['<!ENTITY lol0 "lol">'] + ['<!ENTITY lol%d "%s">' % (i, ('&lol%d;' % (i - 1)) * 10) for i in range(1, 10)]
sig = open("xxe.xml").read().split("<ds:Signature", 1)[1].split("</ds:Signature>", 1)[0]
open("billion-laughs.xml", "w").write(
    '<?xml version="1.0"?>\n<!DOCTYPE Invoice [' + "".join(lol) + ']>\n<Invoice><Amount>100</Amount><Note>&lol9;</Note>\n'
    '<ds:Signature' + sig + '</ds:Signature>\n</Invoice>\n')
EOF

printf '<?xml version="1.0"?>\n<Invoice><Amount>100</Amount></Invoice>\n' > nosig.xml
