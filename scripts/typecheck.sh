#!/usr/bin/env bash
# Type-checks web/types against web/typecheck with the TypeScript pinned in
# web/package-lock.json. Exit 77 (skipped) when it is not installed.
set -euo pipefail
web="$(cd "$(dirname "$0")/../web" && pwd)"
tsc="$web/node_modules/.bin/tsc"
if [ ! -x "$tsc" ]; then
  echo "typescript is not installed; run: (cd web && npm ci)" >&2
  # CI installs it (scripts/deps.sh): a missing compiler there is a failure.
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
fi
exec "$tsc" --noEmit -p "$web/tsconfig.json"
