# Sourced by the package tests: a scratch folder removed at exit, and
# expect NAME GOT WANTED, which prints ok or the difference and counts
# failures (the test ends with [ $failures -eq 0 ]).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
expect() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; failures=$((failures + 1)); fi
}
