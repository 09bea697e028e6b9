#!/usr/bin/env bash
# Playing from storage: three figures from bench/storage_bench.cpp.
#   sign:      answering a playlist of 1,000 segments with presigned addresses (goal < 5 ms)
#   bytes:     bytes the web service sends per visitor who plays a 10-minute title to the end,
#              home delivery against storage delivery (goal: storage <= 1 % of home)
#   republish: a 1,000-segment title published in full, then republished unchanged, to
#              s3rver behind the signature gate of the publishing tests; the gate's log gives
#              the number of uploads of each run
# Usage: bench/storage.sh [--build DIR]. Results are printed and saved under bench/results/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build/default"
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for tool in node python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
peer_dir="$root/tests/integration/publish"
[ -d "$peer_dir/node_modules/s3rver" ] || (cd "$peer_dir" && npm ci --no-audit --no-fund >/dev/null)
cmake --build "$build" --target reelwick_storage_bench >/dev/null
bench="$build/bin/reelwick_storage_bench"

work="$(mktemp -d /tmp/reelwick-bench-storage.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

s3rver_port="$(bench_free_port)"
gate_port="$(bench_free_port)"
mkdir -p "$work/s3rver"
NODE_OPTIONS=--openssl-legacy-provider node "$peer_dir/node_modules/s3rver/bin/s3rver.js" \
  -d "$work/s3rver" -a 127.0.0.1 -p "$s3rver_port" --configure-bucket reelwick-titles \
  >"$work/s3rver.log" 2>&1 &
pids+=($!)
bench_wait_port "$s3rver_port"
KEY=S3RVER SECRET=S3RVER LOG="$work/gate.log" \
  node "$peer_dir/sigv4-gate.mjs" "$gate_port" "$s3rver_port" >"$work/gate.out" 2>&1 &
pids+=($!)
bench_wait_port "$gate_port"

mkdir -p "$here/results"
out="$here/results/storage-$(date +%Y%m%d-%H%M%S).txt"
{
  "$bench" sign
  "$bench" bytes 2>/dev/null | grep -v '^\['
  : >"$work/gate.log"
  "$bench" republish "127.0.0.1:$gate_port" | while IFS= read -r line; do
    echo "$line (uploads: $(grep -c '^PUT ' "$work/gate.log"))"
    : >"$work/gate.log"
  done
} | tee "$out"
echo "saved: $out"
