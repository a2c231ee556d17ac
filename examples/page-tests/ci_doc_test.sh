#!/usr/bin/env bash
# The workflow step of docs/ci.md, run as it is written there, with the
# runtime on PATH, no display and CI set: the example's tests pass with
# status 0; with a test that fails on purpose the step fails with status 1.
#   ci_doc_test.sh HYBRID_APP SOURCE_DIR
set -euo pipefail
app="$1" source="$2"
work="$(mktemp -d)"
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/data" RUNNER_TEMP="$work/runner" CI=true PATH="$(dirname "$app"):$PATH"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME" "$RUNNER_TEMP"
failures=0
expect() {  # expect NAME ACTUAL EXPECTED
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; failures=$((failures + 1)); fi
}
# The "run:" line of the step that runs the page's tests.
step="$(sed -n "/- name: Run the page's own tests/{n;s/^ *run: //p}" "$source/docs/ci.md")"
expect "docs/ci.md has the step" "$([ -n "$step" ] && echo yes || echo no)" "yes"

mkdir -p "$work/repo/examples"
cp -r "$source/examples/page-tests" "$work/repo/examples/"
status=0
(cd "$work/repo" && timeout 150 bash -c "$step") >"$work/out" 2>"$work/err" || status=$?
expect "the step passes" "$status" "0"
expect "and prints each test" "$(grep -c '^ok - ' "$work/out")" "3"
expect "and the summary" "$(tail -n 1 "$work/out")" "3 passed, 0 failed"
[ "$status" = 0 ] || cat "$work/err"

printf "tests['fails on purpose'] = () => { throw new Error('on purpose'); };\n" >>"$work/repo/examples/page-tests/tests.mjs"
status=0
(cd "$work/repo" && timeout 150 bash -c "$step") >"$work/out" 2>"$work/err" || status=$?
expect "a failing test fails the step" "$status" "1"
expect "and says which" "$(grep '^not ok' "$work/out")" "not ok - fails on purpose: on purpose"
[ $failures -eq 0 ]
