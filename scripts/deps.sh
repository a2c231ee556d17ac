#!/usr/bin/env bash
# Installs the Debian packages the build needs: apt-get when root, otherwise
# prints the exact command and fails so the user can run it.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev liburiparser-dev libplist-dev libglib2.0-dev
  libcurl4-openssl-dev libsimdjson-dev libpsl-dev
  libssl-dev
  # make package: CPack's Debian generator (dpkg-deb, dpkg-shlibdeps) and
  # travine-package-app (Python, desktop-file-validate for its entries).
  dpkg-dev python3 desktop-file-utils
  # The Python protocol client's install test: a venv that builds it offline.
  python3-venv python3-pip python3-setuptools python3-wheel
  # The packages' other half: RPM (rpmbuild, and cpio to unpack one in a
  # test), app icons at every size (rsvg-convert for SVG, PIL for PNG),
  # AppStream and Debian checks, and the signed apt repository (gpg).
  rpm cpio librsvg2-bin python3-pil appstream lintian gnupg
)
desktop=0 fuzz=0
for arg in "$@"; do
  case "$arg" in
    --desktop) desktop=1 ;;
    --fuzz) fuzz=1 ;;
  esac
done
if [ $fuzz = 1 ]; then
  # libFuzzer needs clang; clang 19 is the first whose C++23 mode gives
  # libstdc++'s std::expected (its concepts level is too low before).
  packages+=(clang-19 libclang-rt-19-dev llvm-19)
fi
if [ $desktop = 1 ]; then
  # The desktop host, its e2e tests under Xvfb, and the page-side type check.
  # xprop reads a packaged app's window class in its test.
  packages+=(libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth x11-utils nodejs)
  # The engine's WebDriver server and a standard client, for the WebDriver example.
  packages+=(webkit2gtk-driver python3-selenium)
  # Xlib for the window manager's workspace properties; XTest and a session
  # bus (dbus-daemon) for the e2e tests that act as the desktop.
  packages+=(libx11-dev libxtst-dev dbus-daemon)
  # Debian ships npm apart from nodejs; some nodejs builds bring their own.
  command -v npm >/dev/null || packages+=(npm)
fi
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
install_web() {
  # TypeScript for the page-side type check, exactly as web/package-lock.json pins it;
  # TypeDoc too, for the API reference check.
  local bin="$(dirname "$0")/../web/node_modules/.bin"
  if [ $desktop = 1 ] && { [ ! -x "$bin/tsc" ] || [ ! -x "$bin/typedoc" ]; } && command -v npm >/dev/null; then
    (cd "$(dirname "$0")/../web" && npm ci --no-audit --no-fund --silent) || echo "npm ci failed; the type check will be skipped" >&2
  fi
}
if [ ${#missing[@]} -eq 0 ]; then install_web; exit 0; fi
line="apt-get install -y ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
  install_web
else
  echo "missing Debian packages; run as root:" >&2
  echo "  sudo $line" >&2
  exit 1
fi
