#!/usr/bin/env bash
# Scanner benchmark: one scanner cycle over a library of 20,000 titles (or TITLES: try
# 100000), side by side with `find <root> -name vidorra.m3u8` on the same warm tree. Reports
# the median of 5 runs each and their ratio (goal: cycle <= 1.5 x find), a cycle over the
# unchanged library into the filled index (it changes nothing), and the index's memory per
# title.
#
# Usage: bench/scanner.sh [BUILD_DIR] [TITLES]   (default build/default, 20000)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/default}
titles=${2:-20000}
runs=5

cmake --build "$build" --target reelwick_scanner_bench >/dev/null
bench_bin="$build/bin/reelwick_scanner_bench"

home=$(mktemp -d /tmp/reelwick-scanbench.XXXXXX)
trap 'rm -rf "$home"' EXIT
root="$home/Movies/Vidorra"

# 20,000 titles spread over month folders, each with a playlist, a segment and a page.
python3 - "$root" "$titles" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    folder = os.path.join(root, "20%02d-%02d" % (10 + i % 16, 1 + i % 12), "Title %05d" % i)
    os.makedirs(folder, exist_ok=True)
    for name in ("vidorra.m3u8", "vidorra_000.ts", "vidorra.html"):
        with open(os.path.join(folder, name), "w") as f:
            f.write("x")
PY

# Warm the tree in the page cache and the dentry cache.
find "$root" -name vidorra.m3u8 | wc -l >/dev/null
"$bench_bin" "$home" 1 >/dev/null

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

find_times=$(for _ in $(seq $runs); do
  start=$(date +%s.%N)
  find "$root" -name vidorra.m3u8 >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
done | median)

cycle_times=$("$bench_bin" "$home" $runs | awk '/^cycle/ {print $(NF-1)}' | median)
single=$("$bench_bin" "$home" 1)
found=$(echo "$single" | awk '/^cycle/ {print $3}')

printf 'titles indexed:        %s\n' "$found"
printf 'find (median of %d):    %.4f s\n' "$runs" "$find_times"
printf 'scan cycle (median):   %.4f s\n' "$cycle_times"
printf 'ratio cycle/find:      %.2f (goal <= 1.5)\n' "$(echo "$cycle_times / $find_times" | bc -l)"
echo "$single" | grep -E '^(again|memory):'

