#!/usr/bin/env bash
# Installs every Debian package the build, the tests, the demo and the
# benchmarks need. Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libpodofo-dev libcurl4-openssl-dev libxml2-dev libxml2-utils libp11-kit-dev
  libssl-dev openssl softhsm2 opensc
  poppler-utils qpdf xmlsec1 libnss3-tools python3-pikepdf
  openjdk-17-jdk-headless python3 python3-cryptography
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: installed ${missing[*]}"
