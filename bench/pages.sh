#!/usr/bin/env bash
# Library pages under load and the player's first frame.
#  1. With 20,000 titles in the index (PAGES_TITLES): requests per second and p99 latency of
#     /djs, /djs/p/800, POST /api/v1/video/search with a word that every title holds and with
#     a distinct word per request (a title's number), each as a ratio to nginx serving a
#     static 1 KB file of the same library in the same run; our own static path serving
#     that file with the login cookie is listed too. Every request says
#     "Accept-Encoding: gzip, deflate, br", as a browser does.
#  2. The sizes of the player module's vidorra.js and vidorra.css (and vidorra-early.js).
#  3. In Chromium (bench/pages-first-frame.mjs): navigation to the first frame of a converted
#     720p title, median of 5, on loopback with a cold cache and on an emulated 20 Mbit/s,
#     50 ms-latency link with a cold and a warm cache; the bytes of a cold and a warm visit
#     of the home page and of the player page, video segments apart; and the timeline of one
#     cold visit on the emulated link.
# Usage: bench/pages.sh   (REELWICK_BUILD selects the build folder, default build/default;
# REELWICK_BIN another program to run in place of <build>/bin/reelwick; PAGES_RUNS the
# first-frame runs, default 5)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="${REELWICK_BUILD:-$root/build/default}"
binary="${REELWICK_BIN:-$build/bin/reelwick}"
titles="${PAGES_TITLES:-20000}"
duration="${PAGES_DURATION:-10s}"
connections="${PAGES_CONNECTIONS:-32}"
runs="${PAGES_RUNS:-5}"
[ -x "$binary" ] || { echo "no reelwick binary at $binary (build first)" >&2; exit 1; }
if ! command -v wrk >/dev/null; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get install -y -q wrk >/dev/null
fi
[ -d "$root/tests/e2e/node_modules/playwright-core" ] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)

work="$(mktemp -d)"
pid=""
BENCH_NGINX_PID=""
cleanup() {
  for p in "$pid" "$BENCH_NGINX_PID"; do
    if [ -n "$p" ]; then kill -TERM "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

port="$(bench_free_port)"
bench_settings "$work" "$port" $'[ffmpeg]\ncopy = true\n'
password="$BENCH_PASSWORD"
bench_env "$work"

# One real title for the first-frame measurement, then the index's bulk: folders holding
# only a playlist, which is all the index looks at, and for the titles on the home page
# beside the real one, its poster too (the home page shows and loads them).
ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 \
  -f lavfi -i sine=frequency=440 -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 \
  -c:a aac "$work/First Frame.mp4"
"$binary" convert "$work/First Frame.mp4" >/dev/null
month="$(ls "$work/home/Movies/Vidorra")"
python3 - "$work/home/Movies/Vidorra/$month" "$titles" <<'PY'
import os, shutil, sys
library, count = sys.argv[1], int(sys.argv[2])
poster = os.path.join(library, "First Frame", "vidorra.webp")
for i in range(count - 1):
    folder = os.path.join(library, f"Bench Film {i:05d}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vidorra.m3u8"), "w") as f:
        f.write("#EXTM3U\n#EXT-X-ENDLIST\n")
    os.utime(os.path.join(folder, "vidorra.m3u8"), (1700000000 + i, 1700000000 + i))
    if i >= count - 12 and os.path.exists(poster):
        shutil.copyfile(poster, os.path.join(folder, "vidorra.webp"))
PY
head -c 1024 /dev/urandom >"$work/home/Movies/Vidorra/$month/First Frame/one-kb.bin"

bench_start "$work" "$binary" "$work/reelwick.log"
pid=$BENCH_PID
base="http://127.0.0.1:$port"
deadline=$((SECONDS + 120))
bench_wait_http "$base/login" "$pid" "$work/reelwick.log" 120
cookie="$(bench_login "$base" "$password")"
last_page=$(( (titles + 11) / 12 ))
until curl -sf -o /dev/null -H "Cookie: $cookie" "$base/djs/p/$last_page"; do
  [ $SECONDS -lt $deadline ] || { echo "the index did not fill" >&2; exit 1; }
  sleep 0.5
done

cat >"$work/search.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"keywords":"Film"}'
wrk.headers["Content-Type"] = "application/json"
LUA
# A distinct title number per request: every search misses the answer cache. wrk.format
# sends only the headers it is given, so the command line's (the login cookie among them)
# are copied in.
cat >"$work/search-distinct.lua" <<LUA
local n = 0
local headers = nil
request = function()
  if not headers then
    headers = {}
    for name, value in pairs(wrk.headers) do headers[name] = value end
    headers["Content-Type"] = "application/json"
  end
  n = n + 1
  local body = string.format('{"keywords":"%05d"}', (n * 7919) % ($titles - 1))
  return wrk.format("POST", nil, headers, body)
end
LUA
nginx_port="$(bench_free_port)"
bench_start_nginx "$work" "$work/home/Movies/Vidorra" "$nginx_port"
chmod -R o+rX "$work"  # nginx workers run as another user
# Prints "<requests/s> <p99 ms>" for one URL.
measure() {
  local url="$1"; shift
  wrk -t2 -c"$connections" -d"$duration" --latency -H "Cookie: $cookie" \
    -H "Accept-Encoding: gzip, deflate, br" "$@" "$url" >"$work/wrk.txt"
  python3 - "$work/wrk.txt" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", text)
p99 = float(m.group(1)) * {"us": 0.001, "ms": 1, "s": 1000}[m.group(2)]
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
print(f"{rps:.0f} {p99:.2f} {errors.group(1) if errors else 0}")
PY
}
static_path="/hls/$month/First%20Frame/one-kb.bin"
read -r s_rps s_p99 s_err < <(measure "http://127.0.0.1:$nginx_port$static_path")
echo "titles in the index: $titles; wrk -t2 -c$connections -d$duration; ratios to nginx's 1 KB file"
printf '%-30s %10s %10s %8s %10s %10s\n' target req/s p99_ms non2xx rps_ratio p99_ratio
printf '%-30s %10s %10s %8s %10s %10s\n' "nginx static 1 KB" "$s_rps" "$s_p99" "$s_err" 1.00 1.00
for target in ours-static /djs /djs/p/800 search search-distinct; do
  if [ "$target" = search ]; then
    read -r rps p99 err < <(measure "$base/api/v1/video/search" -s "$work/search.lua")
    name="search, one word"
  elif [ "$target" = search-distinct ]; then
    read -r rps p99 err < <(measure "$base/api/v1/video/search" -s "$work/search-distinct.lua")
    name="search, distinct words"
  elif [ "$target" = ours-static ]; then
    read -r rps p99 err < <(measure "$base$static_path")
    name="our static 1 KB"
  else
    read -r rps p99 err < <(measure "$base$target")
    name="$target"
  fi
  python3 -c "import sys; n,r,p,e,sr,sp=sys.argv[1:]; print(f'{n:<30} {r:>10} {p:>10} {e:>8} {float(r)/float(sr):>10.3f} {float(p)/float(sp):>10.2f}')" \
    "$name" "$rps" "$p99" "$err" "$s_rps" "$s_p99"
done

echo
for f in js/vidorra.js js/vidorra-chrome.js css/vidorra.css js/vidorra-early.js; do
  file="$build/frontend/public/$f"
  [ -f "$file" ] || file="$build/pack/stage/resource/public/$f"
  [ -f "$file" ] || continue
  printf '%-18s %9d bytes (%d gzipped, %d with brotli)\n' "$(basename "$f")" "$(stat -c %s "$file")" \
    "$(gzip -9c "$file" | wc -c)" "$(brotli -c "$file" | wc -c)"
done

echo
node "$root/bench/pages-first-frame.mjs" "$base" "$password" "/hls/$month/First%20Frame/" "$runs" --breakdown
