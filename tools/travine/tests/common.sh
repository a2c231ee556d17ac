# Sourced by the travine command's tests: a scratch folder removed at exit
# (with whatever it started), expect NAME GOT WANTED, and the npm registry
# check of the tests that install from it.
work="$(mktemp -d)"
started=()
cleanup() {
  for pid in "${started[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
expect() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; failures=$((failures + 1)); fi
}
expect_in() {
  if grep -qF -- "$3" <<<"$2"; then echo "ok: $1"; else echo "FAIL: $1"; echo "  no \"$3\" in:"; sed 's/^/    /' <<<"$2"; failures=$((failures + 1)); fi
}
# Packages come from the registry; the cache is the build tree's, so a
# second run is quick. Exits 77 (skipped) when the registry cannot be reached.
need_registry() {
  export npm_config_cache="$1/npm-cache" npm_config_update_notifier=false
  if ! command -v npm >/dev/null; then echo "npm is not installed: skipped"; exit 77; fi
  if ! timeout 60 npm view vite@7 version >/dev/null 2>&1; then
    echo "the npm registry cannot be reached: skipped"; exit 77
  fi
}
