#!/usr/bin/env bash
# make_cdp_ca.sh PKI_DIR CRL_PORT
#
# Adds to a test PKI made by make_pki.sh an intermediate CA whose own status
# can be asked: "Vantor Test CDP CA", issued by root, with the CRL
# distribution point http://127.0.0.1:CRL_PORT/root.crl (the CRL peer of the
# PKI, crl_server.py --dir PKI_DIR/crl), and an end entity it issues.
# (make_pki.sh's subca carries no CRL distribution point.)
#
# Written into PKI_DIR/crl, three CRLs of root (DER, v2, with CRL numbers);
# the peer serves the one named by its mode serve=NAME:
#   root.crl          lists nothing
#   root-revoked.crl  lists the CDP CA, reason keyCompromise
#   root-hold.crl     lists the CDP CA, reason certificateHold
# Written into PKI_DIR/cdp:
#   cdpca.pem    the CDP CA (key: keys/foreignca.key, serial 0x03)
#   signer.pem   its end entity, keyUsage critical nonRepudiation +
#                digitalSignature, no AIA, no CRL DP (key: keys/qualified.key,
#                serial 0x5001)
#   chain.pem    cdpca + root, for openssl -CAfile
#   cadir/       root.cer (DER) and cdpca.pem: the trusted CA directory
#   root.crl.pem, root-revoked.crl.pem, root-hold.crl.pem: the CRLs in PEM
#   rootdb*/     openssl ca databases of root, one per CRL
# Needs the openssl command line tool and PKI_DIR/ca/openssl.cnf of make_pki.sh.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 PKI_DIR CRL_PORT" >&2
  exit 2
fi
PKI=$(cd "$1" && pwd)
CRL_PORT=$2
CNF=$PKI/ca/openssl.cnf
OUT=$PKI/cdp
rm -rf "$OUT"
mkdir -p "$OUT/cadir" "$OUT/rootdb/newcerts"

cat > "$OUT/ext.cnf" <<EXT
[ v3_cdpca ]
basicConstraints       = critical, CA:true, pathlen:0
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
crlDistributionPoints  = URI:http://127.0.0.1:${CRL_PORT}/root.crl

[ v3_signer ]
basicConstraints       = critical, CA:false
keyUsage               = critical, nonRepudiation, digitalSignature
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
EXT

NOW_MINUS_1D=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
IN_5Y=$(date -u -d '+5 years' +%Y%m%d%H%M%SZ)
# The shared configuration names these; only root's database is used here.
export CADB=$OUT/rootdb CACERT=$PKI/certs/root.pem CAKEY=$PKI/keys/root.key
export OCSP_URL=http://127.0.0.1:1/ CRL_URL=http://127.0.0.1:${CRL_PORT}/root.crl

# The CDP CA, issued by root through root's database (gencrl reads it).
: > "$OUT/rootdb/index.txt"
echo "unique_subject = no" > "$OUT/rootdb/index.txt.attr"
echo 03 > "$OUT/rootdb/serial"
echo 01 > "$OUT/rootdb/crlnumber"
openssl req -new -config "$CNF" -key "$PKI/keys/foreignca.key" \
  -subj "/C=XX/O=Vantor Test PKI/CN=Vantor Test CDP CA" -out "$OUT/cdpca.csr"
CADB=$OUT/rootdb openssl ca -batch -notext -config "$CNF" -extfile "$OUT/ext.cnf" -extensions v3_cdpca \
  -startdate "$NOW_MINUS_1D" -enddate "$IN_5Y" -in "$OUT/cdpca.csr" -out "$OUT/cdpca.pem" 2>/dev/null

# Its end entity.
openssl req -new -config "$CNF" -key "$PKI/keys/qualified.key" \
  -subj "/C=XX/O=Vantor Test PKI/CN=CDP Signer" -out "$OUT/signer.csr"
openssl x509 -req -in "$OUT/signer.csr" -CA "$OUT/cdpca.pem" -CAkey "$PKI/keys/foreignca.key" \
  -set_serial 0x5001 -days 1800 -sha256 -extfile "$OUT/ext.cnf" -extensions v3_signer \
  -out "$OUT/signer.pem" 2>/dev/null

# The three CRLs: the database as issued, and a copy of it per revocation.
for reason in revoked:keyCompromise hold:certificateHold; do
  name=${reason%%:*}
  cp -r "$OUT/rootdb" "$OUT/rootdb-$name"
  CADB=$OUT/rootdb-$name openssl ca -config "$CNF" -revoke "$OUT/cdpca.pem" -crl_reason "${reason#*:}" 2>/dev/null
done
for db in rootdb:root rootdb-revoked:root-revoked rootdb-hold:root-hold; do
  CADB=$OUT/${db%%:*} openssl ca -config "$CNF" -gencrl -crlexts crl_ext -out "$OUT/${db#*:}.crl.pem" 2>/dev/null
  openssl crl -in "$OUT/${db#*:}.crl.pem" -outform DER -out "$PKI/crl/${db#*:}.crl"
done

cp "$PKI/cadir/root.cer" "$OUT/cadir/root.cer"
cp "$OUT/cdpca.pem" "$OUT/cadir/cdpca.pem"
cat "$OUT/cdpca.pem" "$PKI/certs/root.pem" > "$OUT/chain.pem"
for f in cdpca.pem signer.pem chain.pem; do
  [ -s "$OUT/$f" ] || { echo "make_cdp_ca: $f missing" >&2; exit 1; }
done
for f in root root-revoked root-hold; do
  [ -s "$PKI/crl/$f.crl" ] || { echo "make_cdp_ca: crl/$f.crl missing" >&2; exit 1; }
done
