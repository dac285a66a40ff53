#!/usr/bin/env bash
# Installs what is needed, builds the library and runs the example host
# program (examples/vantor_demo, which loads libvantor.so with dlopen as an
# application would) on real files:
#   1. signs a document with a key on a SoftHSM2 PKCS#11 token, with an
#      RFC 3161 time stamp from a loopback time-stamping authority;
#   2. shows what `openssl cms -verify` says of the signed file;
#   3. verifies it with the library against a trusted CA directory, with
#      settings from a configuration file, and prints the XML report;
#   4. signs a PDF visibly (an image and a few lines of text) with the same
#      token and time stamp, and shows what pdfsig says of it;
#   5. signs and verifies again from a Java host (examples/VantorJavaDemo.java,
#      through jvantor.jar and the library's JNI functions).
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

echo "== signing a PDF visibly, with the token and a time stamp"
python3 - "$WORK/contract.pdf" "$WORK/logo" <<'PY'
import sys
import zlib
# A one-page PDF, and a small PNG (a blue square with a white frame) for
# the signature's image, written with the standard library only.
page = b"BT /F1 24 Tf 72 700 Td (Contract to be signed) Tj ET"
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R"
    b" /Resources << /Font << /F1 5 0 R >> >> >>",
    b"<< /Length %d >>\nstream\n" % len(page) + page + b"\nendstream",
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
out = bytearray(b"%PDF-1.4\n")
offsets = []
for number, body in enumerate(objects, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
open(sys.argv[1], "wb").write(out)

side = 48
rows = b""
for y in range(side):
    row = b"\x00"
    for x in range(side):
        frame = x < 4 or y < 4 or x >= side - 4 or y >= side - 4
        row += b"\xff\xff\xff" if frame else b"\x20\x50\xc0"
    rows += row
def chunk(kind, data):
    import struct
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
import struct
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[2] + ".png", "wb").write(png)
PY
VANTOR_DEMO_PDF_IMAGE="$WORK/logo.png" "$DEMO" "$LIB" "$WORK/pdf.log" sign "$MODULE" "$PIN" \
  "$WORK/contract.pdf" "$WORK/contract-signed.pdf" "http://127.0.0.1:$TSA_PORT/"

echo "== what pdfsig says of the signed PDF"
pdfsig "$WORK/contract-signed.pdf"

echo "== signing and verifying from Java (examples/VantorJavaDemo.java, jvantor.jar)"
(cd "$WORK" && java -cp "$BUILD/jvantor.jar:$BUILD/examples/vantor_java_demo.jar" VantorJavaDemo "$LIB" \
  "$MODULE" "$PIN" "$WORK/hello.txt" "$WORK/hello-java.txt.p7m" "$WORK/pki/cadir" "$WORK/report-java.xml")
grep -E "<CN>|<status>" "$WORK/report-java.xml"
