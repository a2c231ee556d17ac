#!/usr/bin/env bash
# Prints the newest clang++ on PATH whose major version is at least 19 (the
# first whose C++23 mode takes libstdc++'s std::expected); fails when none is.
set -uo pipefail
best="" bestVersion=0
for cxx in clang++ $(compgen -c clang++- 2>/dev/null | sort -u); do
  command -v "$cxx" >/dev/null || continue
  major=$("$cxx" -dumpversion 2>/dev/null | cut -d. -f1)
  [[ "$major" =~ ^[0-9]+$ ]] || continue
  [ "$major" -ge 19 ] && [ "$major" -gt "$bestVersion" ] || continue
  # Its libFuzzer runtime must be there too.
  echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    "$cxx" -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null || continue
  best=$cxx bestVersion=$major
done
[ -n "$best" ] || { echo "no clang++ 19 or newer on PATH (scripts/deps.sh --fuzz installs one)" >&2; exit 1; }
echo "$best"
