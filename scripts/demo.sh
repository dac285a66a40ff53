#!/usr/bin/env bash
# Installs what is needed, builds the library and runs the example host
# program against real files: it loads libvantor.so with dlopen, verifies a
# file and prints the result code, the records and the library's log.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

bash scripts/install-deps.sh

BUILD="$ROOT/build-demo"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF -DVANTOR_BENCH=OFF > /dev/null
cmake --build "$BUILD" -j "$(nproc)" > /dev/null

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
LIB="$BUILD/libvantor.so"
LOG="$WORK/vantor.log"

echo "== a signed file made with openssl cms"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/key.pem" -out "$WORK/cert.pem" \
  -subj "/CN=Demo Signer/O=Demo" -days 30 2> /dev/null
echo "Hello, signed world" > "$WORK/hello.txt"
openssl cms -sign -binary -nodetach -outform DER -in "$WORK/hello.txt" \
  -signer "$WORK/cert.pem" -inkey "$WORK/key.pem" -out "$WORK/hello.txt.p7m"

echo "== verifying it through libvantor.so, with settings from a configuration file"
cat > "$WORK/verify.conf" <<CONF
# key=value lines; keys are option names
revocation=0
inputfiletype=8
CONF
cat "$WORK/verify.conf"
"$BUILD/examples/vantor_demo" "$LIB" "$LOG" verify "$WORK/hello.txt.p7m" "$WORK/report.xml" "$WORK/verify.conf" || true

echo "== the library's log"
cat "$LOG"
