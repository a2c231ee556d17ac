#!/usr/bin/env bash
# The runtime's packages, .deb and .rpm: made with CPack, checked with
# lintian and rpm, installed into scratch roots with dpkg and rpm, and the
# installed binary run headless from each as an unprivileged user.
#   runtime_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
source "$(dirname "$0")/expect.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
user_dir "$HOME"
user_dir "$XDG_DATA_HOME"

cpack --config "$build/CPackConfig.cmake" -B "$work/packages" -G "DEB;RPM" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log"; exit 1; }
deb="$work/packages/travine_${version}_$(dpkg --print-architecture).deb"
dev="$work/packages/travine-dev_${version}_$(dpkg --print-architecture).deb"
rpm="$work/packages/travine-${version}-1.$(uname -m).rpm"
devrpm="$work/packages/travine-dev-${version}-1.$(uname -m).rpm"
for f in "$deb" "$dev" "$rpm" "$devrpm"; do
  [ -f "$f" ] || { echo "no package $f"; ls "$work/packages"; exit 1; }
done
expect "package name" "$(dpkg-deb -f "$deb" Package)" "travine"
expect "package version" "$(dpkg-deb -f "$deb" Version)" "$version"
depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libwebkit2gtk-4.1 libgtk-3 libplist libcurl libssl3 libpsl5 liburiparser libglib2.0 python3 "dpkg (>= "; do
  expect "declares a dependency on $lib" "$(grep -c -F "$lib" <<<"$depends")" "1"
done
expect "lintian finds nothing in the runtime and dev packages" "$(lint "$deb" "$dev")" ""

# The RPM packages say the same of themselves.
for pair in "$deb:$rpm" "$dev:$devrpm"; do
  d="${pair%%:*}" r="${pair##*:}"
  name="$(dpkg-deb -f "$d" Package)"
  expect "$name: rpm name" "$(rpm -qp --qf '%{NAME}' "$r")" "$name"
  expect "$name: rpm version" "$(rpm -qp --qf '%{VERSION}' "$r")" "$version"
  expect "$name: rpm summary is the synopsis" "$(rpm -qp --qf '%{SUMMARY}' "$r")" \
    "$(dpkg-deb -f "$d" Description | head -1)"
  expect "$name: rpm licence" "$(rpm -qip "$r" | sed -n 's/^License *: //p')" "MIT"
  # The same files (the folder entries each format keeps its own way).
  mkdir -p "$work/cmp/$name.deb" "$work/cmp/$name.rpm"
  dpkg-deb -x "$d" "$work/cmp/$name.deb"
  (cd "$work/cmp/$name.rpm" && rpm2cpio "$r" | cpio -idm --quiet)
  expect "$name: the .rpm holds the same files as the .deb" \
    "$(diff -r "$work/cmp/$name.deb" "$work/cmp/$name.rpm" && echo same)" "same"
done
requires="$(rpm -qpR "$rpm")"
for lib in 'libwebkit2gtk-4.1.so.0()(64bit)' 'libgtk-3.so.0()(64bit)' 'libcurl.so.4()(64bit)' 'libcrypto.so.3()(64bit)' 'libpsl.so.5()(64bit)' 'liburiparser.so.1()(64bit)' python3; do
  expect "the rpm requires $lib" "$(grep -c -x -F "$lib" <<<"$requires")" "1"
done
expect "the dev rpm requires the runtime of its version" "$(rpm -qpR "$devrpm" | grep -c -x "travine = $version")" "1"

installed=(usr/bin/hybrid-app usr/lib/travine/hybrid-app usr/lib/travine/Info.plist usr/lib/travine/config.json
  usr/lib/travine/web/index.html usr/lib/travine/web/travine.mjs usr/share/travine/page-api/travine.d.mts
  usr/share/travine/page-api/types/index.d.ts usr/share/travine/page-api/travine_bridge.js
  usr/bin/travine-package-app usr/share/doc/travine/copyright usr/share/doc/travine/changelog.gz
  usr/share/man/man1/hybrid-app.1.gz usr/share/man/man1/travine-package-app.1.gz
  usr/bin/travine usr/share/man/man1/travine.1.gz usr/share/travine/templates/plain/app.json
  usr/share/travine/templates/ts/vite.config.ts usr/share/travine/harness/run.mjs)
install_deb "$work/deb-root" "$deb"
install_rpm "$work/rpm-root" "$rpm"
for root in deb-root rpm-root; do
  for f in "${installed[@]}"; do
    expect "$root: installs $f" "$([ -e "$work/$root/$f" ] && echo yes || echo no)" "yes"
  done
  # From the root, through the bin/ link: the bundle is found beside the
  # real binary, the demo's version is the release's.
  got="$(printf '%s\n' '{"id":1,"plugin":"App","method":"getInfo"}' |
    as_user "$work/$root/usr/bin/hybrid-app" --headless | grep '^{"id":1' || true)"
  expect "$root: the installed binary answers headless" "$got" \
    "{\"id\":1,\"page\":0,\"resolve\":{\"name\":\"Travine Demo\",\"id\":\"com.travine.demo\",\"build\":\"42\",\"version\":\"$version\"}}"
done
# The installed travine finds its templates and the page API from its own place.
user_dir "$work/made"
as_user "$work/deb-root/usr/bin/travine" new "$work/made/app" --template ts >/dev/null 2>&1 || true
expect "the installed travine makes an app" \
  "$([ -f "$work/made/app/app.json" ] && [ -f "$work/made/app/travine-api/travine.d.mts" ] && echo yes || echo no)" "yes"
expect "the container is the demo's own" "$([ -d "$XDG_DATA_HOME/com.travine.demo/Container" ] && echo yes || echo no)" "yes"

# Each command has a manual page, and hybrid-app's names every flag it takes.
for cmd in "$work/deb-root"/usr/bin/*; do
  expect "a manual page for $(basename "$cmd")" \
    "$([ -f "$work/deb-root/usr/share/man/man1/$(basename "$cmd").1.gz" ] && echo yes || echo no)" "yes"
done
page="$(zcat "$work/deb-root/usr/share/man/man1/hybrid-app.1.gz")"
for flag in $("$work/deb-root/usr/bin/hybrid-app" --help | grep -o -- '--[a-z0-9-]*' | sort -u); do
  expect "the manual page names $flag" "$(grep -c -F -- "${flag//-/\\-}" <<<"$page" | sed 's/^[1-9][0-9]*$/yes/')" "yes"
done
[ $failures -eq 0 ]
