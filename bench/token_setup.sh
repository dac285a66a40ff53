# Sourced by the signing benchmarks: with BUILD, HERE and MODULE set, checks
# the library and the demo host, and makes WORK (removed on exit) with a
# fresh SoftHSM2 token "bench" (PIN in PIN) holding a new RSA 2048 key and
# its self-signed certificate (label bench, id 01), also as key.pem,
# cert.pem and cert.der in WORK. Sets LIB, DEMO and SOFTHSM2_CONF.
LIB="$BUILD/libvantor.so"
DEMO="$BUILD/examples/vantor_demo"
[ -f "$LIB" ] && [ -x "$DEMO" ] || { echo "no $LIB or $DEMO" >&2; exit 2; }

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export SOFTHSM2_CONF
SOFTHSM2_CONF=$(bash "$HERE/tests/tools/make_token.sh" conf "$WORK")
PIN=bench-1234
bash "$HERE/tests/tools/make_token.sh" init bench so-bench-1 "$PIN"
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$WORK/key.pem" 2>/dev/null
openssl req -x509 -new -key "$WORK/key.pem" -subj /CN=Bench -days 10 -out "$WORK/cert.pem" \
  -addext keyUsage=critical,nonRepudiation,digitalSignature 2>/dev/null
openssl x509 -in "$WORK/cert.pem" -outform DER -out "$WORK/cert.der"
bash "$HERE/tests/tools/make_token.sh" key bench "$PIN" "$WORK/key.pem" bench 01
bash "$HERE/tests/tools/make_token.sh" cert bench "$PIN" "$WORK/cert.der" bench 01
