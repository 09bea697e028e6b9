#!/usr/bin/env bash
# HTTP benchmarks of the web service, side by side with Debian's nginx (sendfile on)
# serving the same library folder, with wrk on loopback:
#   1. 2 MB segments under /hls with a valid cookie, 64 connections: throughput and p99
#      latency, and their ratios to nginx; peak RSS of our server during that run; then the
#      same at 1,000 connections (--wide-connections);
#   2. a 1 KB file under /hls, 64 connections: requests per second against nginx's, and the
#      system calls our server makes per request (strace -c over a short run);
#   3. GET of an unknown path (the rendered not-found page): requests per second;
#   4. POST /api/v1/user/login with a wrong password: requests per second.
#
# Usage:
#   bench/http.sh [--app BUILD/bin/reelwick | --bench-server BUILD/bin/reelwick_http_bench]
#                 [--duration 10s] [--connections 64] [--threads 2] [--segments 16]
#                 [--rounds 5] [--wide-connections 1000]
# With --app the real program runs offscreen with a temporary REELWICK_HOME and bundle
# config on a free port, and the cookie comes from a real login. With --bench-server (the
# default: build/http/bin/reelwick_http_bench) the framework's stand-alone bench server
# is measured instead. The segment runs alternate between nginx and our server for
# --rounds rounds and report the median of each side, so that a passing load on the
# machine hits both alike. Results are printed and saved under bench/results/.
set -euo pipefail
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
app=""
bench_server="$root/build/http/bin/reelwick_http_bench"
duration=10s
connections=64
threads=2
segments=16
rounds=5
wide_connections=1000
while (($#)); do
  case "$1" in
    --app) app="$2"; shift 2 ;;
    --bench-server) bench_server="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --segments) segments="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --wide-connections) wide_connections="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# --- tools -------------------------------------------------------------------------------
need=()
command -v wrk >/dev/null || need+=(wrk)
command -v curl >/dev/null || need+=(curl)
if ((${#need[@]})); then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
fi

# shellcheck source=bench/lib.sh
. "$here/lib.sh"

# --- fixture: a library with 2 MB segments -----------------------------------------------
work="$(mktemp -d /tmp/reelwick-bench-http.XXXXXX)"
chmod 755 "$work"  # nginx workers run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
library="$home/Movies/Vidorra"
title="$library/2025-04/Bench Title"
mkdir -p "$title"
chmod -R 755 "$home"
for i in $(seq 0 $((segments - 1))); do
  head -c 2097152 /dev/urandom >"$title/$(printf 'vidorra_%03d.ts' "$i")"
done
printf '#EXTM3U\n' >"$title/vidorra.m3u8"
printf '<html>player</html>\n' >"$title/vidorra.html"
head -c 1024 /dev/zero | tr '\0' 'a' >"$title/vidorra.vtt"  # the small file
chmod 644 "$title"/*
cat "$title"/*.ts >/dev/null  # warm the page cache for both servers

# wrk script: rotate over the segments, send the cookie, report p99 in a parseable line.
cat >"$work/segments.lua" <<LUA
local n = $segments
local i = 0
local cookie = os.getenv("BENCH_COOKIE") or ""
request = function()
  i = (i + 1) % n
  local headers = {}
  if cookie ~= "" then headers["Cookie"] = cookie end
  return wrk.format("GET", string.format("/hls/2025-04/Bench%%20Title/vidorra_%03d.ts", i), headers)
end
done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.1f bytes_per_s=%.1f p50_ms=%.3f p99_ms=%.3f errors=%d non2xx=%d\n",
    summary.requests / (summary.duration / 1e6), summary.bytes / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.errors.status))
end
LUA
cat >"$work/simple.lua" <<'LUA'
local method = os.getenv("BENCH_METHOD") or "GET"
local body = os.getenv("BENCH_BODY")
local cookie = os.getenv("BENCH_COOKIE") or ""
request = function()
  local headers = {}
  if body then headers["Content-Type"] = "application/json" end
  if cookie ~= "" then headers["Cookie"] = cookie end
  return wrk.format(method, nil, headers, body)
end
done = function(summary, latency, requests)
  io.write(string.format("RESULT rps=%.1f bytes_per_s=%.1f p50_ms=%.3f p99_ms=%.3f errors=%d non2xx=%d\n",
    summary.requests / (summary.duration / 1e6), summary.bytes / (summary.duration / 1e6),
    latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout,
    summary.errors.status))
end
LUA

run_wrk() {  # label url script [connections] -> prints RESULT line, keeps it in $work/<label>
  local label="$1" url="$2" script="$3" conns="${4:-$connections}"
  wrk -t"$threads" -c"$conns" -d"$duration" --timeout 10s -s "$script" "$url" >"$work/$label.out" 2>&1 || true
  grep '^RESULT' "$work/$label.out" >"$work/$label" || { cat "$work/$label.out" >&2; return 1; }
}

field() { sed -n "s/.*$2=\([0-9.]*\).*/\1/p" "$work/$1"; }

# --- nginx ---------------------------------------------------------------------------------
nginx_port="$(bench_free_port)"
bench_start_nginx "$work" "$library" "$nginx_port"
nginx_pid=$BENCH_NGINX_PID
pids+=("$nginx_pid")

# --- our server ----------------------------------------------------------------------------
port="$(bench_free_port)"
if [ -n "$app" ]; then
  bench_settings "$work" "$port"
  password="$BENCH_PASSWORD"
  bench_start "$work" "$app" "$work/server.log"
  server_pid=$BENCH_PID
  kind="reelwick ($(basename "$app"))"
else
  password="bench-$(bench_random_text 12)"
  BENCH_PASSWORD="$password" "$bench_server" --root "$library" --port "$port" --threads 2 \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  kind="reelwick_http_bench"
fi
pids+=("$server_pid")
bench_wait_http "http://127.0.0.1:$port/" "$server_pid" "$work/server.log" 20

# A valid cookie from a real login (the bench server only wants the cookie to exist).
cookie_line="$(bench_login "http://127.0.0.1:$port" "$password" 2>/dev/null)" ||
  cookie_line="auth_rvk=bench"
seg_url="/hls/2025-04/Bench%20Title/vidorra_000.ts"
check="$(curl -s -o /dev/null -w '%{http_code} %{size_download}' -H "Cookie: $cookie_line" "http://127.0.0.1:$port$seg_url")"
[ "$check" = "200 2097152" ] || { echo "segment check failed on our server: $check" >&2; exit 1; }
check="$(curl -s -o /dev/null -w '%{http_code} %{size_download}' "http://127.0.0.1:$nginx_port$seg_url")"
[ "$check" = "200 2097152" ] || { echo "segment check failed on nginx: $check" >&2; exit 1; }

# --- runs ------------------------------------------------------------------------------------
echo "segments: $connections connections, $threads wrk threads, $duration each, $segments x 2 MB, $rounds rounds"
for round in $(seq 1 "$rounds"); do
  BENCH_COOKIE="" run_wrk "nginx_seg_$round" "http://127.0.0.1:$nginx_port" "$work/segments.lua"
  BENCH_COOKIE="$cookie_line" run_wrk "ours_seg_$round" "http://127.0.0.1:$port" "$work/segments.lua"
done
peak_rss_kb="$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$server_pid/status")"
echo "segments at $wide_connections connections, $rounds rounds"
for round in $(seq 1 "$rounds"); do
  BENCH_COOKIE="" run_wrk "nginx_wide_$round" "http://127.0.0.1:$nginx_port" "$work/segments.lua" "$wide_connections"
  BENCH_COOKIE="$cookie_line" run_wrk "ours_wide_$round" "http://127.0.0.1:$port" "$work/segments.lua" "$wide_connections"
done
small_url="http://127.0.0.1:%s/hls/2025-04/Bench%%20Title/vidorra.vtt"
echo "1 KB file: $connections connections, $rounds rounds"
for round in $(seq 1 "$rounds"); do
  BENCH_COOKIE="" run_wrk "nginx_small_$round" "$(printf "$small_url" "$nginx_port")" "$work/simple.lua"
  BENCH_COOKIE="$cookie_line" run_wrk "ours_small_$round" "$(printf "$small_url" "$port")" "$work/simple.lua"
done
# System calls per request: strace counts over a short run of a few connections.
strace -c -f -p "$server_pid" -o "$work/strace.txt" &
strace_pid=$!
sleep 1
BENCH_COOKIE="$cookie_line" wrk -t1 -c4 -d3s -s "$work/simple.lua" "$(printf "$small_url" "$port")" \
  >"$work/strace_wrk.out" 2>&1 || true
kill -INT "$strace_pid" 2>/dev/null || true
wait "$strace_pid" 2>/dev/null || true
run_wrk nginx_404 "http://127.0.0.1:$nginx_port/no/such/path" "$work/simple.lua"
run_wrk ours_404 "http://127.0.0.1:$port/no/such/path" "$work/simple.lua"
BENCH_METHOD=POST BENCH_BODY='{"password":"wrong password"}' \
  run_wrk ours_login "http://127.0.0.1:$port/api/v1/user/login" "$work/simple.lua"

# --- report ----------------------------------------------------------------------------------
report="$(python3 - "$work" "$kind" "$peak_rss_kb" "$rounds" "$wide_connections" <<'PY'
import sys, re, statistics
work, kind, rss, rounds, wide = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
def load(name):
    text = open(f"{work}/{name}").read()
    return {k: float(v) for k, v in re.findall(r"(\w+)=([0-9.]+)", text)}
def median_of(side, run="seg"):
    runs = [load(f"{side}_{run}_{r}") for r in range(1, rounds + 1)]
    return {k: statistics.median(run[k] for run in runs) for k in runs[0]}
n, o = median_of("nginx"), median_of("ours")
wn, wo = median_of("nginx", "wide"), median_of("ours", "wide")
n404, o404, login = load("nginx_404"), load("ours_404"), load("ours_login")
sn, so = median_of("nginx", "small"), median_of("ours", "small")
try:
    calls = int(re.findall(r"^\s*100\.00\s+\S+\s+\S+\s+(\d+)", open(f"{work}/strace.txt").read(), re.M)[0])
    traced = int(re.findall(r"(\d+) requests in", open(f"{work}/strace_wrk.out").read())[0])
    per_request = f"{calls / traced:.1f}"
    # The calls that make up that figure: name and calls per request, most first.
    rows = re.findall(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)\s*$",
                      open(f"{work}/strace.txt").read(), re.M)
    rows = sorted(((int(n), name) for n, name in rows if name != "total"), reverse=True)
    breakdown = ", ".join(f"{name} {n / traced:.2f}" for n, name in rows[:8])
except (IndexError, OSError, ZeroDivisionError):
    per_request, breakdown = "n/a", "n/a"
gbs = lambda r: r["bytes_per_s"] / 1e9
lines = [
    f"server under test: {kind}; segment figures are medians of {rounds} alternating rounds",
    f"2 MB segments   ours {gbs(o):.2f} GB/s ({o['rps']:.0f} req/s, p99 {o['p99_ms']:.1f} ms, errors {o['errors']:.0f}, non-2xx {o['non2xx']:.0f})",
    f"                nginx {gbs(n):.2f} GB/s ({n['rps']:.0f} req/s, p99 {n['p99_ms']:.1f} ms, errors {n['errors']:.0f}, non-2xx {n['non2xx']:.0f})",
    f"                throughput ratio {o['bytes_per_s']/n['bytes_per_s']:.2f} (goal >= 0.9), p99 ratio {o['p99_ms']/n['p99_ms']:.2f} (goal <= 1.2)",
    f"peak RSS during the segment run: {int(rss)/1024:.1f} MiB",
    f"{wide} connections ours {gbs(wo):.2f} GB/s (p99 {wo['p99_ms']:.1f} ms, errors {wo['errors']:.0f}, non-2xx {wo['non2xx']:.0f}); nginx {gbs(wn):.2f} GB/s (p99 {wn['p99_ms']:.1f} ms, errors {wn['errors']:.0f})",
    f"                throughput ratio {wo['bytes_per_s']/wn['bytes_per_s']:.2f}, p99 ratio {wo['p99_ms']/wn['p99_ms']:.2f}",
    f"1 KB file       ours {so['rps']:.0f} req/s (p99 {so['p99_ms']:.2f} ms), nginx {sn['rps']:.0f} req/s: ratio {so['rps']/sn['rps']:.2f} (goal >= 0.9); {per_request} system calls per request",
    f"                per request: {breakdown}",
    f"404 page        ours {o404['rps']:.0f} req/s (p99 {o404['p99_ms']:.2f} ms); nginx's own 404 {n404['rps']:.0f} req/s",
    f"login, wrong pw ours {login['rps']:.0f} req/s (p99 {login['p99_ms']:.2f} ms, non-2xx {login['non2xx']:.0f}: with --app all but the first five are refused by the login throttle with 429)",
]
print("\n".join(lines))
PY
)"
echo "$report"
mkdir -p "$here/results"
stamp="$(date -u +%Y%m%dT%H%M%SZ)"
{ echo "# bench/http.sh $stamp"; echo "$report"; } >"$here/results/http-$stamp.txt"
