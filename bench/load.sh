#!/usr/bin/env bash
# Load test of the real program: 1,000 concurrent connections for 60 s of mixed requests,
# each kind from its own wrk so that every answer can be checked against what that request
# deserves:
#   segments   GET  /hls/.../vidorra_NNN.ts with the login cookie       200 (whole segment)
#   pages      GET  /, /djs with the cookie                             200
#   search     POST /api/v1/video/search with the cookie                200
#   share      GET  /share/<code>/vidorra.m3u8 and segments, no cookie  200
#   not found  GET  /no/such/<n>                                        404
#   login      POST /api/v1/user/login with wrong passwords             200 (code 60) or 429
# Reports per kind: requests/s, p99, and answers that were not what the request deserved
# (wrong status, or a segment of the wrong length), plus transport errors; then the
# server's RSS and open descriptors before, at the peak, and after the load has gone (3 s
# after, and 60 s after with 500 keep-alive connections still open).
#
# With --stalled N it instead opens N clients that each ask for a large answer (a pack
# script, a segment or the home page) and never read it, holds them for --hold seconds and
# closes them; it reports RSS and descriptors before, at the peak and once the server has
# closed their connections.
#
# With --lockout it instead runs the two lock-out scenarios, one after the other: one client
# address (127.0.0.2) holds 3,000 slow readers (each asks for a large answer and never reads),
# then 1,100 idle sockets, reopening every socket the server drops at once, for --hold
# seconds each; meanwhile a normal client at another address (127.0.0.3) makes one request
# after another. Reports the normal client's answered requests and p50/p99 latency, and the
# server's RSS before, at the peak and 60 s after each scenario.
#
# Usage: bench/load.sh [--app build/default/bin/reelwick] [--duration 60s]
#                      [--connections 1000] [--stalled 3000 [--hold 20]] [--lockout [--hold 30]]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$here/lib.sh"
app="$root/build/default/bin/reelwick"
duration=60s
connections=1000
stalled=0
lockout=0
hold=20
while (($#)); do
  case "$1" in
    --app) app="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --stalled) stalled="$2"; shift 2 ;;
    --hold) hold="$2"; shift 2 ;;
    --lockout) lockout=1; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$app" ] || { echo "no program at $app (build first)" >&2; exit 1; }
command -v wrk >/dev/null || {
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends wrk
}
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d /tmp/reelwick-load.XXXXXX)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [ -n "${LOAD_KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# --- library and configuration --------------------------------------------------------------
home="$work/home"
library="$home/Movies/Vidorra/2025-04"
segment_bytes=262144
for t in $(seq 0 49); do
  title="$library/Load Title $t"
  mkdir -p "$title"
  printf '#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXT-X-ENDLIST\n' >"$title/vidorra.m3u8"
  printf '<html>player %s</html>\n' "$t" >"$title/vidorra.html"
done
for i in $(seq 0 7); do
  head -c "$segment_bytes" /dev/urandom >"$library/Load Title 0/$(printf 'vidorra_%03d.ts' "$i")"
done
port="$(bench_free_port)"
bench_settings "$work" "$port"
password="$BENCH_PASSWORD"
bench_start "$work" "$app" "$work/server.log"
pid=$BENCH_PID
bench_wait_http "http://127.0.0.1:$port/login" "$pid" "$work/server.log" 30
# The scanner's first cycle files the titles a moment after start.
sleep 1

cookie="$(bench_login "http://127.0.0.1:$port" "$password")"
share="$(curl -s -H 'Content-Type: application/json' -H "Cookie: $cookie" \
  --data '{"path":"/hls/2025-04/Load Title 0/","expires":2}' \
  "http://127.0.0.1:$port/api/v1/video/share" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["link"])')"

usage() {  # "rss_kib fds"
  echo "$(sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$pid/status") $(ls "/proc/$pid/fd" | wc -l)"
}

# Samples the server's usage every $2 seconds while process $1 runs; sets peak_rss, peak_fds.
sample_peak() {
  peak_rss=0
  peak_fds=0
  while kill -0 "$1" 2>/dev/null; do
    read -r rss fds <<<"$(usage)"
    ((rss > peak_rss)) && peak_rss=$rss
    ((fds > peak_fds)) && peak_fds=$fds
    sleep "$2"
  done
}

# --- clients that never read -----------------------------------------------------------------
if ((stalled > 0)); then
  cat >"$work/stalled.py" <<'PY'
import socket, sys, time
port, count, hold, cookie = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
paths = ["/z/js/vuetify.min.js", "/hls/2025-04/Load%20Title%200/vidorra_000.ts", "/"]
clients, refused = [], 0
for i in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)  # fills at once
    try:
        s.connect(("127.0.0.1", port))
        s.sendall(("GET %s HTTP/1.1\r\nHost: load\r\nCookie: %s\r\n\r\n"
                   % (paths[i % len(paths)], cookie)).encode())
        clients.append(s)
    except OSError:
        refused += 1
        s.close()
print("stalled clients: %d open, %d refused at once" % (len(clients), refused), flush=True)
time.sleep(hold)
for s in clients:
    s.close()
PY
  before="$(usage)"
  python3 "$work/stalled.py" "$port" "$stalled" "$hold" "$cookie" &
  client_pid=$!
  sample_peak "$client_pid" 0.5
  wait "$client_pid"
  read -r rss0 fds0 <<<"$before"
  # The server notices the closed clients as its writes fail; then it is idle.
  for _ in $(seq 1 300); do
    read -r rss fds <<<"$(usage)"
    ((fds <= fds0)) && break
    sleep 0.1
  done
  sleep 3
  read -r rss1 fds1 <<<"$(usage)"
  alive="$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/djs")"
  echo "stalled: $stalled clients that never read, held ${hold} s"
  echo "server RSS: before $((rss0 / 1024)) MiB, peak $((peak_rss / 1024)) MiB, after $((rss1 / 1024)) MiB"
  echo "server descriptors: before $fds0, peak $peak_fds, after $fds1"
  echo "server still answers after the load: $alive"
  exit 0
fi

# --- one address trying to lock the others out ----------------------------------------------
if ((lockout)); then
  cat >"$work/flood.py" <<'PY'
# One client address holding many sockets, reopening each the moment the server drops it.
# It never reads: a close shows as the peer's hang-up (POLLRDHUP) without touching the data.
import select, socket, sys, time
port, count, seconds, slow, cookie = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4] == "slow", sys.argv[5]
request = ("GET /z/js/vuetify.min.js HTTP/1.1\r\nHost: load\r\nCookie: %s\r\n\r\n" % cookie).encode()
poller, sockets, reopened = select.poll(), {}, 0
def open_one():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.setblocking(False)
    s.bind(("127.0.0.2", 0))
    s.connect_ex(("127.0.0.1", port))
    sockets[s.fileno()] = s
    poller.register(s, select.POLLOUT)
for _ in range(count):
    open_one()
end = time.time() + seconds
while time.time() < end:
    for fd, events in poller.poll(200):
        s = sockets[fd]
        failed = s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0
        if events & select.POLLOUT and not failed and not events & (select.POLLHUP | select.POLLRDHUP):
            if slow:
                try: s.send(request)
                except OSError: pass
            poller.modify(s, select.POLLRDHUP)
            continue
        poller.unregister(s)
        del sockets[fd]
        s.close()
        reopened += 1
        open_one()
print("reopened %d sockets" % reopened, flush=True)
PY
  cat >"$work/visitor.py" <<'PY'
# A normal client at another address: one request after another, each on a new connection.
import http.client, sys, time
port, seconds, cookie = int(sys.argv[1]), float(sys.argv[2]), sys.argv[3]
times, failed = [], 0
end = time.time() + seconds
while time.time() < end:
    start = time.time()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10, source_address=("127.0.0.3", 0))
        c.request("GET", "/djs", headers={"Cookie": cookie})
        ok = c.getresponse().status == 200
        c.close()
    except OSError:
        ok = False
    took = time.time() - start
    if ok:
        times.append(took)
    else:
        failed += 1
    time.sleep(max(0, 0.1 - took))
times.sort()
pick = lambda q: times[min(len(times) - 1, int(q * len(times)))] * 1000 if times else float("nan")
print("VISITOR answered=%d failed=%d p50_ms=%.1f p99_ms=%.1f max_ms=%.1f"
      % (len(times), failed, pick(0.5), pick(0.99), times[-1] * 1000 if times else float("nan")), flush=True)
PY
  for scenario in "3000 slow" "1100 idle"; do
    read -r count kind <<<"$scenario"
    before="$(usage)"
    python3 "$work/flood.py" "$port" "$count" "$hold" "$kind" "$cookie" >"$work/flood.out" 2>&1 &
    flood_pid=$!
    sleep 2  # the flood's sockets are open
    python3 "$work/visitor.py" "$port" "$((hold - 4))" "$cookie" >"$work/visitor.out" 2>&1 &
    visitor_pid=$!
    sample_peak "$flood_pid" 0.5
    wait "$flood_pid" || true
    wait "$visitor_pid" || true
    sleep 60
    read -r rss0 fds0 <<<"$before"
    read -r rss1 fds1 <<<"$(usage)"
    echo "lock-out: one address with $count $kind sockets for ${hold} s ($(cat "$work/flood.out"))"
    echo "  normal client: $(sed 's/^VISITOR //' "$work/visitor.out")"
    echo "  server RSS: before $((rss0 / 1024)) MiB, peak $((peak_rss / 1024)) MiB, 60 s after $((rss1 / 1024)) MiB"
    echo "  server descriptors: before $fds0, peak $peak_fds, 60 s after $fds1"
  done
  exit 0
fi

# --- one wrk script, parameterised by the kind of request ------------------------------------
cat >"$work/load.lua" <<'LUA'
local kind = os.getenv("LOAD_KIND")
local cookie = os.getenv("LOAD_COOKIE")
local share = os.getenv("LOAD_SHARE")
local segment_bytes = tonumber(os.getenv("LOAD_SEGMENT_BYTES"))
local n = 0
unexpected = 0  -- global: done() reads it from each thread
local threads = {}

setup = function(thread) table.insert(threads, thread) end

request = function()
  n = n + 1
  local seg = string.format("vidorra_%03d.ts", n % 8)
  if kind == "segments" then
    return wrk.format("GET", "/hls/2025-04/Load%20Title%200/" .. seg, {Cookie = cookie})
  elseif kind == "pages" then
    return wrk.format("GET", (n % 2 == 0) and "/" or "/djs", {Cookie = cookie})
  elseif kind == "search" then
    return wrk.format("POST", "/api/v1/video/search",
      {Cookie = cookie, ["Content-Type"] = "application/json"}, '{"keywords":"Title 1"}')
  elseif kind == "share" then
    return wrk.format("GET", share .. ((n % 2 == 0) and "vidorra.m3u8" or seg))
  elseif kind == "notfound" then
    return wrk.format("GET", "/no/such/" .. n)
  else
    return wrk.format("POST", "/api/v1/user/login", {["Content-Type"] = "application/json"},
      '{"password":"wrong ' .. n .. '"}')
  end
end

response = function(status, headers, body)
  local ok
  if kind == "notfound" then
    ok = status == 404
  elseif kind == "login" then
    ok = (status == 200 and body:find('"code":60', 1, true) ~= nil) or status == 429
  elseif kind == "segments" then
    ok = status == 200 and #body == segment_bytes
  elseif kind == "search" then
    ok = status == 200 and body:find('"code":0', 1, true) ~= nil
  else
    ok = status == 200
  end
  if not ok then unexpected = unexpected + 1 end
end

done = function(summary, latency, requests)
  local bad = 0
  for _, thread in ipairs(threads) do bad = bad + thread:get("unexpected") end
  io.write(string.format("RESULT kind=%s requests=%d rps=%.1f p99_ms=%.2f unexpected=%d errors=%d\n",
    kind, summary.requests, summary.requests / (summary.duration / 1e6),
    latency:percentile(99) / 1000, bad,
    summary.errors.connect + summary.errors.read + summary.errors.write + summary.errors.timeout))
end
LUA

before="$(usage)"
declare -A share_of=([segments]=30 [pages]=20 [search]=15 [share]=15 [notfound]=10 [login]=10)
wrk_pids=()
for kind in "${!share_of[@]}"; do
  conns=$((connections * share_of[$kind] / 100))
  LOAD_KIND="$kind" LOAD_COOKIE="$cookie" LOAD_SHARE="$share" LOAD_SEGMENT_BYTES="$segment_bytes" \
    wrk -t1 -c"$conns" -d"$duration" --timeout 15s --latency -s "$work/load.lua" \
    "http://127.0.0.1:$port" >"$work/wrk-$kind.out" 2>&1 &
  wrk_pids+=($!)
done
sample_peak "${wrk_pids[0]}" 1
for p in "${wrk_pids[@]}"; do wait "$p" || true; done
# The clients are gone; the server closes their connections as it notices.
sleep 3
after="$(usage)"
# Memory must come back whatever the number of open connections: 500 keep-alive clients,
# each answered once, stay connected while the server is quiet for 60 s.
cat >"$work/holder.py" <<'PY'
import socket, sys, time
port, count, cookie = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for _ in range(count):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(("GET /djs HTTP/1.1\r\nHost: load\r\nCookie: %s\r\n\r\n" % cookie).encode())
    s.recv(65536)
    held.append(s)
print("holding %d keep-alive connections" % len(held), flush=True)
time.sleep(70)
PY
python3 "$work/holder.py" "$port" 500 "$cookie" >"$work/holder.out" 2>&1 &
holder_pid=$!
sleep 60
after_held="$(usage)"
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true
alive="$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: $cookie" "http://127.0.0.1:$port/djs")"

echo "load: $connections connections for $duration (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-9s %10s %10s %10s %11s %7s\n' kind requests req/s p99_ms unexpected errors
total_unexpected=0
for kind in segments pages search share notfound login; do
  line="$(grep '^RESULT' "$work/wrk-$kind.out" || true)"
  [ -n "$line" ] || { echo "$kind: wrk failed:"; cat "$work/wrk-$kind.out"; total_unexpected=1; continue; }
  get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
  printf '%-9s %10s %10s %10s %11s %7s\n' "$kind" "$(get requests)" "$(get rps)" "$(get p99_ms)" \
    "$(get unexpected)" "$(get errors)"
  total_unexpected=$((total_unexpected + $(get unexpected)))
done
read -r rss0 fds0 <<<"$before"
read -r rss1 fds1 <<<"$after"
read -r rss2 fds2 <<<"$after_held"
echo "server RSS: before $((rss0 / 1024)) MiB, peak $((peak_rss / 1024)) MiB, after $((rss1 / 1024)) MiB"
echo "server RSS 60 s after, with 500 keep-alive connections open: $((rss2 / 1024)) MiB ($fds2 descriptors)"
echo "server descriptors: before $fds0, peak $peak_fds, after $fds1"
echo "server still answers after the load: $alive"
echo "answers the request did not deserve: $total_unexpected"
