#!/usr/bin/env bash
# Installs the Debian packages kelvane needs to build, test and check the
# layout of (clang-format), when any is missing; with the argument "fuzz", also clang, its sanitizer and libFuzzer
# runtimes and llvm-symbolizer for the fuzz targets. Run as root (or with
# sudo available).
set -euo pipefail
PACKAGES=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcre2-dev libtomlplusplus-dev libsimdjson-dev nlohmann-json3-dev libutf8proc-dev
  tmux jq
  clang-format
)
if [ "${1:-}" = fuzz ]; then
  PACKAGES+=(clang-16 libclang-rt-16-dev llvm)
fi
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
