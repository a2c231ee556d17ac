#!/usr/bin/env bash
# travine's help and usage follow the usual conventions: --help and
# `help COMMAND` on stdout with status 0, a usage error on stderr with 2.
#   help_test.sh BUILD_DIR
set -uo pipefail
travine="$1/bin/travine"
source "$(dirname "$0")/common.sh"

out="$("$travine" --help)"; status=$?
expect "--help succeeds" "$status" "0"
for command in new dev run test package doctor; do expect_in "--help lists $command" "$out" "  $command "; done
expect_in "-h is --help" "$("$travine" -h)" "usage: travine"
expect "--version" "$("$travine" --version)" "travine $(grep -o '"[0-9.]*"' "$1/generated/travine_version.h" | tr -d '"')"
expect_in "help new" "$("$travine" help new)" "--template {plain,ts}"
expect_in "new --help" "$("$travine" new --help)" "usage: travine new"
expect_in "test --help" "$("$travine" test --help)" "--timeout SECONDS"
"$travine" >/dev/null 2>"$work/err"; status=$?
expect "no command is a usage error" "$status" "2"
expect_in "and prints the usage on stderr" "$(cat "$work/err")" "usage: travine"
"$travine" bogus >/dev/null 2>"$work/err"; status=$?
expect "an unknown command is a usage error" "$status" "2"
expect_in "named on stderr" "$(cat "$work/err")" "invalid choice: 'bogus'"
"$travine" new >/dev/null 2>"$work/err"; status=$?
expect "a missing argument is a usage error" "$status" "2"
"$travine" run "$work/nothing" >/dev/null 2>"$work/err"; status=$?
expect "a folder that is no app fails" "$status" "1"
expect_in "and says why" "$(cat "$work/err")" "has no app.json"
mkdir -p "$work/taken" && touch "$work/taken/file"
"$travine" new "$work/taken" >/dev/null 2>"$work/err"; status=$?
expect "new refuses a folder that is not empty" "$status" "1"
for name in 'A "quoted" name' 'back\slash' '<b>'; do
  "$travine" new "$work/named" --name "$name" >/dev/null 2>&1; status=$?
  expect "new refuses the name $name" "$status/$([ -e "$work/named" ] && echo made || echo none)" "1/none"
done
"$travine" new "$work/named" --maintainer 'Ada "x" <ada@example.org>' >/dev/null 2>&1; status=$?
expect "new refuses a maintainer that is not Name <mail>" "$status" "1"
out="$("$travine" doctor)"; status=$?
expect_in "doctor checks the web engine" "$out" "web engine: WebKitGTK"
expect_in "doctor checks the display" "$out" "display:"
expect_in "doctor checks the packages" "$out" "packages: dpkg-deb"
[ $failures -eq 0 ]
