#!/usr/bin/env bash
# Runs every fuzz target (built with: cmake --preset fuzz && cmake --build --preset fuzz)
# for a while each, from its seeds in tests/fuzz/seeds/<target> and a working corpus in
# build/fuzz/corpus/<target>, and prints the executions each managed. Findings (crash-*,
# leak-*, timeout-*) are left in build/fuzz/findings/<target>. A target stops after its
# seconds or, when FUZZ_RUNS is set, after that many executions, whichever comes first.
# FUZZ_TIMEOUT (seconds, default 10) is how long one input may take before it counts as a
# hang; raise it when the machine is busy with other work.
# Usage: [FUZZ_RUNS=N] [FUZZ_TIMEOUT=S] tests/fuzz/run.sh [seconds per target, default 300] [target ...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/fuzz/bin"
seconds="${1:-300}"
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=($(cd "$root/tests/fuzz/seeds" && ls))
fi
status=0
for target in "${targets[@]}"; do
  [ -x "$bin/$target" ] || { echo "$target: not built" >&2; status=1; continue; }
  corpus="$root/build/fuzz/corpus/$target"
  findings="$root/build/fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="$root/build/fuzz/$target.log"
  set +e
  started=$SECONDS
  "$bin/$target" -max_total_time="$seconds" -runs="${FUZZ_RUNS:--1}" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "$root/tests/fuzz/seeds/$target" \
    >"$log" 2>&1
  result=$?
  set -e
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [ "$result" -eq 0 ]; then
    echo "$target: ${runs:-?} executions in $((SECONDS - started)) s, no finding"
  else
    echo "$target: FINDING after ${runs:-?} executions (see $log and $findings)"
    status=1
  fi
done
exit "$status"
