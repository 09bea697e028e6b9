#!/usr/bin/env bash
# Publishing benchmark: a title of 40 x 1 MiB random segments and its playlist published to
# s3rver behind the signature-checking gate (the peer of the tests), by
#   ours:   the publishing job (clean-up of the empty prefix, then ten uploads at a time),
#   rclone: `rclone copy --transfers 10` of the same files (Debian's rclone),
#   sdk:    a small AWS JS SDK script (@aws-sdk/client-s3) uploading ten at a time.
# Each tool publishes under a fresh prefix, so every run uploads every file; the stored
# objects are counted and their sizes checked after each run. Rounds alternate the order of
# the tools; figures are medians of whole-command wall times (process start included).
#
# Usage:
#   bench/publish.sh [--build DIR] [--runs 5] [--segments 40] [--segment-mib 1]
# Results are printed and saved under bench/results/. The SDK is installed (npm) into
# bench/.publish-sdk/ on first use; s3rver comes from tests/integration/publish.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build/default"
runs=5
segments=40
segment_mib=1
sdk_version="3.1169.0"
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --segments) segments="$2"; shift 2 ;;
    --segment-mib) segment_mib="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

for tool in node npm rclone curl python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
gate=""
for candidate in "$root/../shared/tools/s3-sigv4-gate.js" "$root/../../shared/tools/s3-sigv4-gate.js"; do
  [ -f "$candidate" ] && gate="$candidate" && break
done
[ -n "$gate" ] || { echo "missing shared/tools/s3-sigv4-gate.js beside the repository" >&2; exit 1; }

peer_dir="$root/tests/integration/publish"
[ -d "$peer_dir/node_modules/s3rver" ] || (cd "$peer_dir" && npm ci --no-audit --no-fund >/dev/null)
sdk="$here/.publish-sdk"
if [ ! -d "$sdk/node_modules/@aws-sdk/client-s3" ]; then
  mkdir -p "$sdk"
  [ -f "$sdk/package.json" ] || echo '{"private": true}' >"$sdk/package.json"
  (cd "$sdk" && npm install --no-audit --no-fund "@aws-sdk/client-s3@$sdk_version" >/dev/null)
fi

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target reelwick_publish_bench >/dev/null
bench="$build/bin/reelwick_publish_bench"

work="$(mktemp -d /tmp/reelwick-bench-publish.XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=bench/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

bucket="bench"
export S3_ID=S3RVER S3_SECRET=S3RVER
s3rver_port="$(bench_free_port)"
mkdir -p "$work/s3rver"
NODE_OPTIONS=--openssl-legacy-provider node "$peer_dir/node_modules/s3rver/bin/s3rver.js" \
  -d "$work/s3rver" -a 127.0.0.1 -p "$s3rver_port" --configure-bucket "$bucket" >"$work/s3rver.log" 2>&1 &
pids+=($!)
bench_wait_port "$s3rver_port"
gate_port="$(bench_free_port)"
KEY=$S3_ID SECRET=$S3_SECRET node "$gate" "$gate_port" "$s3rver_port" >"$work/gate.log" 2>&1 &
pids+=($!)
bench_wait_port "$gate_port"
endpoint="127.0.0.1:$gate_port"

# The title: random segments and a playlist naming them.
month="2026-01"
library="$work/library"
title_dir="$library/$month/Bench"
mkdir -p "$title_dir"
printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n#EXT-X-PLAYLIST-TYPE:VOD\n' >"$title_dir/vidorra.m3u8"
for i in $(seq 0 $((segments - 1))); do
  name="$(printf 'vidorra_%03d.ts' "$i")"
  head -c $((segment_mib * 1048576)) /dev/urandom >"$title_dir/$name"
  printf '#EXTINF:5.000000,\n%s\n' "$name" >>"$title_dir/vidorra.m3u8"
done
printf '#EXT-X-ENDLIST\n' >>"$title_dir/vidorra.m3u8"
objects=$((segments + 1))
total_bytes="$(cat "$title_dir"/* | wc -c)"

export RCLONE_CONFIG_BENCH_TYPE=s3 RCLONE_CONFIG_BENCH_PROVIDER=Other \
  RCLONE_CONFIG_BENCH_ACCESS_KEY_ID=$S3_ID RCLONE_CONFIG_BENCH_SECRET_ACCESS_KEY=$S3_SECRET \
  RCLONE_CONFIG_BENCH_ENDPOINT="http://$endpoint" RCLONE_CONFIG_BENCH_REGION=us-east-1 \
  RCLONE_CONFIG_BENCH_FORCE_PATH_STYLE=true

now() { date +%s.%N; }
# Checks that prefix holds every object with its size, straight from s3rver.
check_stored() {
  python3 - "$s3rver_port" "$bucket" "$1" "$objects" "$total_bytes" <<'PY'
import sys, urllib.request, urllib.parse, re
port, bucket, prefix, objects, total = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
url = f"http://127.0.0.1:{port}/{bucket}?list-type=2&prefix={urllib.parse.quote(prefix + '/')}"
body = urllib.request.urlopen(url).read().decode()
sizes = [int(s) for s in re.findall(r"<Size>(\d+)</Size>", body)]
if len(sizes) != objects or sum(sizes) != total:
    sys.exit(f"{prefix}: {len(sizes)} objects, {sum(sizes)} bytes; expected {objects}, {total}")
PY
}
run_tool() {  # tool round -> prints seconds
  local tool="$1" prefix="$1-$2" start end
  case "$tool" in
    ours)
      sync; start="$(now)"
      "$bench" "$endpoint" "$bucket" "$title_dir" "$prefix" "Bench"
      end="$(now)" ;;
    rclone)
      sync; start="$(now)"
      env -u AWS_CA_BUNDLE rclone copy -q --transfers 10 --s3-no-check-bucket \
        --include '*.ts' --include '*.m3u8' "$title_dir" "bench:$bucket/$prefix/Bench"
      end="$(now)" ;;
    sdk)
      sync; start="$(now)"
      node --no-warnings "$here/publish-sdk.mjs" "$sdk" "$endpoint" "$bucket" "$title_dir" "$prefix/Bench"
      end="$(now)" ;;
  esac
  check_stored "$prefix/Bench"
  echo "$end - $start" | bc -l
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "load average before: $load_before ($(nproc) cores)"
echo "title: $segments x $segment_mib MiB segments + playlist ($total_bytes bytes), $runs rounds"
run_tool ours warm >/dev/null; run_tool rclone warm >/dev/null; run_tool sdk warm >/dev/null
declare -A times
order=(ours rclone sdk)
for round in $(seq 1 "$runs"); do
  for tool in "${order[@]}"; do
    t="$(run_tool "$tool" "$round")"
    times[$tool]+="$t "
    printf 'round %d %-6s %.3f s\n' "$round" "$tool" "$t"
  done
  order=("${order[@]:1}" "${order[0]}")
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

report="$(python3 - "${times[ours]}" "${times[rclone]}" "${times[sdk]}" "$load_before" "$load_after" <<'PY'
import sys, statistics
ours, rclone, sdk = (statistics.median(float(x) for x in a.split()) for a in sys.argv[1:4])
print(f"median wall time: ours {ours:.3f} s, rclone {rclone:.3f} s, sdk {sdk:.3f} s")
print(f"ratio ours/rclone: {ours / rclone:.2f}  (goal < 1)")
print(f"ratio ours/sdk:    {ours / sdk:.2f}  (goal < 1)")
print(f"load average before: {sys.argv[4]}, after: {sys.argv[5]}")
PY
)"
echo "$report"
mkdir -p "$here/results"
echo "$report" >"$here/results/publish-$(date +%Y%m%d-%H%M%S).txt"
