#!/usr/bin/env bash
# One app's packages, .deb and .rpm, made from a small app folder outside the
# tree: checked with lintian, desktop-file-validate, appstreamcli and rpm,
# installed with the runtime's packages into scratch roots, and started
# there under Xvfb as an unprivileged user with a link and with a file; the
# page reports what it was opened with. The packager's refusals (no
# maintainer, icon too small) and its icon scaling are checked too.
#   app_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
source "$(dirname "$0")/expect.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
user_dir "$HOME"
user_dir "$XDG_DATA_HOME"
package_app="$build/bin/travine-package-app"
unset DEBFULLNAME DEBEMAIL

mkdir -p "$work/hello/web"
cat >"$work/hello/web/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>Hello</title>
<script type="module">
const { Plugins, Host } = window.Travine;
const info = await Plugins.App.getInfo();
const file = await Plugins.Filesystem.writeFile({ path: 'mark.txt', directory: 'DOCUMENTS', data: 'x', encoding: 'utf8' });
await Host.log('getInfo: ' + JSON.stringify(info));
await Host.log('file: ' + file.uri);
const launch = await Plugins.App.getLaunchUrl();
await Host.log('launch: ' + (launch ? launch.url : 'none'));
// Stays open for the test to look at the window.
if (launch && launch.url === 'hello://stay') { await Host.log('staying'); await new Promise(() => {}); }
if (launch) {
  const opened = await new Promise((resolve) => Plugins.App.addListener('appUrlOpen', resolve));
  await Host.log('appUrlOpen: ' + opened.url);
  if (launch.url.startsWith('file:'))
    await Host.log('text: ' + (await Plugins.Filesystem.readFile({ path: launch.url, encoding: 'utf8' })).data);
}
await Host.request('tourDone', { ok: true });
</script>
HTML
cat >"$work/hello/icon.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="7" fill="#3a7"/></svg>
SVG
# URL types and document types as the device's Info.plist declares them;
# app.json adds a type of its own.
cat >"$work/hello/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleURLTypes</key><array><dict>
  <key>CFBundleURLName</key><string>org.example.HelloTest</string>
  <key>CFBundleURLSchemes</key><array><string>hello</string></array></dict></array>
<key>CFBundleDocumentTypes</key><array><dict>
  <key>CFBundleTypeName</key><string>Markdown</string>
  <key>LSItemContentTypes</key><array><string>net.daringfireball.markdown</string></array></dict></array>
</dict></plist>
PLIST
cat >"$work/hello/app.json" <<'JSON'
{ "name": "Hello Test", "id": "org.example.HelloTest", "version": "2.3.4", "build": "7",
  "icon": "icon.svg", "pages": "web", "summary": "Greets whoever opens it",
  "description": "Hello Test greets whoever opens it, with the name it is given in a hello: link or the text of a Markdown or plain text file.\n\nIt keeps a mark in its own documents folder.",
  "maintainer": "Ada Lovelace <ada@example.org>", "licence": "MIT", "homepage": "https://example.org/hello",
  "fileTypes": ["text/plain"], "categories": ["Utility"], "contentRating": {"social-info": "mild"} }
JSON
printf 'MIT License\n\nCopyright (c) 2027 Ada Lovelace\n\nPermission is hereby granted, free of charge, to any person.\n' \
  >"$work/hello/LICENSE"
cat >"$work/hello/CHANGELOG.md" <<'MD'
# Changes

## 2.3.4 - 2027-01-03

- Opens hello: links and Markdown files.
- Greets by name.

## 2.3.0 - 2026-12-01

- First release.
MD

start=$(date +%s%N)
"$package_app" --out "$work/out" "$work/hello/app.json" >"$work/package.log"
echo "packaged in $(( ($(date +%s%N) - start) / 1000000 )) ms"
deb="$work/out/org.example.hellotest_2.3.4_all.deb"
rpm="$work/out/org.example.hellotest-2.3.4-1.noarch.rpm"
expect "both packages are made" "$(cat "$work/package.log")" "$deb
$rpm"
ls -l "$deb" "$rpm" | awk '{print "size: " $5 " " $NF}'
expect "it needs the runtime" "$(dpkg-deb -f "$deb" Depends)" "travine (>= $version)"
expect "the maintainer is the app's" "$(dpkg-deb -f "$deb" Maintainer)" "Ada Lovelace <ada@example.org>"
expect "the homepage is the app's" "$(dpkg-deb -f "$deb" Homepage)" "https://example.org/hello"
expect "lintian finds nothing" "$(lint "$deb")" ""

mkdir -p "$work/x"
dpkg-deb -x "$deb" "$work/x"
entry="$work/x/usr/share/applications/org.example.HelloTest.desktop"
metainfo="$work/x/usr/share/metainfo/org.example.HelloTest.metainfo.xml"
expect "the desktop entry validates" "$(desktop-file-validate "$entry" 2>&1 && echo valid)" "valid"
expect "Exec takes URLs" "$(grep '^Exec=' "$entry")" "Exec=hellotest %U"
expect "the entry opens the scheme and each type" "$(grep '^MimeType=' "$entry")" \
  "MimeType=x-scheme-handler/hello;text/markdown;text/plain;"
expect "the window class is the app id" "$(grep '^StartupWMClass=' "$entry")" "StartupWMClass=org.example.HelloTest"
appstream="$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)" && appstream_status=0 || appstream_status=$?
echo "appstreamcli: $appstream"
expect "the metainfo validates" "$appstream_status" "0"
expect "appstreamcli finds nothing" "$(grep -E '^[IWE]: ' <<<"$appstream" || true)" ""
expect "the metainfo lists both releases" "$(grep -o '<release version="[^"]*" date="[^"]*"' "$metainfo" | tr '\n' ' ')" \
  '<release version="2.3.4" date="2027-01-03" <release version="2.3.0" date="2026-12-01" '
expect "the metainfo names the licence" "$(grep -o '<project_license>.*</project_license>' "$metainfo")" \
  "<project_license>MIT</project_license>"
expect "the changelog's newest entry is this version" "$(zcat "$work/x/usr/share/doc/org.example.hellotest/changelog.gz" | head -1)" \
  "org.example.hellotest (2.3.4) unstable; urgency=medium"
expect "a manual page for the command" "$(zcat "$work/x/usr/share/man/man1/hellotest.1.gz" | grep -c '^\.SH NAME')" "1"
expect "the bundle declares the scheme" "$(grep -c '<string>hello</string>' "$work/x/usr/share/org.example.HelloTest/Info.plist")" "1"

# Icons: every hicolor size 16..512 at its own size, and the SVG as scalable.
sizes="16 22 24 32 36 48 64 72 96 128 192 256 512"
icon_sizes() {  # ROOT: "DIR=WxH" for each installed icon
  (cd "$1/usr/share/icons/hicolor" && for f in */apps/*.png; do
    printf '%s=%s ' "${f%%/*}" "$(/usr/bin/python3 -c 'import sys; from PIL import Image; print("%dx%d" % Image.open(sys.argv[1]).size)' "$f")"
  done)
}
want=""; for s in $sizes; do want+="${s}x${s}=${s}x${s} "; done
want_sorted="$(tr ' ' '\n' <<<"$want" | grep . | sort | tr '\n' ' ')"
expect "SVG: each size where the theme looks for it" "$(icon_sizes "$work/x" | tr ' ' '\n' | grep . | sort | tr '\n' ' ')" "$want_sorted"
expect "SVG: the scalable icon" "$(ls "$work/x/usr/share/icons/hicolor/scalable/apps")" "org.example.HelloTest.svg"

# A PNG of another size is scaled down, never installed under its own
# size; one smaller than 512 is refused, as is an app without a maintainer.
mk_png() { /usr/bin/python3 -c 'import sys; from PIL import Image; Image.new("RGBA", (int(sys.argv[2]),) * 2, (40, 160, 90, 255)).save(sys.argv[1])' "$1" "$2"; }
cp -r "$work/hello" "$work/png"
mk_png "$work/png/icon.png" 1000
sed -i 's/"icon.svg"/"icon.png"/' "$work/png/app.json"
"$package_app" --format deb --out "$work/png-out" "$work/png/app.json" >/dev/null
mkdir -p "$work/png-x"
dpkg-deb -x "$work/png-out/org.example.hellotest_2.3.4_all.deb" "$work/png-x"
expect "PNG 1000: scaled to each size" "$(icon_sizes "$work/png-x" | tr ' ' '\n' | grep . | sort | tr '\n' ' ')" "$want_sorted"
expect "PNG 1000: no other folder" "$(ls "$work/png-x/usr/share/icons/hicolor" | grep -c -v -x -E "$(sed 's/\([0-9]*\)/\1x\1/g; s/ /|/g' <<<"$sizes")" || true)" "0"
refused() {  # DIR: the packager's status and message
  local status=0
  "$package_app" --format deb --out "$work/refused" "$1/app.json" >/dev/null 2>"$work/refused.err" || status=$?
  echo "$status $(cat "$work/refused.err")"
}
for small in 17 8; do
  mk_png "$work/png/icon.png" "$small"
  expect "PNG $small: refused" "$(refused "$work/png")" \
    "1 travine-package-app: the PNG icon is ${small}x${small}; it must be at least 512x512 (or an SVG)"
done
mk_png "$work/png/icon.png" 512
/usr/bin/python3 -c 'import json,sys; p=sys.argv[1]; a=json.load(open(p)); a.pop("maintainer", None); json.dump(a, open(p, "w"))' "$work/png/app.json"
expect "no maintainer: refused" "$(refused "$work/png")" \
  '1 travine-package-app: the package needs a maintainer: add "maintainer": "Name <mail>" to the app file, or set DEBFULLNAME and DEBEMAIL'
DEBFULLNAME="Grace Hopper" DEBEMAIL="grace@example.org" "$package_app" --format deb --out "$work/env-out" "$work/png/app.json" >/dev/null
expect "the maintainer from DEBFULLNAME and DEBEMAIL" \
  "$(dpkg-deb -f "$work/env-out/org.example.hellotest_2.3.4_all.deb" Maintainer)" "Grace Hopper <grace@example.org>"
expect "a mail host that is not one: refused" "$(DEBEMAIL="Nobody <nobody@invalid>" refused "$work/png")" \
  "1 travine-package-app: the maintainer must be \"Name <mail>\" with a real mail host: 'Nobody <nobody@invalid>'"

# The least an app file can say, with a licence Debian ships the text of:
# the defaults are as clean.
mkdir -p "$work/least/web"
cp "$work/hello/web/index.html" "$work/hello/icon.svg" "$work/least/"
mv "$work/least/index.html" "$work/least/web/"
echo '{ "name": "Least", "id": "org.example.Least", "version": "0.1", "icon": "icon.svg", "licence": "Apache-2.0" }' \
  >"$work/least/app.json"
DEBEMAIL="Grace Hopper <grace@example.org>" "$package_app" --out "$work/least-out" "$work/least/app.json" >/dev/null
expect "the least app file: lintian finds nothing" "$(lint "$work/least-out/org.example.least_0.1_all.deb")" ""
mkdir -p "$work/least-x"
dpkg-deb -x "$work/least-out/org.example.least_0.1_all.deb" "$work/least-x"
expect "the least app file: appstreamcli finds nothing" \
  "$(appstreamcli validate --no-net --no-color "$work/least-x/usr/share/metainfo/org.example.Least.metainfo.xml" 2>&1 | grep -E '^[IWE]: ' || true)" ""

# The RPM says the same of itself and holds the same files.
for field in NAME:org.example.hellotest VERSION:2.3.4 LICENSE:MIT URL:https://example.org/hello \
             "SUMMARY:Greets whoever opens it" "PACKAGER:Ada Lovelace <ada@example.org>" ARCH:noarch; do
  expect "rpm ${field%%:*}" "$(rpm -qp --qf "%{${field%%:*}}" "$rpm")" "${field#*:}"
done
expect "rpm -qip names the package" "$(rpm -qip "$rpm" | sed -n 's/^Name *: //p')" "org.example.hellotest"
expect "the rpm needs the runtime" "$(rpm -qpR "$rpm" | grep -v '^rpmlib(')" "travine >= $version"
mkdir -p "$work/rpm-x"
(cd "$work/rpm-x" && rpm2cpio "$rpm" | cpio -idm --quiet)
expect "the .rpm holds the same files as the .deb" "$(diff -r "$work/x" "$work/rpm-x" && echo same)" "same"

# The runtime and the app from each format, in scratch roots of their own.
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" -G "DEB;RPM" -D CPACK_COMPONENTS_ALL=runtime \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
install_deb "$work/deb-root" "$work/packages/travine_${version}_$(dpkg --print-architecture).deb" "$deb"
install_rpm "$work/rpm-root" "$work/packages/travine-${version}-1.$(uname -m).rpm" "$rpm"

note="$work/notes dir/todays note.md"
mkdir -p "$(dirname "$note")"
printf '# hello from a file' >"$note"
chmod -R a+rX "$work/notes dir"
note_url="file://$work/notes%20dir/todays%20note.md"
run_app() {  # ROOT ARG: runs the app as an unprivileged user; its output in $work/stdout
  status=0
  as_user timeout 120 xvfb-run -a -s "-screen 0 1600x1440x24" "$work/$1/usr/bin/hellotest" "$2" \
    >"$work/stdout" 2>"$work/stderr" || status=$?
}
# A link from the .deb root, a file (as a path) from the .rpm one.
for root in deb-root rpm-root; do
  if [ "$root" = deb-root ]; then arg="hello://greet/Ada" url="hello://greet/Ada"; else arg="$note" url="$note_url"; fi
  run_app "$root" "$arg"
  expect "$root: the app runs and ends with status 0" "$status" "0"
  expect "$root: getInfo answers the app's own values" "$(grep '^getInfo: ' "$work/stdout" || true)" \
    'getInfo: {"name":"Hello Test","id":"org.example.HelloTest","build":"7","version":"2.3.4"}'
  expect "$root: the page has its launch URL" "$(grep '^launch: ' "$work/stdout" || true)" "launch: $url"
  expect "$root: and hears it as appUrlOpen" "$(grep '^appUrlOpen: ' "$work/stdout" || true)" "appUrlOpen: $url"
  expect "$root: its container is its own" \
    "$(grep -c "^file: file://$XDG_DATA_HOME/org.example.HelloTest/Container/" "$work/stdout" || true)" "1"
  if [ $failures -ne 0 ]; then echo "--- stdout"; cat "$work/stdout"; echo "--- stderr"; cat "$work/stderr"; fi
done
expect "a file reaches the page readable" "$(grep '^text: ' "$work/stdout" || true)" "text: # hello from a file"
# The desktop finds the window by its class, the entry's StartupWMClass.
cat >"$work/wm_class.sh" <<'SH'
app="$1" out="$2"
"$app" hello://stay >"$out" 2>/dev/null &
pid=$!
timeout 60 tail -n +1 -f "$out" | grep -q -m1 '^staying' || true
for w in $(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*'); do xprop -id "$w" WM_CLASS 2>/dev/null; done
kill "$pid"
SH
class="$(as_user timeout 120 xvfb-run -a -s "-screen 0 1600x1440x24" bash "$work/wm_class.sh" "$work/deb-root/usr/bin/hellotest" "$HOME/stay.out" || true)"
expect "the window's class is the app id" "$(grep -c 'WM_CLASS(STRING) = "org.example.HelloTest", "org.example.HelloTest"' <<<"$class")" "1"

run_app deb-root "other://x"
expect "a scheme the app does not declare is refused" "$status $(grep -c 'the app does not open other: URLs' "$work/stderr")" "2 1"
[ $failures -eq 0 ]
