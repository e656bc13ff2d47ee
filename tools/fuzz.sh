#!/bin/bash
# Runs the fuzz targets of a fuzz build: first every kept finding of
# fuzz/regressions/<target>/ once, then fuzzing from the committed seeds
# (fuzz/corpus/<target>/) plus what earlier runs found (<build>/corpus/<target>/).
#
# Usage: tools/fuzz.sh BUILD SECONDS JOBS together|one-by-one [TARGET...]
#   JOBS: fuzzing processes per target; "together" runs the targets at once.
# Ends with 1 when a target found something; its input is in <build>/findings/.
set -u
build=$1 seconds=$2 jobs=$3 order=$4
shift 4
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$source_dir"/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

run_target() {
  local target=$1 binary=$build/$1
  local corpus=$build/corpus/$target findings=$build/findings/$target log=$build/logs/$target.log
  mkdir -p "$corpus" "$findings" "$build/logs"
  local kept=("$source_dir"/fuzz/regressions/"$target"/*)
  if [ -e "${kept[0]}" ] && ! "$binary" "${kept[@]}" >"$log" 2>&1; then
    echo "$target: a kept finding fails again (see $log)"
    return 1
  fi
  "$binary" -fork="$jobs" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" "$corpus" "$source_dir/fuzz/corpus/$target" >"$log" 2>&1
  local status=$?
  local executions
  executions=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  if [ $status -ne 0 ] || ls "$findings" | grep -q .; then
    echo "$target: FINDING after ${executions:-0} executions: $(ls "$findings" | head -3 | tr '\n' ' ')(log $log)"
    return 1
  fi
  echo "$target: ${executions:-0} executions in ${seconds} s, no finding, corpus $(ls "$corpus" | wc -l) inputs"
}

failed=0
if [ "$order" = together ]; then
  pids=()
  for target in "${targets[@]}"; do run_target "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
else
  for target in "${targets[@]}"; do run_target "$target" || failed=1; done
fi
exit $failed
