#!/usr/bin/env bash
# `travine dev` against a real Vite dev server from the npm registry: it
# starts the server, the app's view shows its page with the page API, an
# edited module is swapped in by hot module reload without a reload of the
# page, and a plugin call still answers afterwards. Then: the same config
# without --dev shows the app's own pages, and a packaged app (--bundle)
# refuses a dev run.
#   dev_server_test.sh BUILD_DIR
set -uo pipefail
build="$1"
travine="$build/bin/travine"
source "$(dirname "$0")/common.sh"
need_registry "$build"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
cd "$work"

"$travine" new hot --template ts >/dev/null 2>&1 || { echo "FAIL: travine new"; exit 1; }
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
url="http://127.0.0.1:$port/"
# A probe in the page: each time the greeting changes it reports the
# greeting, the page's load id (a reload makes a new one) and what a plugin
# call answers now; after the edited greeting it ends the run.
cat >>hot/src/main.ts <<'TS'
import { Host } from 'travine';
const loadId = Math.random().toString(36).slice(2);
await Host.delayReady();
const probe = async () => {
  const text = document.getElementById('greeting')!.textContent ?? '';
  const answered = (await App.getInfo()).name;
  await Host.log('probe ' + JSON.stringify({ loadId, text, answered }));
  if (text.startsWith('Goodbye')) await Host.exit(0);
};
new MutationObserver(() => void probe()).observe(document.getElementById('greeting')!, { childList: true, subtree: true, characterData: true });
await probe();
TS

setsid "$travine" dev hot --url "$url" -- --timeout 120 >"$work/dev.out" 2>"$work/dev.err" &
started+=($!)
dev=$!
for _ in $(seq 1 600); do grep -q '^probe ' "$work/dev.out" 2>/dev/null && break; kill -0 $dev 2>/dev/null || break; sleep 0.2; done
expect "the page came up from the dev server" "$(grep -c '^probe ' "$work/dev.out")" "1"
sed -i 's/Hello from/Goodbye from/' hot/src/greeting.ts
status=0
wait $dev || status=$?
started=()
expect "the dev run ends with the page's status" "$status" "0"
expect_in "travine dev started the dev server" "$(cat "$work/dev.err")" "starting the dev server"
first="$(grep '^probe ' "$work/dev.out" | sed -n 1p | cut -c7-)"
last="$(grep '^probe ' "$work/dev.out" | tail -1 | cut -c7-)"
field() { python3 -c 'import json,sys; print(json.loads(sys.argv[1]).get(sys.argv[2]))' "$1" "$2" 2>/dev/null; }
expect "the first greeting" "$(field "$first" text)" "Hello from Hot"
expect "the edited greeting arrived" "$(field "$last" text)" "Goodbye from Hot"
expect "without a reload of the page" "$(field "$last" loadId)" "$(field "$first" loadId)"
expect "a plugin call answers after the update" "$(field "$last" answered)" "Hot"
expect "the dev server is stopped with the run" \
  "$(python3 -c 'import sys, urllib.request
try: urllib.request.urlopen(sys.argv[1], timeout=5); print("answers")
except OSError: print("gone")' "$url")" "gone"

# A dev server that is already running is used as it is, and left running.
TRAVINE_DEV_PORT="$port" setsid bash -c 'cd hot && exec npm run dev --silent' \
  >"$work/vite.out" 2>&1 &
started+=($!)
own=$!
answers() { python3 -c 'import sys, urllib.request
try: urllib.request.urlopen(sys.argv[1], timeout=5); print("answers")
except OSError: print("gone")' "$url"; }
for _ in $(seq 1 300); do [ "$(answers)" = answers ] && break; sleep 0.2; done
status=0
"$travine" dev hot --url "$url" --no-start -- --timeout 120 >"$work/again.out" 2>"$work/again.err" || status=$?
expect "a running dev server serves the dev run" "$status" "0"
expect_in "its page answered" "$(cat "$work/again.out")" '"text":"Goodbye from Hot"'
expect "travine started no server of its own" "$(grep -c 'starting the dev server' "$work/again.err")" "0"
expect "and left the running one running" "$(answers)" "answers"
kill -- "-$own" 2>/dev/null || true

# The devUrl of the config is only for dev runs: a plain run shows the app's
# built pages from app://localhost/.
cat >"$work/probe.mjs" <<'JS'
import { Host } from '/_travine/travine.mjs';
await Host.log('origin ' + location.origin);
await Host.exit(0);
JS
mkdir -p "$work/own" && cp "$work/probe.mjs" "$work/own/probe.mjs"
echo '<!doctype html><script type="module" src="probe.mjs"></script>' >"$work/own/index.html"
"$build/bin/hybrid-app" --page "$work/own" --config hot/config.json --timeout 60 >"$work/plain.out" 2>&1
expect_in "without --dev the view shows the app's own origin" "$(cat "$work/plain.out")" "origin app://localhost"

# A packaged app's launcher passes --bundle: no dev run there.
mkdir -p "$work/bundle/web" && cp "$work/own/index.html" "$work/own/probe.mjs" "$work/bundle/web/"
cp hot/Info.plist hot/config.json "$work/bundle/"
"$build/bin/hybrid-app" --bundle "$work/bundle" --dev >/dev/null 2>"$work/bundle.err"; status=$?
expect "a packaged app refuses --dev" "$status" "2"
"$build/bin/hybrid-app" --page "$work/own" --dev-url "http://192.168.0.1:$port/" >/dev/null 2>"$work/far.err"; status=$?
expect "a dev server off loopback is refused" "$status" "2"
if [ $failures -ne 0 ]; then echo "--- dev stdout"; cat "$work/dev.out"; echo "--- dev stderr"; cat "$work/dev.err"; fi
[ $failures -eq 0 ]
