#!/usr/bin/env bash
# Installs the Debian packages the build needs: apt-get when root, otherwise
# prints the exact command and fails so the user can run it.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev liburiparser-dev libplist-dev libglib2.0-dev
  libcurl4-openssl-dev libsimdjson-dev
)
if [ "${1:-}" = "--desktop" ]; then
  packages+=(libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
line="apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
else
  echo "missing Debian packages; run as root:" >&2
  echo "  sudo $line" >&2
  exit 1
fi
