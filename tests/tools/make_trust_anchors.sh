#!/usr/bin/env bash
# make_trust_anchors.sh OUTDIR TSA_CNF
#
# Certificate sets for the trust-anchor table test, made with openssl
# req/x509/ts alone, each beside the CA directory it is verified with and
# the file openssl signed with it. TSA_CNF is an `openssl ts` configuration
# with a section tsa_signer (tests/tools/make_pki.sh writes one); its signer
# is replaced with -signer/-inkey. Every key is a fresh RSA 2048 key.
#
#   content.txt                 the signed content
#   K.key                       keys: self, ca, ee, tsa, root, v1root, v1ee
#   self-ee.pem   dir/self-ee/  self-signed, CA:FALSE, keyUsage
#                               digitalSignature nonRepudiation
#   self-ee-again.pem           the same subject, key and extensions as
#                               self-ee.pem, another serial number
#   self-nobc.pem dir/self-nobc/ self-signed, keyUsage digitalSignature only
#   self-ca.pem   dir/self-ca/  self-signed as `openssl req -x509 -addext
#                               keyUsage=...` makes it: CA:TRUE, keyUsage
#                               digitalSignature nonRepudiation
#   self-tsa.pem  dir/self-tsa/ self-signed time-stamping certificate
#   issued-tsa.pem dir/tsa-alone/ a time-stamping certificate issued by
#                               ca.pem; the directory holds it, not ca.pem
#   kcs-root.pem  dir/kcs-root/ root with keyUsage keyCertSign cRLSign and
#                               no basicConstraints; kcs-ee.pem under it
#   v1root.pem    dir/v1root/   version 1 self-signed root; v1root-ee.pem
#                               (v3) under it
#   v1ee.pem      dir/v1ee/     version 1 signer issued by ca.pem (the
#                               directory holds ca.pem)
#   dir/text/                   ca.pem and a README
#   dir/bundle/                 one PEM file: root.pem then ca2.pem, an
#                               intermediate under root; bundle-ee.pem under
#                               ca2.pem
#   v1ext.pem     dir/v1ext/    self-signed, without the [0] version field
#                               but with the [3] extensions of [ee]
#                               (re-encoded with tests/tools/derlite.py);
#                               v1ext-ee.pem under it
#   v0root.pem    dir/v0root/   root whose version is written out as [0]
#                               INTEGER 0, no extensions; v0root-ee.pem
#   v1sha512.pem  dir/v1sha512/ version 1 root self-signed with SHA-512;
#                               v1sha512-ee.pem under it
#   crit-ee.pem, badku-ee.pem   issued by ca.pem (dir/v1ee/): a critical
#                               extension 1.2.3.4.5 / a critical keyUsage
#                               whose value is a NULL
#   critca.pem    dir/critca/   CA:TRUE keyCertSign root with a critical
#                               extension 1.2.3.4.5; critca-ee.pem under it
#   ncroot.pem    dir/ncroot/   CA:TRUE keyCertSign root with a critical
#                               nameConstraints (email .example.com);
#                               ncroot-ee.pem under it
#   dir/derbundle/              one DER file: root.pem then ca2.pem (ca2.der)
#   dir/trustedbundle/          root.pem then ca2.pem as TRUSTED CERTIFICATE
#   dir/crl/                    ca.pem and a CRL of ca.pem (PEM "X509 CRL")
#   NAME.p7m                    attached CMS by `openssl cms -sign` with
#                               NAME.pem and its key (self-ee,
#                               self-ee-again, self-nobc,
#                               self-ca, kcs-ee, v1root-ee, v1ee, text-ee
#                               (under ca.pem), bundle-ee, v1ext-ee,
#                               v0root-ee, v1sha512-ee, crit-ee,
#                               badku-ee, critca-ee, ncroot-ee)
#   NAME.p12                    the same signer's key and certificate, 3DES
#                               and SHA-1 MAC, password test1234
#   self-tsa.tsr, tsa-alone.tsr time-stamp replies (with the certificate)
#                               over content.txt by self-tsa.pem /
#                               issued-tsa.pem
set -euo pipefail
OUT=${1:?usage: $0 OUTDIR TSA_CNF}
TSA_CNF=${2:?usage: $0 OUTDIR TSA_CNF}
cd "$OUT"
printf 'the signed content\n' > content.txt
for k in self ca ee tsa root v1root v1ee; do
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out $k.key 2> /dev/null
done
cat > ext.cnf << 'EOF'
[ee]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
[nobc]
keyUsage=critical,digitalSignature
[ca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
[kcs]
keyUsage=critical,keyCertSign,cRLSign
[crit]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,nonRepudiation
1.2.3.4.5=critical,ASN1:UTF8String:not processed
[badku]
basicConstraints=critical,CA:FALSE
2.5.29.15=critical,DER:0500
[critca]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
1.2.3.4.5=critical,ASN1:UTF8String:not processed
[ncroot]
basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign
nameConstraints=critical,permitted;email:.example.com
[tsa]
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=critical,timeStamping
EOF

# Self-signed with the extensions of a section (x509 -req -signkey adds none
# of its own).
selfsigned() {  # name key subject section
  openssl req -new -key "$2" -subj "$3" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -signkey "$2" -days 30 -sha256 -extfile ext.cnf -extensions "$4" \
    -out "$1.pem" 2> /dev/null
}
issued() {  # name key subject issuer issuer-key serial [section]
  openssl req -new -key "$2" -subj "$3" -out "$1.csr"
  openssl x509 -req -in "$1.csr" -CA "$4" -CAkey "$5" -set_serial "$6" -days 30 -sha256 \
    ${7:+-extfile ext.cnf -extensions $7} -out "$1.pem" 2> /dev/null
}
dir() {  # name files...
  mkdir -p "dir/$1"
  local d=$1
  shift
  cp "$@" "dir/$d/"
}

selfsigned self-ee self.key "/O=Anchor Test/CN=Self EE" ee
selfsigned self-ee-again self.key "/O=Anchor Test/CN=Self EE" ee
selfsigned self-nobc self.key "/O=Anchor Test/CN=Self No BC" nobc
openssl req -x509 -new -key self.key -subj "/O=Anchor Test/CN=Self CA" -days 30 -out self-ca.pem \
  -addext keyUsage=critical,nonRepudiation,digitalSignature 2> /dev/null
selfsigned ca ca.key "/O=Anchor Test/CN=Sound CA" ca
selfsigned self-tsa tsa.key "/O=Anchor Test/CN=Self TSA" tsa
issued issued-tsa tsa.key "/O=Anchor Test/CN=Issued TSA" ca.pem ca.key 0x31 tsa
selfsigned kcs-root root.key "/O=Anchor Test/CN=KeyCertSign Root" kcs
issued kcs-ee ee.key "/O=Anchor Test/CN=KeyCertSign EE" kcs-root.pem root.key 0x32 ee
openssl req -new -key v1root.key -subj "/O=Anchor Test/CN=V1 Root" -out v1root.csr
openssl x509 -req -in v1root.csr -signkey v1root.key -days 30 -sha256 -out v1root.pem 2> /dev/null
issued v1root-ee ee.key "/O=Anchor Test/CN=V1 Root EE" v1root.pem v1root.key 0x33 ee
issued v1ee v1ee.key "/O=Anchor Test/CN=V1 EE" ca.pem ca.key 0x34
issued text-ee ee.key "/O=Anchor Test/CN=Text EE" ca.pem ca.key 0x35 ee
selfsigned root root.key "/O=Anchor Test/CN=Bundle Root" ca
issued ca2 ca.key "/O=Anchor Test/CN=Bundle CA" root.pem root.key 0x36 ca
issued bundle-ee ee.key "/O=Anchor Test/CN=Bundle EE" ca2.pem ca.key 0x37 ee

# The TBSCertificate of a certificate re-encoded, the other fields kept:
# without its [0] version field (drop, from a version 3 one) or with it
# written as [0] INTEGER 0 (zero, from a version 1 one); then signed again
# with SHA-256.
reencode() {  # in.pem key out.pem drop|zero
  python3 - "$@" << 'PY'
import base64, sys
sys.path.insert(0, __import__("os").environ["TOOLS"])
from derlite import parse, children, tlv, pem_der, sign_sha256, SHA256_RSA
src, key, out, how = sys.argv[1:5]
tbs = children(parse(children(parse(pem_der(src))[2])[0])[2])
fields = tbs[1:] if how == "drop" else [tlv(0xA0, tlv(0x02, b"\x00"))] + tbs
body = tlv(0x30, b"".join(fields))
der = tlv(0x30, body + SHA256_RSA + tlv(0x03, b"\x00" + sign_sha256(body, key)))
b64 = base64.b64encode(der).decode()
with open(out, "w") as f:
    f.write("-----BEGIN CERTIFICATE-----\n")
    f.write("".join(b64[i:i + 64] + "\n" for i in range(0, len(b64), 64)))
    f.write("-----END CERTIFICATE-----\n")
PY
}
export TOOLS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
selfsigned v1ext-v3 self.key "/O=Anchor Test/CN=V1 Layout With Extensions" ee
reencode v1ext-v3.pem self.key v1ext.pem drop
issued v1ext-ee ee.key "/O=Anchor Test/CN=V1 Layout EE" v1ext.pem self.key 0x38 ee
reencode v1root.pem v1root.key v0root.pem zero
issued v0root-ee ee.key "/O=Anchor Test/CN=V0 Root EE" v0root.pem v1root.key 0x39 ee
openssl x509 -req -in v1root.csr -signkey v1root.key -days 30 -sha512 -out v1sha512.pem 2> /dev/null
issued v1sha512-ee ee.key "/O=Anchor Test/CN=V1 SHA-512 Root EE" v1sha512.pem v1root.key 0x3A ee
issued crit-ee ee.key "/O=Anchor Test/CN=Critical Extension EE" ca.pem ca.key 0x3B crit
issued badku-ee ee.key "/O=Anchor Test/CN=Broken KeyUsage EE" ca.pem ca.key 0x3C badku
selfsigned critca root.key "/O=Anchor Test/CN=Critical Extension Root" critca
issued critca-ee ee.key "/O=Anchor Test/CN=Critical Root EE" critca.pem root.key 0x3D ee
selfsigned ncroot root.key "/O=Anchor Test/CN=Name Constraints Root" ncroot
issued ncroot-ee ee.key "/O=Anchor Test/CN=Name Constraints EE" ncroot.pem root.key 0x3E ee

dir self-ee self-ee.pem
dir self-nobc self-nobc.pem
dir self-ca self-ca.pem
dir self-tsa self-tsa.pem
dir tsa-alone issued-tsa.pem
dir kcs-root kcs-root.pem
dir v1root v1root.pem
dir v1ee ca.pem
dir text ca.pem
printf 'The CA certificates of this directory.\n' > dir/text/README
mkdir -p dir/bundle
cat root.pem ca2.pem > dir/bundle/bundle.pem
dir v1ext v1ext.pem
dir v0root v0root.pem
dir v1sha512 v1sha512.pem
dir critca critca.pem
dir ncroot ncroot.pem
mkdir -p dir/derbundle dir/trustedbundle
openssl x509 -in root.pem -outform DER > dir/derbundle/bundle.der
openssl x509 -in ca2.pem -outform DER -out ca2.der
cat ca2.der >> dir/derbundle/bundle.der
{ openssl x509 -in root.pem -trustout; openssl x509 -in ca2.pem -trustout; } > dir/trustedbundle/bundle.pem
dir crl ca.pem
printf '[ca]\ndefault_ca = c\n[c]\ndatabase = index.txt\ncrlnumber = crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n' \
  > crl.cnf
: > index.txt
echo 01 > crlnumber
openssl ca -gencrl -config crl.cnf -keyfile ca.key -cert ca.pem -out dir/crl/ca.crl 2> /dev/null

sign() {  # name key
  openssl cms -sign -binary -nodetach -outform DER -md sha256 -in content.txt -signer "$1.pem" -inkey "$2" \
    -out "$1.p7m"
  openssl pkcs12 -export -in "$1.pem" -inkey "$2" -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1 \
    -passout pass:test1234 -out "$1.p12"
}
sign self-ee self.key
sign self-ee-again self.key
sign self-nobc self.key
sign self-ca self.key
sign kcs-ee ee.key
sign v1root-ee ee.key
sign v1ee v1ee.key
sign text-ee ee.key
sign bundle-ee ee.key
for n in v1ext-ee v0root-ee v1sha512-ee crit-ee badku-ee critca-ee ncroot-ee; do sign $n ee.key; done

openssl ts -query -data content.txt -sha256 -cert -out content.tsq 2> /dev/null
stamp() {  # name signer key
  openssl ts -reply -config "$TSA_CNF" -section tsa_signer -queryfile content.tsq -signer "$2" -inkey "$3" \
    -out "$1.tsr" 2> /dev/null
}
stamp self-tsa self-tsa.pem tsa.key
stamp tsa-alone issued-tsa.pem tsa.key
