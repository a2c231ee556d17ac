#!/usr/bin/env bash
# From `travine new` to `travine test` to `travine package` with one template,
# on this build, with no edit in between; then the package holds the app's
# capabilities, and a failing page test fails the run.
#   new_test_package_test.sh BUILD_DIR plain|ts
set -uo pipefail
build="$1" template="$2"
travine="$build/bin/travine"
source "$(dirname "$0")/common.sh"
[ "$template" = ts ] && need_registry "$build"
export HOME="$work/home" XDG_DATA_HOME="$work/data"
mkdir -p "$HOME"
cd "$work"

"$travine" new my-notes --template "$template" >"$work/new.log" 2>&1; status=$?
expect "new succeeds" "$status" "0"
expect_in "new names the next steps" "$(cat "$work/new.log")" "travine dev my-notes"
for file in app.json config.json Info.plist icon.svg tests/app.test.mjs; do
  expect "new writes $file" "$([ -f "my-notes/$file" ] && echo yes)" "yes"
done

"$travine" test my-notes >"$work/test.log" 2>&1; status=$?
expect "test succeeds" "$status" "0"
expect_in "every page test passed" "$(cat "$work/test.log")" " passed, 0 failed"
expect_in "the refused call was tested" "$(cat "$work/test.log")" "ok - app.test.mjs: calls outside the capabilities are refused"

"$travine" package my-notes --out "$work/out" >"$work/package.log" 2>&1; status=$?
expect "package succeeds" "$status" "0"
deb="$work/out/org.example.mynotes_0.1.0_all.deb"
expect "the package is made" "$([ -f "$deb" ] && echo yes)" "yes"
mkdir -p "$work/unpacked" && dpkg-deb -x "$deb" "$work/unpacked" 2>/dev/null
packaged="$work/unpacked/usr/share/org.example.mynotes/config.json"
expect "the package keeps the capabilities" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("capabilities"))' "$packaged" 2>&1)" \
  "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("capabilities"))' my-notes/config.json)"
expect "the package has the pages" "$([ -f "$work/unpacked/usr/share/org.example.mynotes/web/index.html" ] && echo yes)" "yes"

if [ $failures -ne 0 ]; then for log in new test package; do echo "--- $log"; cat "$work/$log.log"; done; fi

# A test that fails makes the run fail.
cat >>my-notes/tests/app.test.mjs <<'JS'
test('a test that fails', () => assertEqual(1, 2));
JS
"$travine" test my-notes >"$work/fail.log" 2>&1; status=$?
expect "a failing page test fails the run" "$([ "$status" -ne 0 ] && echo failed)" "failed"
expect_in "and names the test" "$(cat "$work/fail.log")" "not ok - app.test.mjs: a test that fails: expected 2, got 1"
[ $failures -eq 0 ]
