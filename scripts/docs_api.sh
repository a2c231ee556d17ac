#!/usr/bin/env bash
# docs/api/ is generated from the page API's declarations by the TypeDoc
# pinned in web/package-lock.json.
#   docs_api.sh --write   regenerate docs/api/
#   docs_api.sh           check that docs/api/ is current (exit 77 when
#                         TypeDoc is not installed, except under CI)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
typedoc="$root/web/node_modules/.bin/typedoc"
if [ ! -x "$typedoc" ]; then
  echo "typedoc is not installed; run: (cd web && npm ci)" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi
if [ "${1:-}" = "--write" ]; then
  rm -rf "$root/docs/api"
  (cd "$root/web" && "$typedoc" --logLevel Warn)
  exit 0
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$root/web" && "$typedoc" --logLevel Warn --out "$work/api")
if ! diff -r "$work/api" "$root/docs/api" >"$work/diff"; then
  head -40 "$work/diff"
  echo "docs/api/ is out of date: run make docs-api" >&2
  exit 1
fi
echo "docs/api/ is current"
