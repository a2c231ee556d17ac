#!/usr/bin/env bash
# The runtime's Debian package: made with CPack, unpacked into a temporary
# root with dpkg-deb -x, and the installed binary run headless from there.
#   runtime_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
source "$(dirname "$0")/expect.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" -D CPACK_COMPONENTS_ALL=runtime >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
deb="$work/packages/travine_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "no package $deb"; ls "$work/packages"; exit 1; }
expect "package name" "$(dpkg-deb -f "$deb" Package)" "travine"
expect "package version" "$(dpkg-deb -f "$deb" Version)" "$version"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libwebkit2gtk-4.1 libgtk-3 libplist libcurl liburiparser libglib2.0 python3; do
  expect "declares a dependency on $lib" "$(grep -c "$lib" <<<"$depends")" "1"
done

dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/hybrid-app usr/lib/travine/hybrid-app usr/lib/travine/Info.plist usr/lib/travine/config.json \
         usr/lib/travine/web/index.html usr/lib/travine/web/travine.mjs usr/share/travine/page-api/travine.d.mts \
         usr/share/travine/page-api/types/index.d.ts usr/share/travine/page-api/travine_bridge.js \
         usr/bin/travine-package-app usr/share/doc/travine/copyright; do
  expect "installs $f" "$([ -e "$work/root/$f" ] && echo yes || echo no)" "yes"
done

# From the unpacked root, through the bin/ link: the bundle is found beside
# the real binary, the demo's version is the release's.
got="$(printf '%s\n' '{"id":1,"plugin":"App","method":"getInfo"}' | "$work/root/usr/bin/hybrid-app" --headless | grep '^{"id":1')"
expect "the installed binary answers headless" "$got" \
  "{\"id\":1,\"page\":0,\"resolve\":{\"name\":\"Travine Demo\",\"id\":\"com.travine.demo\",\"build\":\"42\",\"version\":\"$version\"}}"
expect "its container is the demo's own" "$([ -d "$XDG_DATA_HOME/com.travine.demo/Container" ] && echo yes || echo no)" "yes"
[ $failures -eq 0 ]
