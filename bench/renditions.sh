#!/usr/bin/env bash
# Conversion cost of a richer title: the real `reelwick convert` of one 1080p H.264/AAC source
# (lavfi testsrc2 + sine, x264 veryfast, 10 minutes by default) with the default settings
# (the video copied, one playlist) against `ladder = [720, 480]` and `previews = true` (the
# copy plus two re-encoded renditions and the preview sprite). Prints the wall time and the
# title folder's size of each, and their ratios. Each is run --runs times, alternating;
# medians.
#
# Usage: bench/renditions.sh [--build DIR] [--seconds 600] [--runs 1]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build/default"
seconds=600
runs=1
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
binary="$build/bin/reelwick"
[ -x "$binary" ] || { echo "build $binary first" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/reelwick-renditions-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources"
source_file="$work/sources/Bench Film.mp4"
echo "making a ${seconds} s 1080p source..."
ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t "$seconds" -c:v libx264 \
  -preset veryfast -pix_fmt yuv420p -g 50 -c:a aac -b:a 128k "$source_file"

# A bundle whose settings file adds `extra` to [ffmpeg].
bundle() {
  local dir="$work/$1" extra="$2"
  mkdir -p "$dir/Resources" "$dir/bin"
  printf '[install]\npassword = "bench-password"\nauthkey = "0123456789abcdef"\n[vidorra]\nserver = false\n[ffmpeg]\ncopy = true\n%b' \
    "$extra" >"$dir/Resources/vidorra.toml"
}
bundle default ''
bundle rich 'ladder = [720, 480]\npreviews = true\n'

# Runs one conversion; prints "<seconds> <bytes>".
convert() {
  local name="$1" home="$work/home-$1"
  rm -rf "$home"
  mkdir -p "$home/Movies"
  sync
  local start end
  start=$(date +%s.%N)
  REELWICK_HOME="$home" XDG_CONFIG_HOME="$home/.config" REELWICK_BUNDLE="$work/$name" \
    QT_QPA_PLATFORM=offscreen "$binary" convert "$source_file" >/dev/null
  end=$(date +%s.%N)
  echo "$(echo "$end - $start" | bc) $(du -sb "$home/Movies/Vidorra" | cut -f1)"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

declare -a default_t rich_t
default_bytes=0
rich_bytes=0
for ((i = 0; i < runs; i++)); do
  read -r t b < <(convert default); default_t+=("$t"); default_bytes=$b
  read -r t b < <(convert rich); rich_t+=("$t"); rich_bytes=$b
done
dt=$(printf '%s\n' "${default_t[@]}" | median)
rt=$(printf '%s\n' "${rich_t[@]}" | median)
mkdir -p "$here/results"
{
  echo "source: ${seconds} s 1920x1080 H.264/AAC; runs: $runs (medians)"
  printf 'default settings:            %8.1f s  %12d bytes\n' "$dt" "$default_bytes"
  printf 'ladder [720, 480] + previews: %7.1f s  %12d bytes\n' "$rt" "$rich_bytes"
  printf 'ratio: time x%.1f, disk x%.2f\n' "$(echo "$rt / $dt" | bc -l)" \
    "$(echo "$rich_bytes / $default_bytes" | bc -l)"
} | tee "$here/results/renditions-$(date +%Y%m%d-%H%M%S).txt"
