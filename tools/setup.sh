#!/usr/bin/env bash
# Installs the Debian packages the build needs, when any is missing: the
# compilers (clang and its libFuzzer runtime for the fuzzers), the build
# tools (with ccache, the compiler cache the build uses when installed, and
# lld, the faster linker it takes when installed), the test libraries, OpenSSL
# (code signatures), Qt 6 Widgets (the device manager's windows) and Xvfb
# (pictures of those windows).
set -euo pipefail
packages=(g++ cmake ninja-build ccache lld libgtest-dev libgmock-dev libbenchmark-dev clang-14 libclang-rt-14-dev libssl-dev qt6-base-dev xvfb)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -q "${missing[@]}"
fi
