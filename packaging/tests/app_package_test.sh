#!/usr/bin/env bash
# One app's Debian package: made from a small page folder outside the tree,
# unpacked with the runtime into a temporary root, started under Xvfb; the
# page reports what "getInfo" answers.
#   app_package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
source "$(dirname "$0")/expect.sh"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"

mkdir -p "$work/hello/web"
cat >"$work/hello/web/index.html" <<'HTML'
<!doctype html><meta charset="utf-8"><title>Hello</title>
<script type="module">
const { Plugins, Host } = window.Travine;
const info = await Plugins.App.getInfo();
const file = await Plugins.Filesystem.writeFile({ path: 'mark.txt', directory: 'DOCUMENTS', data: 'x', encoding: 'utf8' });
await Host.log('getInfo: ' + JSON.stringify(info));
await Host.log('file: ' + file.uri);
await Host.request('tourDone', { ok: true });
</script>
HTML
cat >"$work/hello/icon.svg" <<'SVG'
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><circle cx="8" cy="8" r="7" fill="#3a7"/></svg>
SVG
cat >"$work/hello/app.json" <<'JSON'
{ "name": "Hello Test", "id": "org.example.HelloTest", "version": "2.3.4", "build": "7",
  "icon": "icon.svg", "pages": "web", "summary": "A test app" }
JSON

"$build/bin/travine-package-app" --out "$work/out" "$work/hello/app.json" >"$work/package.log"
deb="$work/out/org.example.hellotest_2.3.4_all.deb"
expect "the package is made" "$(cat "$work/package.log")" "$deb"
expect "it needs the runtime" "$(dpkg-deb -f "$deb" Depends)" "travine (>= $(grep -o '"[0-9.]*"' "$build/generated/travine_version.h" | tr -d '"'))"

# The runtime as its package installs it, then the app's package beside it.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr --component runtime >/dev/null
dpkg-deb -x "$deb" "$work/root"
entry="$work/root/usr/share/applications/org.example.HelloTest.desktop"
expect "the desktop entry validates" "$(desktop-file-validate "$entry" 2>&1 && echo valid)" "valid"
expect "Exec names the launcher" "$(grep '^Exec=' "$entry")" "Exec=hellotest"
expect "the icon is in the hicolor theme" \
  "$([ -f "$work/root/usr/share/icons/hicolor/scalable/apps/org.example.HelloTest.svg" ] && echo yes || echo no)" "yes"

status=0
timeout 120 xvfb-run -a -s "-screen 0 1600x1440x24" "$work/root/usr/bin/hellotest" >"$work/stdout" 2>"$work/stderr" || status=$?
expect "the app runs and ends with status 0" "$status" "0"
expect "getInfo answers the app's own values" "$(grep '^getInfo: ' "$work/stdout" || true)" \
  'getInfo: {"name":"Hello Test","id":"org.example.HelloTest","build":"7","version":"2.3.4"}'
expect "its container is its own" "$(grep -c "^file: file://$XDG_DATA_HOME/org.example.HelloTest/Container/" "$work/stdout" || true)" "1"
if [ $failures -ne 0 ]; then echo "--- stdout"; cat "$work/stdout"; echo "--- stderr"; cat "$work/stderr"; fi
[ $failures -eq 0 ]
