#!/usr/bin/env bash
# sign_100mb.sh BUILD_DIR [SIZE_MB]
#
# Signs a SIZE_MB (default 100) file attached and detached with a key on a
# fresh SoftHSM2 token through libvantor.so (CAdES), and the same file with
# `openssl cms -sign` on the same key (from a PEM file), and prints wall time
# and peak resident memory of each, the time ratio and our peak memory as a
# multiple of the file size. Use a Release build without sanitizers.
set -euo pipefail
BUILD=$(cd "${1:?usage: $0 BUILD_DIR [SIZE_MB]}" && pwd)
MB=${2:-100}
HERE=$(cd "$(dirname "$0")/.." && pwd)
LIB="$BUILD/libvantor.so"
MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}
[ -f "$LIB" ] || { echo "no $LIB" >&2; exit 2; }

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
head -c $((MB * 1024 * 1024)) /dev/urandom > "$WORK/in.bin"
SIZE=$(stat -c %s "$WORK/in.bin")

cat > "$WORK/host.py" <<'PY'
import ctypes, sys
lib = ctypes.CDLL(sys.argv[1])
lib.vantor_sign_init.restype = ctypes.c_void_p
lib.vantor_sign_set_string.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p]
lib.vantor_sign_set_int.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32]
lib.vantor_sign_sign.argtypes = [ctypes.c_void_p]
lib.vantor_sign_sign.restype = ctypes.c_uint32
lib.vantor_sign_cleanup.argtypes = [ctypes.c_void_p]
ctx = lib.vantor_sign_init()
for opt, val in ((1, sys.argv[2]), (3, sys.argv[3]), (7, sys.argv[4]), (8, sys.argv[5])):
    lib.vantor_sign_set_string(ctx, opt, val.encode())
lib.vantor_sign_set_int(ctx, 5, 1)                   # CAdES
lib.vantor_sign_set_int(ctx, 6, int(sys.argv[6]))    # detached
rc = lib.vantor_sign_sign(ctx)
lib.vantor_sign_cleanup(ctx)
sys.exit(0 if rc == 0 else 1)
PY

# measure CMD...: prints "seconds peak_kb" of the command (fails with it)
measure() {
  python3 -c '
import resource, subprocess, sys, time
t = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
t = time.monotonic() - t
print("%.2f %d" % (t, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss))
sys.exit(rc)' "$@"
}

# The python host's own footprint, subtracted from our peak.
BASE=$(measure python3 -c 'import ctypes; ctypes.CDLL("'"$LIB"'")' | cut -d' ' -f2)

for mode in attached detached; do
  det=0; nodetach=-nodetach
  [ $mode = detached ] && { det=1; nodetach=; }
  read -r ours_t ours_kb < <(measure python3 "$WORK/host.py" "$LIB" "$MODULE" "$PIN" "$WORK/in.bin" "$WORK/ours.p7m" $det)
  openssl cms -verify -binary -inform DER -in "$WORK/ours.p7m" -noverify -purpose any -out /dev/null \
    $([ $det = 1 ] && echo -content "$WORK/in.bin") 2>/dev/null || { echo "our $mode envelope does not verify" >&2; exit 1; }
  read -r ossl_t ossl_kb < <(measure openssl cms -sign -binary $nodetach -md sha256 -outform DER \
    -in "$WORK/in.bin" -signer "$WORK/cert.pem" -inkey "$WORK/key.pem" -out "$WORK/ossl.p7m")
  ours_net=$((ours_kb - BASE))
  awk -v m=$mode -v ot="$ours_t" -v ok="$ours_net" -v st="$ossl_t" -v sk="$ossl_kb" -v size="$SIZE" 'BEGIN {
    printf "%-9s vantor %6.2f s %8d kB | openssl %6.2f s %8d kB | time ratio %.2fx | peak %.2fx file size\n",
      m, ot, ok, st, sk, (st > 0 ? ot / st : 0), ok * 1024 / size }'
done
