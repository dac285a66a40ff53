#!/usr/bin/env bash
# make_pki.sh OUTDIR OCSP_PORT CRL_PORT
#
# Builds the test PKI with the openssl command line tool. Takes about a second.
#
# The OCSP and CRL URLs written into the certificates carry the ports of the
# loopback peers, so start the peers FIRST (they only read the PKI files when a
# request arrives: ocsp_server.py --pki OUTDIR, crl_server.py --dir OUTDIR/crl),
# then run this script with the ports they printed. vt::TestPki does exactly that.
#
#   AIA OCSP URL         http://127.0.0.1:OCSP_PORT/
#   CRL distribution pt  http://127.0.0.1:CRL_PORT/ca.crl
#
# Idempotent: keys already in OUTDIR/keys are kept, everything else is rebuilt.
# Environment: VANTOR_PKI_KEYCACHE=DIR takes missing keys from a directory
# under DIR named after the key recipe and stores newly generated ones there
# (key generation is the slow part; vt::TestPki uses
# $TMPDIR/vantor-pki-keys-<uid>). Needs openssl and python3 only.
#
# Names (NAME below):
#   root       self-signed root CA                         (in cadir)
#   subca      intermediate CA, issues everything below    (in cadir)
#   foreignca  self-signed CA that is NOT in cadir
#   qualified  keyUsage critical nonRepudiation+digitalSignature, qcStatements
#              (QcCompliance, QcSSCD), certificatePolicies
#   plain      keyUsage critical digitalSignature only
#   expired    valid 2020-01-01 .. 2021-01-01
#   notyet     valid 2045-01-01 .. 2049-12-31
#   foreign    issued by foreignca (issuer not in cadir)
#   gentime    notAfter 2055-12-31 23:59:59 (GeneralizedTime)
#   revoked    revoked, reason keyCompromise (OCSP, CRL)
#   hold       revoked, reason certificateHold (OCSP, CRL)
#   revokednr  revoked without a reason code
#              (all three revoked at 2024-01-15 10:30:00 UTC)
#   tsa        time-stamping unit, EKU critical timeStamping
#   ocsp       delegated OCSP responder, EKU OCSPSigning, ocsp-nocheck
#   rogue      self-signed, SAME subject name as subca, unrelated key: signs
#              forged OCSP answers and the forged CRL
#   tsa-noeku    time-stamping key (keys/tsa.key) without extendedKeyUsage
#   tsa-ekunc    the same with extendedKeyUsage timeStamping, NOT critical
#   tsa-ekumulti the same with critical extendedKeyUsage timeStamping +
#                codeSigning (RFC 3161 §2.3 wants timeStamping alone)
#                (the three issued by subca outside its database, serials
#                0x3001..0x3003, no AIA/CRL DP; they sign tokens only)
# 4096-bit hierarchy (every key 4096 bits; its own CA directory cadir4096):
#   root4096     self-signed root CA (serial 0x41)
#   ca4096       issuing CA, signed by root4096 (0x42); signs its CRL
#                crl/ca4096.crl and, by default, OCSP answers
#   signer4096   like qualified (nonRepudiation, qcStatements), issued by
#                ca4096 (0x4001)
#   tsa4096      time-stamping unit, EKU critical timeStamping (0x4002)
#   ocsp4096     delegated OCSP responder of ca4096 (0x4003)
#   revoked4096  revoked keyCompromise at 2024-01-15 10:30:00 UTC, key of
#                signer4096 (0x4004)
#   Their AIA OCSP URL is http://127.0.0.1:OCSP_PORT/rsa4096 (ocsp_server.py
#   answers that path from ca4096's database), their CRL DP
#   http://127.0.0.1:CRL_PORT/ca4096.crl.
# Every end-entity certificate (and tsa) has SKI, AKI, AIA OCSP and CRL DP;
# ocsp, the CAs and rogue have neither AIA nor CRL DP. Serials: subca issues
# 0x1001.. in the order above (qualified 1001 .. ocsp 100A), foreign is 0x2001,
# root/foreignca 01, subca 02, rogue 66 (see serials.txt). Validity of
# unlisted end entities: yesterday + 5 years (UTCTime).
# The end-entity certificates plain, expired, notyet, foreign, gentime, revoked,
# hold and revokednr share one key (keys/ee.key); key(NAME) maps names to it.
#
# Output layout:
#   keys/K.key        PEM PKCS#8 private key (unencrypted); K in root subca
#                     foreignca qualified ee tsa ocsp rogue
#   keys/K.p8.der     the same as PKCS#8 DER
#   certs/NAME.pem    certificate PEM;  certs/NAME.der  certificate DER
#   p12/NAME.p12      PKCS#12, AES-256-CBC/PBKDF2, password "test1234", with
#                     the CA chain;  p12/NAME-legacy.p12  the same with the
#                     legacy 3DES / RC2-40 algorithms (openssl -legacy)
#                     (for qualified, plain, expired, revoked, tsa; foreign
#                     only as foreign.p12, with foreignca)
#   cadir/root.cer    DER;  cadir/subca.pem  PEM   (the trusted CA directory)
#   chain.pem         subca + root (PEM), for openssl -CAfile
#   ca/               openssl ca database of subca: index.txt, serial,
#                     crlnumber, openssl.cnf (also the OCSP index)
#   crl/ca.crl        v2 CRL (DER) of subca with reason codes and CRL number
#   crl/ca.crl.pem    the same in PEM
#   crl/ca-v1.crl     v1 CRL (DER, no extensions, no entry extensions) listing
#                     the same serials
#   crl/rogue.crl     the v2 CRL content re-signed with the rogue key (forged)
#   crl/empty.crl     zero bytes;  crl/garbage.crl  not DER
#   tsa/tsa.cnf       openssl ts configuration (sections tsa_signer, tsa_chain)
#   tsa/tsa4096.cnf   the same for tsa4096 (sections tsa_signer, tsa_chain)
#   tsa/variants.cnf  extension sections of the tsa-* certificates
#   keys/K.key, .p8.der  also for K in root4096 ca4096 signer4096 tsa4096 ocsp4096
#   cadir4096/        root4096.cer (DER), ca4096.pem (PEM)
#   chain4096.pem     ca4096 + root4096 (PEM)
#   ca4096/           openssl ca database of ca4096 (index.txt, openssl.cnf)
#   crl/ca4096.crl    v2 CRL (DER) of ca4096, lists revoked4096
#   serials.txt       "NAME HEXSERIAL" per issued certificate
#   ports             "OCSP_PORT CRL_PORT"
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 OUTDIR OCSP_PORT CRL_PORT" >&2
  exit 2
fi
OUT=$1
OCSP_PORT=$2
CRL_PORT=$3
PASS=test1234
export OCSP_URL="http://127.0.0.1:${OCSP_PORT}/"
export CRL_URL="http://127.0.0.1:${CRL_PORT}/ca.crl"
HERE=$(cd "$(dirname "$0")" && pwd)
PY=python3
[ -x /usr/bin/python3 ] && PY=/usr/bin/python3

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
cd "$OUT"
rm -rf certs p12 cadir ca crl tsa chain.pem serials.txt ports cadir4096 ca4096 chain4096.pem
mkdir -p keys certs p12 cadir ca/newcerts crl tsa cadir4096 ca4096

# ---- keys (kept when present; else copied from the cache; else generated
# in parallel and put into the cache) ----
# A key file is taken from OUTDIR/keys or from the cache only when it is a
# PKCS#8 RSA key of the size its name asks for: a file that another version
# of this script left, or a damaged one, is replaced, never used. The cache
# keeps one directory per recipe (key names, sizes, format), so a changed
# recipe starts a cache of its own. Every file appears under its name by
# rename, whole or not at all, also when several runs fill the cache at once.
KEY_SPECS="root:2048 subca:2048 foreignca:2048 qualified:2048 ee:2048 tsa:2048 ocsp:2048 rogue:2048
           root4096:4096 ca4096:4096 signer4096:4096 tsa4096:4096 ocsp4096:4096"
KEYS=$(for spec in $KEY_SPECS; do printf '%s ' "${spec%%:*}"; done)
CACHE=${VANTOR_PKI_KEYCACHE:-}
if [ -n "$CACHE" ]; then
  CACHE=$CACHE/$(printf '%s\n' $KEY_SPECS "openssl genpkey RSA, PEM PKCS#8" | sha256sum | cut -c1-16)
  mkdir -p "$CACHE"
fi
usable_key() {  # FILE BITS
  local text
  [ -s "$1" ] && grep -q 'BEGIN PRIVATE KEY' "$1" && text=$(openssl pkey -in "$1" -noout -text 2>/dev/null) &&
    [[ $text == *"Private-Key: ($2 bit"* ]]
}
for spec in $KEY_SPECS; do
  k=${spec%%:*}
  bits=${spec#*:}
  (
    usable_key "keys/$k.key" "$bits" && exit 0
    if [ -n "$CACHE" ] && usable_key "$CACHE/$k.key" "$bits"; then
      cp "$CACHE/$k.key" "keys/$k.key.tmp" && mv -f "keys/$k.key.tmp" "keys/$k.key"
      exit
    fi
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:"$bits" -out "keys/$k.key.tmp" 2>/dev/null
    mv -f "keys/$k.key.tmp" "keys/$k.key"
    if [ -n "$CACHE" ]; then
      cp "keys/$k.key" "$CACHE/$k.key.$BASHPID" && mv -f "$CACHE/$k.key.$BASHPID" "$CACHE/$k.key"
    fi
  ) &
done
wait
for k in $KEYS; do
  [ -s "keys/$k.key" ] || { echo "make_pki: key $k missing" >&2; exit 1; }
  grep -q 'BEGIN PRIVATE KEY' "keys/$k.key" || { echo "make_pki: keys/$k.key is not PKCS#8" >&2; exit 1; }
done

NOW_MINUS_1D=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
IN_5Y=$(date -u -d '+5 years' +%Y%m%d%H%M%SZ)

# ---- openssl configuration (shared by both CA databases) ----
cat > ca/openssl.cnf <<'CNF'
[ ca ]
default_ca = subca

[ subca ]
dir              = $ENV::CADB
database         = $dir/index.txt
new_certs_dir    = $dir/newcerts
serial           = $dir/serial
crlnumber        = $dir/crlnumber
certificate      = $ENV::CACERT
private_key      = $ENV::CAKEY
default_md       = sha256
default_crl_days = 30
policy           = policy_any
unique_subject   = no
copy_extensions  = none
email_in_dn      = no
preserve         = yes

# like subca but without crlnumber: gencrl then writes a version 1 CRL
[ v1crl ]
dir              = $ENV::CADB
database         = $dir/index.txt
new_certs_dir    = $dir/newcerts
certificate      = $ENV::CACERT
private_key      = $ENV::CAKEY
default_md       = sha256
default_crl_days = 30

[ policy_any ]
countryName            = optional
organizationName       = optional
organizationalUnitName = optional
commonName             = supplied
serialNumber           = optional
givenName              = optional
surname                = optional

[ req ]
distinguished_name = req_dn
prompt             = no
[ req_dn ]
CN = unused

[ crl_ext ]
authorityKeyIdentifier = keyid:always

[ v3_root ]
basicConstraints       = critical, CA:true
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash

[ v3_subca ]
basicConstraints       = critical, CA:true, pathlen:0
keyUsage               = critical, keyCertSign, cRLSign
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_qualified ]
basicConstraints       = critical, CA:false
keyUsage               = critical, nonRepudiation, digitalSignature
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
authorityInfoAccess    = OCSP;URI:$ENV::OCSP_URL
crlDistributionPoints  = URI:$ENV::CRL_URL
certificatePolicies    = 1.3.6.1.4.1.99999.1.1, 0.4.0.194112.1.2
# qcStatements: SEQUENCE { SEQUENCE { QcCompliance }, SEQUENCE { QcSSCD } }
1.3.6.1.5.5.7.1.3      = DER:30:14:30:08:06:06:04:00:8E:46:01:01:30:08:06:06:04:00:8E:46:01:04

[ v3_plain ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
authorityInfoAccess    = OCSP;URI:$ENV::OCSP_URL
crlDistributionPoints  = URI:$ENV::CRL_URL

[ v3_tsa ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, nonRepudiation
extendedKeyUsage       = critical, timeStamping
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
authorityInfoAccess    = OCSP;URI:$ENV::OCSP_URL
crlDistributionPoints  = URI:$ENV::CRL_URL

[ v3_ocsp ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature
extendedKeyUsage       = OCSPSigning
noCheck                = ignored
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_rogue ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, cRLSign
extendedKeyUsage       = OCSPSigning
subjectKeyIdentifier   = hash
CNF
CNF=$OUT/ca/openssl.cnf
export CADB=$OUT/ca CACERT=$OUT/certs/subca.pem CAKEY=$OUT/keys/subca.key

# ---- the 4096-bit hierarchy (in the background, beside everything else;
# its outputs are checked at the end) ----
make4096() {
  set -e
  W=ca4096/work
  mkdir -p "$W"
  export OCSP_URL4096="http://127.0.0.1:${OCSP_PORT}/rsa4096"
  export CRL_URL4096="http://127.0.0.1:${CRL_PORT}/ca4096.crl"
  mkdir -p ca4096/newcerts
  sed -e 's/\$ENV::OCSP_URL/$ENV::OCSP_URL4096/; s/\$ENV::CRL_URL/$ENV::CRL_URL4096/' ca/openssl.cnf > ca4096/openssl.cnf
  CNF4096=$OUT/ca4096/openssl.cnf
  SUBJ_ROOT4096="/C=XX/O=Vantor Test PKI 4096/CN=Vantor Test Root CA 4096"
  SUBJ_CA4096="/C=XX/O=Vantor Test PKI 4096/CN=Vantor Test Issuing CA 4096"
  EE4096=(
    "signer4096|signer4096|v3_qualified|/C=XX/O=Vantor Test PKI 4096/serialNumber=TINIT-BIG0001/CN=Signer With 4096-bit Key"
    "tsa4096|tsa4096|v3_tsa|/C=XX/O=Vantor Test PKI 4096/CN=Vantor Test TSA 4096"
    "ocsp4096|ocsp4096|v3_ocsp|/C=XX/O=Vantor Test PKI 4096/CN=Vantor Test OCSP Responder 4096"
    "revoked4096|signer4096|v3_plain|/C=XX/O=Vantor Test PKI 4096/CN=Revoked Signer 4096"
  )
  for e in "${EE4096[@]}"; do
    IFS='|' read -r name key ext subj <<< "$e"
    openssl req -new -config "$CNF4096" -key "keys/$key.key" -subj "$subj" -out "ca4096/$name.csr" &
  done
  openssl req -new -config "$CNF4096" -key keys/ca4096.key -subj "$SUBJ_CA4096" -out ca4096/ca4096.csr &
  openssl req -new -x509 -config "$CNF4096" -extensions v3_root -key keys/root4096.key \
    -subj "$SUBJ_ROOT4096" -set_serial 0x41 -days 8000 -sha256 -out $W/root4096.pem
  wait
  openssl x509 -req -in ca4096/ca4096.csr -CA $W/root4096.pem -CAkey keys/root4096.key \
    -set_serial 0x42 -days 7000 -sha256 -extfile "$CNF4096" -extensions v3_subca \
    -out $W/ca4096.pem 2>/dev/null
  # each certificate in a one-entry database of its own, in parallel, the
  # entries then joined (as for subca above)
  serial=16385  # 0x4001
  for e in "${EE4096[@]}"; do
    IFS='|' read -r name key ext subj <<< "$e"
    one=ca4096/one/$name
    mkdir -p "$one/newcerts"
    : > "$one/index.txt"
    echo "unique_subject = no" > "$one/index.txt.attr"
    printf '%04X\n' $serial > "$one/serial"
    serial=$((serial + 1))
    CADB=$OUT/$one CACERT=$OUT/$W/ca4096.pem CAKEY=$OUT/keys/ca4096.key \
      openssl ca -batch -notext -config "$CNF4096" -extensions "$ext" \
        -startdate "$NOW_MINUS_1D" -enddate "$IN_5Y" -in "ca4096/$name.csr" -out "$W/$name.pem" 2>/dev/null &
  done
  wait
  : > ca4096/index.txt
  for e in "${EE4096[@]}"; do
    IFS='|' read -r name key ext subj <<< "$e"
    [ -s "$W/$name.pem" ] || { echo "make_pki: certificate $name was not issued" >&2; exit 1; }
    cat "ca4096/one/$name/index.txt" >> ca4096/index.txt
  done
  rm -rf ca4096/one ca4096/*.csr
  echo "unique_subject = no" > ca4096/index.txt.attr
  printf '%04X\n' $serial > ca4096/serial
  echo 01 > ca4096/crlnumber
  awk -F'\t' -v OFS='\t' -v t=240115103000Z '
    $6 ~ /CN=Revoked Signer 4096$/ { $1="R"; $3=t ",keyCompromise" }
    { print }' ca4096/index.txt > ca4096/index.tmp && mv ca4096/index.tmp ca4096/index.txt
  CADB=$OUT/ca4096 CACERT=$OUT/$W/ca4096.pem CAKEY=$OUT/keys/ca4096.key \
    openssl ca -config "$CNF4096" -gencrl -crlexts crl_ext -out crl/ca4096.crl.pem 2>/dev/null
  conv=(crl/ca4096.crl.pem crl/ca4096.crl)
  for n in root4096 ca4096 signer4096 tsa4096 ocsp4096 revoked4096; do conv+=("$W/$n.pem" "$W/$n.der"); done
  "$PY" -I -S "$HERE/derlite.py" pem2der "${conv[@]}"
  rm -f crl/ca4096.crl.pem
  cat $W/ca4096.pem $W/root4096.pem > $W/chain4096.pem
}
# Detached from this shell's jobs, so that the waits below do not wait for
# it; ca4096/status tells when it is done.
( (make4096 > ca4096/make.log 2>&1; echo $? > ca4096/status) & )

SUBJ_ROOT="/C=XX/O=Vantor Test PKI/CN=Vantor Test Root CA"
SUBJ_SUB="/C=XX/O=Vantor Test PKI/CN=Vantor Test Issuing CA"
SUBJ_FOREIGN="/C=XX/O=Elsewhere Test PKI/CN=Foreign Test CA"

# ---- self-signed CAs (root: serial 01..; foreign CA) ----
openssl req -new -x509 -config "$CNF" -extensions v3_root -key keys/root.key \
  -subj "$SUBJ_ROOT" -set_serial 0x01 -days 8000 -sha256 -out certs/root.pem &
openssl req -new -x509 -config "$CNF" -extensions v3_root -key keys/foreignca.key \
  -subj "$SUBJ_FOREIGN" -set_serial 0x01 -days 8000 -sha256 -out certs/foreignca.pem &
# rogue: self-signed, subject identical to the issuing CA's, unrelated key
openssl req -new -x509 -config "$CNF" -extensions v3_rogue -key keys/rogue.key \
  -subj "$SUBJ_SUB" -set_serial 0x66 -days 8000 -sha256 -out certs/rogue.pem &
# subca, signed by root
openssl req -new -config "$CNF" -key keys/subca.key -subj "$SUBJ_SUB" -out ca/subca.csr
wait
for f in root foreignca rogue; do
  [ -s "certs/$f.pem" ] || { echo "make_pki: $f certificate missing" >&2; exit 1; }
done
openssl x509 -req -in ca/subca.csr -CA certs/root.pem -CAkey keys/root.key \
  -set_serial 0x02 -days 7000 -sha256 -extfile "$CNF" -extensions v3_subca \
  -out certs/subca.pem 2>/dev/null

# ---- end entities via the openssl ca database of subca ----
: > ca/index.txt
echo 01 > ca/crlnumber

# end entities: NAME KEY EXTSECTION SUBJECT [STARTDATE ENDDATE [DB]]
# (the CSRs are made in parallel first, then `openssl ca` signs them in order)
EE_LIST=(
  "qualified|qualified|v3_qualified|/C=XX/O=Vantor Test PKI/serialNumber=TINIT-QUAL001/givenName=Quinn/surname=Qualified/CN=Quinn Qualified"
  "plain|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=Plain Signer"
  "expired|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=Expired Signer|20200101000000Z|20210101000000Z"
  "notyet|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=Not Yet Valid Signer|20450101000000Z|20491231235959Z"
  "gentime|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=Long Lived Signer||20551231235959Z"
  "revoked|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=Revoked Signer"
  "hold|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=On Hold Signer"
  "revokednr|ee|v3_plain|/C=XX/O=Vantor Test PKI/CN=Revoked Without Reason"
  "tsa|tsa|v3_tsa|/C=XX/O=Vantor Test PKI/CN=Vantor Test TSA"
  "ocsp|ocsp|v3_ocsp|/C=XX/O=Vantor Test PKI/CN=Vantor Test OCSP Responder"
  "foreign|ee|v3_plain|/C=XX/O=Elsewhere Test PKI/CN=Foreign Signer|||foreignca-db"
)
for e in "${EE_LIST[@]}"; do
  IFS='|' read -r name key ext subj start end db <<< "$e"
  openssl req -new -config "$CNF" -key "keys/$key.key" -subj "$subj" -out "ca/$name.csr" &
done
wait

# Each certificate is issued in a one-entry database of its own, all in
# parallel; the entries are then joined into the CA's index.txt.
issue() {
  local name=$1 key=$2 ext=$3 subj=$4 start=${5:-$NOW_MINUS_1D} end=${6:-$IN_5Y} db=${7:-ca} serial=$8
  local cacert=certs/subca.pem cakey=keys/subca.key
  if [ "$db" = foreignca-db ]; then cacert=certs/foreignca.pem; cakey=keys/foreignca.key; fi
  local one=$OUT/ca/one/$name
  mkdir -p "$one/newcerts"
  : > "$one/index.txt"
  echo "unique_subject = no" > "$one/index.txt.attr"
  echo "$serial" > "$one/serial"
  CADB=$one CACERT=$OUT/$cacert CAKEY=$OUT/$cakey \
    openssl ca -batch -notext -config "$CNF" -extensions "$ext" \
      -startdate "$start" -enddate "$end" -in "ca/$name.csr" -out "certs/$name.pem" 2>/dev/null
}

sub_serial=4097     # 0x1001
foreign_serial=8193 # 0x2001
for e in "${EE_LIST[@]}"; do
  IFS='|' read -r name key ext subj start end db <<< "$e"
  if [ "${db:-ca}" = foreignca-db ]; then
    printf -v serial '%04X' $foreign_serial; foreign_serial=$((foreign_serial + 1))
  else
    printf -v serial '%04X' $sub_serial; sub_serial=$((sub_serial + 1))
  fi
  echo "$name $serial" >> serials.txt
  issue "$name" "$key" "$ext" "$subj" "$start" "$end" "$db" "$serial" &
done
wait
for e in "${EE_LIST[@]}"; do
  IFS='|' read -r name key ext subj start end db <<< "$e"
  [ -s "certs/$name.pem" ] || { echo "make_pki: certificate $name was not issued" >&2; exit 1; }
  [ "${db:-ca}" = ca ] && cat "ca/one/$name/index.txt" >> ca/index.txt
done
rm -rf ca/one
printf '%04X\n' $sub_serial > ca/serial
echo "unique_subject = no" > ca/index.txt.attr

# revocations, written straight into the index (the OCSP peer reads it too):
# revoked keyCompromise, hold certificateHold, revokednr without a reason.
REVTIME=240115103000Z
awk -F'\t' -v OFS='\t' -v t="$REVTIME" '
  $6 ~ /CN=Revoked Signer$/         { $1="R"; $3=t ",keyCompromise" }
  $6 ~ /CN=On Hold Signer$/         { $1="R"; $3=t ",certificateHold" }
  $6 ~ /CN=Revoked Without Reason$/ { $1="R"; $3=t }
  { print }' ca/index.txt > ca/index.tmp && mv ca/index.tmp ca/index.txt

# ---- CRLs ----
# v1: a copy of the database whose revocations carry no reason, no CRL extensions
mkdir -p crl/v1db
awk -F'\t' -v OFS='\t' '$1=="R"{ split($3,a,","); $3=a[1] } {print}' ca/index.txt > crl/v1db/index.txt
( CADB=$OUT/crl/v1db openssl ca -config "$CNF" -name v1crl -gencrl -out crl/v1db/v1.pem 2>/dev/null &&
  "$PY" -I -S "$HERE/derlite.py" pem2der crl/v1db/v1.pem crl/ca-v1.crl ) &
openssl ca -config "$CNF" -gencrl -crlexts crl_ext -out crl/ca.crl.pem 2>/dev/null
"$PY" -I -S "$HERE/derlite.py" pem2der crl/ca.crl.pem crl/ca.crl
"$PY" -I -S "$HERE/derlite.py" resign crl/ca.crl keys/rogue.key crl/rogue.crl &
: > crl/empty.crl
printf 'this is not a CRL\n' > crl/garbage.crl

# ---- time-stamping certificates that RFC 3161 §2.3 refuses (subca, outside
# its database: the main index, serials and CRLs stay as they are) ----
cat > tsa/variants.cnf <<'CNF'
[ v3_tsa_noeku ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, nonRepudiation
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_tsa_ekunc ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, nonRepudiation
extendedKeyUsage       = timeStamping
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always

[ v3_tsa_ekumulti ]
basicConstraints       = critical, CA:false
keyUsage               = critical, digitalSignature, nonRepudiation
extendedKeyUsage       = critical, timeStamping, codeSigning
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always
CNF
tsa_variant() {
  local name=$1 serial=$2 cn=$3
  openssl req -new -config "$CNF" -key keys/tsa.key -subj "/C=XX/O=Vantor Test PKI/CN=$cn" \
    -out "tsa/$name.csr" &&
  openssl x509 -req -in "tsa/$name.csr" -CA certs/subca.pem -CAkey keys/subca.key \
    -set_serial "$serial" -days 1825 -sha256 -extfile tsa/variants.cnf -extensions "v3_${name//-/_}" \
    -out "certs/$name.pem" 2>/dev/null && rm -f "tsa/$name.csr"
}
tsa_variant tsa-noeku 0x3001 "TSA Without EKU" &
tsa_variant tsa-ekunc 0x3002 "TSA With Non-critical EKU" &
tsa_variant tsa-ekumulti 0x3003 "TSA With Two Key Purposes" &

wait
for f in tsa-noeku tsa-ekunc tsa-ekumulti; do
  [ -s "certs/$f.pem" ] || { echo "make_pki: certificate $f was not made" >&2; exit 1; }
done

# ---- DER copies, CA directory, chain ----
conv=()
for f in certs/*.pem; do conv+=("$f" "${f%.pem}.der"); done
for k in $KEYS; do conv+=("keys/$k.key" "keys/$k.p8.der"); done
"$PY" -I -S "$HERE/derlite.py" pem2der "${conv[@]}"
cp certs/root.der cadir/root.cer
cp certs/subca.pem cadir/subca.pem
cat certs/subca.pem certs/root.pem > chain.pem

# ---- PKCS#12 ----
for n in qualified plain expired revoked tsa; do
  case $n in qualified|tsa) k=$n;; *) k=ee;; esac
  openssl pkcs12 -export -in "certs/$n.pem" -inkey "keys/$k.key" -certfile chain.pem \
    -name "$n" -passout "pass:$PASS" -out "p12/$n.p12" &
  openssl pkcs12 -export -legacy -in "certs/$n.pem" -inkey "keys/$k.key" -certfile chain.pem \
    -name "$n" -passout "pass:$PASS" -out "p12/$n-legacy.p12" &
done
openssl pkcs12 -export -in certs/foreign.pem -inkey keys/ee.key -certfile certs/foreignca.pem \
  -name foreign -passout "pass:$PASS" -out p12/foreign.p12 &

# ---- openssl ts configuration ----
echo 01 > tsa/serial
cat > tsa/tsa.cnf <<TSA
# sections: tsa_signer (token carries the TSA certificate when the request
# asks for it), tsa_chain (also the CA certificates)
[ tsa_signer ]
dir                     = $OUT
serial                  = \$dir/tsa/serial
crypto_device           = builtin
signer_cert             = \$dir/certs/tsa.pem
signer_key              = \$dir/keys/tsa.key
signer_digest           = sha256
default_policy          = 1.3.6.1.4.1.99999.2.1
other_policies          = 1.3.6.1.4.1.99999.2.2
digests                 = sha1, sha256, sha384, sha512
accuracy                = secs:1
clock_precision_digits  = 0
ordering                = no
tsa_name                = yes
ess_cert_id_chain       = no
ess_cert_id_alg         = sha256

[ tsa_chain ]
dir                     = $OUT
serial                  = \$dir/tsa/serial
crypto_device           = builtin
signer_cert             = \$dir/certs/tsa.pem
signer_key              = \$dir/keys/tsa.key
certs                   = \$dir/chain.pem
signer_digest           = sha256
default_policy          = 1.3.6.1.4.1.99999.2.1
other_policies          = 1.3.6.1.4.1.99999.2.2
digests                 = sha1, sha256, sha384, sha512
accuracy                = secs:1
clock_precision_digits  = 0
ordering                = no
tsa_name                = yes
ess_cert_id_chain       = yes
ess_cert_id_alg         = sha256
TSA
echo 01 > tsa/serial4096
sed -e 's#/certs/tsa\.pem#/certs/tsa4096.pem#; s#/keys/tsa\.key#/keys/tsa4096.key#' \
    -e 's#/chain\.pem#/chain4096.pem#; s#/tsa/serial$#/tsa/serial4096#' tsa/tsa.cnf > tsa/tsa4096.cnf

wait
# the 4096-bit hierarchy: wait for it (at most 10 minutes), then move its
# certificates into place
for _ in $(seq 6000); do [ -s ca4096/status ] && break; sleep 0.1; done
[ "$(cat ca4096/status 2>/dev/null)" = 0 ] || { cat ca4096/make.log >&2; echo "make_pki: 4096-bit hierarchy failed" >&2; exit 1; }
mv ca4096/work/*.pem ca4096/work/*.der certs/
mv certs/chain4096.pem chain4096.pem
cp certs/root4096.der cadir4096/root4096.cer
cp certs/ca4096.pem cadir4096/ca4096.pem
rm -rf ca4096/work ca4096/status ca4096/make.log
# background jobs do not stop the script on failure: check their outputs
rm -rf crl/v1db
for f in crl/rogue.crl crl/ca-v1.crl p12/foreign.p12 \
         p12/{qualified,plain,expired,revoked,tsa}{,-legacy}.p12 \
         certs/{root4096,ca4096,signer4096,tsa4096,ocsp4096,revoked4096}.pem crl/ca4096.crl chain4096.pem; do
  [ -s "$f" ] || { echo "make_pki: $f was not made" >&2; exit 1; }
done
echo "$OCSP_PORT $CRL_PORT" > ports
rm -f ca/*.csr
