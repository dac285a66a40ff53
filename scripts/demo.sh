#!/usr/bin/env bash
# Installs what is needed, builds the library and runs the example host
# program (examples/vantor_demo, which loads libvantor.so with dlopen as an
# application would) on real files:
#   1. signs a document with a key on a SoftHSM2 PKCS#11 token, with an
#      RFC 3161 time stamp from a loopback time-stamping authority;
#   2. shows what `openssl cms -verify` says of the signed file;
#   3. verifies it with the library against a trusted CA directory, with
#      settings from a configuration file, and prints the XML report.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD="$ROOT/build-demo"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF -DVANTOR_BENCH=OFF > /dev/null
cmake --build "$BUILD" -j "$(nproc)" > /dev/null

WORK=$(mktemp -d)
TSA_PID=""
cleanup() {
  if [ -n "$TSA_PID" ]; then kill "$TSA_PID" 2> /dev/null || true; wait "$TSA_PID" 2> /dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
TOOLS="$ROOT/tests/tools"
MODULE=/usr/lib/softhsm/libsofthsm2.so
PIN=4321

echo "== a test PKI (openssl) and a SoftHSM2 token holding the signer's key"
bash "$TOOLS/make_pki.sh" "$WORK/pki" 1 1 > /dev/null
mkdir -p "$WORK/hsm"
SOFTHSM2_CONF=$(bash "$TOOLS/make_token.sh" conf "$WORK/hsm")
export SOFTHSM2_CONF
bash "$TOOLS/make_token.sh" init demo 12345678 "$PIN" > /dev/null
bash "$TOOLS/make_token.sh" key demo "$PIN" "$WORK/pki/keys/qualified.key" signer 01 > /dev/null
bash "$TOOLS/make_token.sh" cert demo "$PIN" "$WORK/pki/certs/qualified.der" signer 01 > /dev/null
openssl x509 -in "$WORK/pki/certs/qualified.pem" -noout -subject

echo "== a time-stamping authority on 127.0.0.1 (openssl ts -reply)"
coproc TSA { python3 "$TOOLS/tsa_server.py" --pki "$WORK/pki"; }
TSA_PID=$TSA_PID
read -r TSA_PORT <&"${TSA[0]}"
echo "listening on port $TSA_PORT"

echo "== signing with the token and a time stamp"
echo "Hello, signed world" > "$WORK/hello.txt"
"$DEMO" "$LIB" "$WORK/sign.log" sign "$MODULE" "$PIN" "$WORK/hello.txt" "$WORK/hello.txt.p7m" \
  "http://127.0.0.1:$TSA_PORT/"

echo "== what openssl cms -verify says of it"
openssl cms -verify -binary -inform DER -in "$WORK/hello.txt.p7m" -CAfile "$WORK/pki/chain.pem" -out /dev/null

echo "== verifying it with libvantor.so, settings from a configuration file"
cat > "$WORK/verify.conf" <<CONF
# key=value lines; keys are option names
revocation=0
inputfiletype=8
CONF
cat "$WORK/verify.conf"
# Display names for object identifiers: "OID.txt" in the working directory.
cat > "$WORK/OID.txt" <<OIDS
2.5.4.3=CN
2.5.4.4=SN
2.5.4.5=SERIALNUMBER
2.5.4.6=C
2.5.4.10=O
2.5.4.42=GN
OIDS
VERIFY_RC=0
(cd "$WORK" && VANTOR_DEMO_CACERT_DIR="$WORK/pki/cadir" \
  "$DEMO" "$LIB" "$WORK/verify.log" verify "$WORK/hello.txt.p7m" "$WORK/report.xml" "$WORK/verify.conf") || VERIFY_RC=$?
echo "exit status $VERIFY_RC (0: processed and every signature and time stamp valid)"

echo "== the XML verification report"
cat "$WORK/report.xml" 2> /dev/null || echo "(no report)"

echo "== the library's log of the verification"
cat "$WORK/verify.log"
