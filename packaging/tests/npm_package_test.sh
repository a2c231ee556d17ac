#!/usr/bin/env bash
# The page API as npm gives it: `npm pack` of web/, installed into a fresh
# project outside the tree, type-checked with a usage file that compiles and
# one whose wrong calls must each be errors, under both module resolutions;
# then imported by node outside the app.
#   npm_package_test.sh VERSION
set -euo pipefail
version="$1"
here="$(cd "$(dirname "$0")" && pwd)"
web="$(cd "$here/../../web" && pwd)"
tsc="$web/node_modules/.bin/tsc"
if [ ! -x "$tsc" ] || ! command -v npm >/dev/null; then
  echo "npm or the pinned typescript is missing; run scripts/deps.sh --desktop" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi
source "$(dirname "$0")/expect.sh"
export npm_config_cache="$work/npm-cache"

(cd "$web" && npm pack --silent --pack-destination "$work") >"$work/pack.log"
tarball="$work/travine-$version.tgz"
expect "the tarball carries the release version" "$([ -f "$tarball" ] && echo yes || echo no)" "yes"
expect "it holds the module, its declarations, its README and LICENSE and nothing else" \
  "$(tar -tzf "$tarball" | sort | tr '\n' ' ')" \
  "package/LICENSE package/README.md package/headless.d.mts package/headless.mjs package/package.json package/travine.d.mts package/travine.mjs package/types/app.d.ts package/types/browser.d.ts package/types/core.d.ts package/types/filesystem.d.ts package/types/global.d.ts package/types/haptics.d.ts package/types/index.d.ts package/types/keyboard.d.ts package/types/share.d.ts package/types/status-bar.d.ts "

mkdir "$work/page"
cd "$work/page"
printf '{ "name": "my-page", "private": true, "type": "module" }\n' >package.json
npm install --offline --no-audit --no-fund --silent "$tarball"
cp "$here/npm/usage.mts" "$here/npm/headless.mts" "$here/npm/wrong.mts" "$here/npm/runtime.mjs" "$here/npm/tsconfig.json" .
cp "$here/../../examples/echo/echo.d.ts" .
if "$tsc" -p tsconfig.json >"$work/tsc.log" 2>&1; then expect "type-checks (NodeNext)" ok ok
else cat "$work/tsc.log"; expect "type-checks (NodeNext)" failed ok; fi
sed -i 's/"NodeNext"/"Bundler"/; s/"module": "Bundler"/"module": "ESNext"/' tsconfig.json
if "$tsc" -p tsconfig.json >"$work/tsc.log" 2>&1; then expect "type-checks (Bundler)" ok ok
else cat "$work/tsc.log"; expect "type-checks (Bundler)" failed ok; fi
# Each expectation counts: one right call among the wrong ones must fail.
sed -i "s/directory: 'DOCUMENT' }/directory: 'DOCUMENTS' }/" wrong.mts
expect "a right call under @ts-expect-error is reported" "$("$tsc" -p tsconfig.json 2>&1 | grep -c "TS2578")" "1"
# A page without imports names the global types alone; every module
# resolution TypeScript offers finds them, node10 (which reads no "exports") too.
printf '/// <reference types="travine/global" />\nexport const id: Promise<string> = window.Travine.Plugins.App.getInfo().then((i) => i.id);\n' >global-only.ts
for resolution in node10 node16 nodenext bundler classic; do
  case $resolution in node16|nodenext) module=$resolution ;; *) module=esnext ;; esac
  if "$tsc" --noEmit --strict --target ES2022 --lib ES2022,DOM --module "$module" --moduleResolution "$resolution" \
    global-only.ts >"$work/tsc.log" 2>&1; then expect "travine/global resolves ($resolution)" ok ok
  else cat "$work/tsc.log"; expect "travine/global resolves ($resolution)" failed ok; fi
done
expect "the package's LICENSE is the project's" "$(cmp -s "$web/LICENSE" "$here/../../LICENSE" && echo same || echo differs)" "same"
node runtime.mjs || failures=$((failures + 1))
[ $failures -eq 0 ]
