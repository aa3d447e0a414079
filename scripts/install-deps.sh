#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, and nothing when all are present.
# apt-get update runs only when something is missing, so a warm machine pays nothing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libfmt-dev libspdlog-dev libmeshoptimizer-dev zlib1g-dev
  libre2-dev libtinyxml2-dev libabsl-dev libssl-dev libstb-dev libdw-dev
  ccache time valgrind lld
  clang-format-14 clang-14 libclang-rt-14-dev clang-tidy-14
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q < /dev/null
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}" < /dev/null
