#!/usr/bin/env bash
# Remote access through reelwick-relay: a 2 MB segment fetched through the relay and a
# tunnel, against the same fetch straight from Reelwick and through a minimal two-hop
# forwarder (bench/two_hop_forwarder.cpp: the physical limit of any design with two extra
# hops on this machine), with 1, 3 and 6 concurrent visitors (wrk, one connection per
# visitor; direct, forwarder and relay runs alternate); Reelwick's CPU time per GB relayed;
# and the time from a fresh start of Reelwick to the first successful visitor request
# through the relay.
# Usage: bench/relay.sh [--duration 10s] [--rounds 2] [--visitors "1 3 6"] [--bin DIR]
# --bin DIR takes reelwick and reelwick-relay from DIR (say, a copy of an earlier build, to
# compare) and builds nothing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="${REELWICK_BUILD:-$root/build/default}"
duration=10s
rounds=2
visitor_counts="1 3 6"
bin=""
while (($#)); do
  case "$1" in
    --duration) duration="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --visitors) visitor_counts="$2"; shift 2 ;;
    --bin) bin="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
command -v wrk >/dev/null || apt-get install -y -q wrk >/dev/null
if [ -z "$bin" ]; then
  cmake --build "$build" --target reelwick reelwick-relay reelwick_two_hop_forwarder >/dev/null
  bin="$build/bin"
fi
forwarder="$build/bin/reelwick_two_hop_forwarder"

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Test CA and a certificate for 127.0.0.1, as an installation would have from its CA.
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${ec[@]}" -days 2 -subj /CN=Bench-CA -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj /CN=127.0.0.1 -keyout "$work/relay.key" -out "$work/relay.csr" 2>/dev/null
echo 'subjectAltName=IP:127.0.0.1' >"$work/relay.ext"
openssl x509 -req -days 2 -in "$work/relay.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/relay.pem" -extfile "$work/relay.ext" 2>/dev/null

relay_port="$(bench_free_port)"
app_port="$(bench_free_port)"
"$bin/reelwick-relay" --listen "127.0.0.1:$relay_port" --cert "$work/relay.pem" \
  --key "$work/relay.key" --tunnel-ports 35000-35999 --open >"$work/relay.log" 2>&1 &
pids+=($!)
until grep -q "relay listening" "$work/relay.log"; do sleep 0.01; done

# A library with one 2 MB segment; a bundle with a random password, the relay as gateway.
segment_dir="$work/home/Movies/Vidorra/2025-04/Bench"
bench_settings "$work" "$app_port" "gateway = \"127.0.0.1:$relay_port\""$'\n'
mkdir -p "$segment_dir"
head -c 2097152 /dev/urandom >"$segment_dir/vidorra_000.ts"
printf '#EXTM3U\n#EXT-X-ENDLIST\n' >"$segment_dir/vidorra.m3u8"

start_ns=$(date +%s%N)
SSL_CERT_FILE="$work/ca.pem" bench_start "$work" "$bin/reelwick" "$work/app.log"
pids+=("$BENCH_PID")
until grep -q "your permanent ID is" "$work/app.log"; do sleep 0.005; done
id="$(grep -o 'your permanent ID is: \[[0-9a-f]*' "$work/app.log" | grep -o '[0-9a-f]\{32\}')"
node="http://127.0.0.1:$relay_port/node/$id"
until [ "$(curl -s -o /dev/null -w '%{http_code}' "$node/login")" = 200 ]; do sleep 0.01; done
first_ns=$(date +%s%N)

cookie="$(bench_login "http://127.0.0.1:$app_port" "$BENCH_PASSWORD")"
path="/hls/2025-04/Bench/vidorra_000.ts"
for url in "http://127.0.0.1:$app_port$path" "$node$path"; do
  code="$(curl -s -o "$work/check.ts" -w '%{http_code}' -H "Cookie: $cookie" "$url")"
  cmp -s "$work/check.ts" "$segment_dir/vidorra_000.ts" || { echo "bad segment from $url ($code)" >&2; exit 1; }
done

forwarder_port="$(bench_free_port)"
"$forwarder" "$forwarder_port" "$app_port" >"$work/forwarder.log" 2>&1 &
pids+=($!)
forwarder_pid=$!
until grep -q "forwarding" "$work/forwarder.log"; do sleep 0.01; done

# CPU time (user + system) of a process so far, in seconds.
cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{ print ($14 + $15) / tick }' "/proc/$1/stat"
}
# One wrk run: "<MB/s> <MB fetched>" of 2 MB segments.
throughput() {  # visitors url
  wrk -t "$1" -c "$1" -d "$duration" -H "Cookie: $cookie" "$2" |
    awk '/requests in/ { n = $1 } /Requests\/sec/ { printf "%.1f %.1f\n", $2 * 2.097152, n * 2.097152 }'
}
results="$root/bench/results"
mkdir -p "$results"
{
  printf 'fresh start of reelwick -> first visitor request through the relay: %.2f s\n' \
    "$(echo "($first_ns - $start_ns) / 1000000000" | bc -l)"
  for visitors in $visitor_counts; do
    direct=() forwarded=() relayed=() node_cpu=0 relay_cpu=0 relayed_mb=0 hop_cpu=0 hop_mb=0 direct_cpu=0 direct_mb=0
    for ((r = 1; r <= rounds; r++)); do
      direct_before="$(cpu_seconds "$BENCH_PID")"
      read -r rate mb < <(throughput "$visitors" "http://127.0.0.1:$app_port$path")
      direct+=("$rate")
      direct_cpu="$(echo "$direct_cpu + $(cpu_seconds "$BENCH_PID") - $direct_before" | bc -l)"
      direct_mb="$(echo "$direct_mb + $mb" | bc -l)"
      hop_before="$(cpu_seconds "$forwarder_pid")"
      read -r rate mb < <(throughput "$visitors" "http://127.0.0.1:$forwarder_port$path")
      forwarded+=("$rate")
      hop_cpu="$(echo "$hop_cpu + $(cpu_seconds "$forwarder_pid") - $hop_before" | bc -l)"
      hop_mb="$(echo "$hop_mb + $mb" | bc -l)"
      node_before="$(cpu_seconds "$BENCH_PID")" relay_before="$(cpu_seconds "${pids[0]}")"
      read -r rate mb < <(throughput "$visitors" "$node$path")
      relayed+=("$rate")
      node_cpu="$(echo "$node_cpu + $(cpu_seconds "$BENCH_PID") - $node_before" | bc -l)"
      relay_cpu="$(echo "$relay_cpu + $(cpu_seconds "${pids[0]}") - $relay_before" | bc -l)"
      relayed_mb="$(echo "$relayed_mb + $mb" | bc -l)"
    done
    python3 - "$visitors" "${direct[*]}" "${forwarded[*]}" "${relayed[*]}" "$node_cpu" "$relay_cpu" "$relayed_mb" "$hop_cpu" "$hop_mb" "$direct_cpu" "$direct_mb" <<'PY'
import statistics, sys
visitors = sys.argv[1]
direct, forwarded, relayed = ([float(x) for x in arg.split()] for arg in sys.argv[2:5])
node_cpu, relay_cpu, mb, hop_cpu, hop_mb, direct_cpu, direct_mb = (float(x) for x in sys.argv[5:12])
d, f, r = (statistics.median(x) for x in (direct, forwarded, relayed))
gb = mb / 1000
print(f"{visitors} visitor(s), 2 MB segment: direct {d:.0f} MB/s, two-hop forwarder {f:.0f} MB/s "
      f"({f / d:.2f}x direct), relay+tunnel {r:.0f} MB/s: {r / d:.2f}x direct, {r / f:.2f}x forwarder; "
      f"CPU per GB relayed: reelwick {node_cpu / gb:.2f} s (serving directly: "
      f"{direct_cpu / (direct_mb / 1000):.2f} s), relay {relay_cpu / gb:.2f} s "
      f"(the forwarder's two hops: {hop_cpu / (hop_mb / 1000):.2f} s)")
print(f"  runs (MB/s): direct {direct}, forwarder {forwarded}, relay {relayed}")
PY
  done
} | tee "$results/relay.txt"
