#!/usr/bin/env bash
# Runs every fuzz target of a built fuzz tree side by side for SECONDS each,
# from its seeds in fuzz/corpus/<name>/ with fuzz/<name>.dict; new inputs
# go to BUILD/corpus/<name>/ and findings to BUILD/findings/. Fails when a
# target finds anything. Usage: scripts/fuzz.sh BUILD SECONDS
set -uo pipefail
build=${1:?build folder}
seconds=${2:?seconds}
root="$(cd "$(dirname "$0")/.." && pwd)"
mkdir -p "$build/findings" "$build/logs"
pids=()
names=()
for exe in "$build"/bin/*_fuzzer; do
  name=$(basename "$exe" _fuzzer)
  mkdir -p "$build/corpus/$name"
  dict=()
  [ -f "$root/fuzz/$name.dict" ] && dict=(-dict="$root/fuzz/$name.dict")
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$build/findings/$name-" "$build/corpus/$name" "$root/fuzz/corpus/$name" \
    >"$build/logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
[ ${#pids[@]} -gt 0 ] || { echo "no fuzz targets in $build/bin" >&2; exit 1; }
failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$')
  cover=$(grep -o 'cov: [0-9]*' "$build/logs/$name.log" | tail -1)
  echo "fuzz $name: $status, ${runs:-?} executions in ${seconds}s, $cover"
  if [ $status = FAILED ]; then tail -40 "$build/logs/$name.log"; fi
done
exit $failed
