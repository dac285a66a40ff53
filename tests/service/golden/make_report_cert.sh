#!/usr/bin/env bash
# make_report_cert.sh OUT.der
#
# Makes report-cert.der, the fixed certificate of the report tests: a
# self-signed RSA certificate with fixed validity (2020-01-01 to 2049-12-31,
# UTCTime) and the extensions the report shows:
#   qcStatements         QcCompliance, QcRetentionPeriod 20, QcSSCD
#   certificatePolicies  1.3.6.1.4.1.99999.1.1 with a CPS URI holding '&' and
#                        a userNotice; 1.3.6.1.4.1.99999.1.2 without qualifiers
# The key is thrown away. The committed file is what the golden files pin;
# run this only to make a new one (and rebuild the golden files).
set -euo pipefail
out=${1:?usage: make_report_cert.sh OUT.der}
case $out in /*) ;; *) out=$PWD/$out ;; esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir newcerts
: > index.txt
echo 4242 > serial
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = report
[ report ]
dir = .
database = ./index.txt
new_certs_dir = ./newcerts
serial = ./serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
organizationName = optional
countryName = optional
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = Report Signer
O = Vantor Test
C = IT
[ ext ]
basicConstraints = critical, CA:false
keyUsage = critical, nonRepudiation, digitalSignature
certificatePolicies = @pol1, 1.3.6.1.4.1.99999.1.2
# SEQUENCE { QcCompliance, QcRetentionPeriod 20, QcSSCD }
1.3.6.1.5.5.7.1.3 = DER:30:21:30:08:06:06:04:00:8E:46:01:01:30:0B:06:06:04:00:8E:46:01:03:02:01:14:30:08:06:06:04:00:8E:46:01:04
[ pol1 ]
policyIdentifier = 1.3.6.1.4.1.99999.1.1
CPS.1 = "https://ca.example/cps?a=1&b=2"
userNotice.1 = @notice
[ notice ]
explicitText = "Test notice"
CNF
openssl req -new -newkey rsa:2048 -nodes -keyout key.pem -config ca.cnf -out req.pem 2>/dev/null
openssl ca -batch -selfsign -config ca.cnf -keyfile key.pem -in req.pem -extensions ext \
    -startdate 200101000000Z -enddate 491231235959Z -notext -out cert.pem 2>/dev/null
openssl x509 -in cert.pem -outform DER -out "$out"
