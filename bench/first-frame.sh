#!/usr/bin/env bash
# The player page's first frame in Chromium, without the page-rate part of bench/pages.sh.
#  1. A 20-second 720p title (as bench/pages.sh makes it): navigation start to the first
#     presented video frame, median of FIRST_FRAME_RUNS, on loopback with a cold cache and
#     on an emulated 20 Mbit/s, 50 ms-latency link with a cold and a warm cache, plus the
#     bytes and the timeline of one cold visit (bench/pages-first-frame.mjs --breakdown).
#  2. A 30-second 1080p source converted twice, once with the default settings (the video
#     copied, one playlist) and once with `ladder = [720, 480]`: the first frame of each on
#     an emulated 3 Mbit/s, 80 ms-latency link with a cold cache, and the height of the
#     rendition that frame came from.
# Usage: bench/first-frame.sh   (REELWICK_BUILD selects the build folder, default
# build/default; REELWICK_BIN another program in place of <build>/bin/reelwick;
# FIRST_FRAME_RUNS the runs, default 5; FIRST_FRAME_PARTS "fast slow" by default;
# FIRST_FRAME_COMPARE another reelwick binary, e.g. one built before a change: the first
# part's first-frame figures then alternate run by run between the two programs, each
# serving its own copy of the same library, so that a passing load hits both alike)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"
build="${REELWICK_BUILD:-$root/build/default}"
binary="${REELWICK_BIN:-$build/bin/reelwick}"
runs="${FIRST_FRAME_RUNS:-5}"
parts="${FIRST_FRAME_PARTS:-fast slow}"
[ -x "$binary" ] || { echo "no reelwick binary at $binary (build first)" >&2; exit 1; }
[ -d "$root/tests/e2e/node_modules/playwright-core" ] || (cd "$root/tests/e2e" && npm ci --no-audit --no-fund >/dev/null)

work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port="$(bench_free_port)"
bench_settings "$work" "$port" $'[ffmpeg]\ncopy = true\n'
password="$BENCH_PASSWORD"
settings="$work/bundle/Resources/vidorra.toml"
bench_env "$work"

convert() {  # source [extra [ffmpeg] line]
  local saved
  saved="$(cat "$settings")"
  [ -z "${2:-}" ] || printf '%s\n' "$2" >>"$settings"
  "$binary" convert "$1" >/dev/null
  printf '%s\n' "$saved" >"$settings"
}

if [[ " $parts " == *" fast "* ]]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1280x720:rate=25 \
    -f lavfi -i sine=frequency=440 -t 20 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 50 \
    -c:a aac "$work/First Frame.mp4"
  convert "$work/First Frame.mp4"
fi
if [[ " $parts " == *" slow "* ]]; then
  ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 30 -c:v libx264 -preset veryfast \
    -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k "$work/Plain 1080p.mp4"
  cp "$work/Plain 1080p.mp4" "$work/Ladder 1080p.mp4"
  convert "$work/Plain 1080p.mp4"
  convert "$work/Ladder 1080p.mp4" 'ladder = [720, 480]'
fi
month="$(ls "$work/home/Movies/Vidorra")"

bench_start "$work" "$binary" "$work/reelwick.log"
pid=$BENCH_PID
base="http://127.0.0.1:$port"
bench_wait_http "$base/login" "$pid" "$work/reelwick.log" 120

for f in js/vidorra.js js/vidorra-chrome.js js/vidorra-early.js css/vidorra.css; do
  file="$build/frontend/public/$f"
  [ -f "$file" ] || continue
  printf '%-18s %9d bytes (%d gzipped, %d with brotli)\n' "$(basename "$f")" "$(stat -c %s "$file")" \
    "$(gzip -9c "$file" | wc -c)" "$(brotli -c "$file" | wc -c)"
done
title="/hls/$month"
if [[ " $parts " == *" fast "* ]]; then
  seg="$work/home/Movies/Vidorra/$month/First Frame/vidorra_000.ts"
  [ -f "$seg" ] && echo "first segment of the 720p title: $(stat -c %s "$seg") bytes"
  if [ -n "${FIRST_FRAME_COMPARE:-}" ]; then
    other="$work/other"
    mkdir -p "$other/tmp"
    cp -a "$work/bundle" "$work/home" "$other/"
    port2="$(bench_free_port)"
    sed -i "s/^port = $port\$/port = $port2/" "$other/bundle/Resources/vidorra.toml"
    bench_start "$other" "$FIRST_FRAME_COMPARE" "$other/reelwick.log"
    pid2=$BENCH_PID
    trap 'kill -TERM "$pid2" 2>/dev/null || true; wait "$pid2" 2>/dev/null || true; cleanup' EXIT
    bench_wait_http "http://127.0.0.1:$port2/login" "$pid2" "$other/reelwick.log" 120
    for ((i = 0; i < runs; i++)); do
      for side in this other; do
        b="$base"; [ "$side" = other ] && b="http://127.0.0.1:$port2"
        node "$root/bench/pages-first-frame.mjs" "$b" "$password" "$title/First%20Frame/" 1 --frames-only |
          sed -n "s/^  \(.*cache\) *\([0-9]*\) .*/$side\t\1\t\2/p" >>"$work/alternating.tsv"
      done
    done
    echo "navigation -> first frame, alternating run by run, median of $runs (ms; load $(cut -d' ' -f1-3 /proc/loadavg)):"
    python3 - "$work/alternating.tsv" "$binary" "$FIRST_FRAME_COMPARE" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    side, case, ms = line.rstrip("\n").split("\t")
    rows[(case.strip(), side)].append(int(ms))
cases = list(dict.fromkeys(case for case, _ in rows))
print(f"  {'':32} {'this':>8} {'other':>8}   (this: {sys.argv[2]}; other: {sys.argv[3]})")
for case in cases:
    a, b = rows[(case, "this")], rows[(case, "other")]
    print(f"  {case:32} {statistics.median_low(a):8d} {statistics.median_low(b):8d}   ({a} / {b})")
PY
  fi
  node "$root/bench/pages-first-frame.mjs" "$base" "$password" "$title/First%20Frame/" "$runs" --breakdown
fi
if [[ " $parts " == *" slow "* ]]; then
  for name in "Plain 1080p" "Ladder 1080p"; do
    dir="$work/home/Movies/Vidorra/$month/$name"
    echo "$name: $(find "$dir" -name '*.m3u8' | wc -l) playlists; first segments (bytes):" \
      "$(find "$dir" -name '*_000.ts' -printf '%f=%s ' | sort)"
  done
  node "$root/bench/pages-first-frame.mjs" "$base" "$password" \
    "$title/Plain%201080p/,$title/Ladder%201080p/" "$runs" --slow-link --breakdown
fi
