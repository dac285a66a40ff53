#!/usr/bin/env bash
# make_token.sh: SoftHSM2 tokens for the PKCS#11 tests.
#
#   make_token.sh conf  DIR
#       writes DIR/softhsm2.conf (token directory DIR/tokens, file backend,
#       log level ERROR) and prints its path; export it as SOFTHSM2_CONF for
#       every later call and for the process that loads the module.
#   make_token.sh init  TOKEN SOPIN PIN
#       initialises the first free slot as a token labelled TOKEN.
#   make_token.sh key   TOKEN PIN KEY.p8.pem LABEL HEXID
#       imports a PEM PKCS#8 private key (and its public key) with CKA_LABEL
#       LABEL and CKA_ID HEXID.
#   make_token.sh cert  TOKEN PIN CERT.der LABEL HEXID
#       writes a DER certificate object with CKA_LABEL LABEL and CKA_ID HEXID.
#
# Environment: SOFTHSM2_MODULE (default /usr/lib/softhsm/libsofthsm2.so).
# Needs softhsm2-util (softhsm2) and pkcs11-tool (opensc). Exits non-zero,
# with the tool's output on stderr, when a step fails.
set -euo pipefail

MODULE=${SOFTHSM2_MODULE:-/usr/lib/softhsm/libsofthsm2.so}

quiet() {
  local out
  if ! out=$("$@" 2>&1); then
    printf '%s\n' "$out" >&2
    return 1
  fi
}

cmd=${1:-}
case "$cmd" in
  conf)
    [ $# -eq 2 ] || { echo "usage: $0 conf DIR" >&2; exit 2; }
    dir=$(cd "$2" && pwd)
    mkdir -p "$dir/tokens"
    cat >"$dir/softhsm2.conf" <<CONF
directories.tokendir = $dir/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
    echo "$dir/softhsm2.conf"
    ;;
  init)
    [ $# -eq 4 ] || { echo "usage: $0 init TOKEN SOPIN PIN" >&2; exit 2; }
    : "${SOFTHSM2_CONF:?set SOFTHSM2_CONF (see: $0 conf DIR)}"
    quiet softhsm2-util --init-token --free --label "$2" --so-pin "$3" --pin "$4"
    ;;
  key)
    [ $# -eq 6 ] || { echo "usage: $0 key TOKEN PIN KEY.p8.pem LABEL HEXID" >&2; exit 2; }
    : "${SOFTHSM2_CONF:?set SOFTHSM2_CONF (see: $0 conf DIR)}"
    quiet softhsm2-util --import "$4" --token "$2" --pin "$3" --label "$5" --id "$6"
    ;;
  cert)
    [ $# -eq 6 ] || { echo "usage: $0 cert TOKEN PIN CERT.der LABEL HEXID" >&2; exit 2; }
    : "${SOFTHSM2_CONF:?set SOFTHSM2_CONF (see: $0 conf DIR)}"
    quiet pkcs11-tool --module "$MODULE" --token-label "$2" --login --pin "$3" \
      --write-object "$4" --type cert --label "$5" --id "$6"
    ;;
  *)
    echo "usage: $0 conf|init|key|cert ..." >&2
    exit 2
    ;;
esac
