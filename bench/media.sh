#!/usr/bin/env bash
# Media benchmarks: the two conversion jobs against the bare tools doing the same work.
#   1. Encryption throughput: a staged title of random segments (default 100 x 5 MiB =
#      524 MB) encrypted with AES-128-CBC by the job's per-segment cipher (encrypt::ts_aes),
#      against `openssl enc -aes-128-cbc` with the same key and IV, one process per segment
#      and one process over the concatenation. Both outputs are compared byte for byte. The
#      whole encryption job is run over the same segments too: it probes a real source for the
#      duration and takes a poster from it, so a 3-second clip with the title's name stands in
#      as the source and the staged folder is hard-linked into the job's TmpDir.
#      Ratio goal: ts_aes MB/s >= 0.9 x openssl's.
#   2. Conversion overhead: a 2-minute 1080p H.264/AAC clip (lavfi testsrc2 + sine, x264
#      ultrafast) through the whole copy-mode conversion (convert::Run: probe, ffmpeg, player
#      page, poster), against the job's own ffmpeg copy argument list run bare. Each round
#      runs bare, then the job, then the job's probe, the two ffprobe probes it replaced and a
#      poster run of its own, each alone. The job is also split where it last wrote its
#      player page (the page's modification time): a poster that is not taken beside
#      the copy run comes after it. Figures are medians over --runs rounds.
#      Ratio goal: whole job / bare <= 1.3.
#   3. The real `reelwick convert` against the ffmpeg command a user would type:
#      a. a 60 s 1080p H.264 + AC-3 file in copy mode (the video copied, the sound made AAC)
#         against `ffmpeg -c:v copy -c:a aac -f hls`. Ratio goal: <= 1.3.
#      b. a 160x90 source re-encoded at the default 1080p setting (kept at its own size)
#         against `ffmpeg -c:v libx264 -c:a aac -f hls` at its native size.
#      Each is run --runs times, alternating; medians. The program's figure includes its own
#      start (unpacking the tools), the probe, the poster, the page and the move into place.
# Every timed step starts after sync(1) with the inputs warm in the page cache.
#
# Usage:
#   bench/media.sh [--build DIR] [--runs 5] [--segments 100] [--segment-mib 5] [--seconds 120]
# DIR defaults to build/default (configured with CMake if it is not yet). Results are printed
# and saved under bench/results/.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build/default"
runs=5
segments=100
segment_mib=5
seconds=120
while (($#)); do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --segments) segments="$2"; shift 2 ;;
    --segment-mib) segment_mib="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

for tool in ffmpeg ffprobe openssl python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target reelwick_media_bench >/dev/null
bench="$build/bin/reelwick_media_bench"

work="$(mktemp -d /tmp/reelwick-bench-media.XXXXXX)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
result() { sed -n 's/^RESULT //p' "$1"; }
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
echo "load average before: $load_before ($(nproc) cores)"

# --- 1. encryption -----------------------------------------------------------------------
title="Bench Title"
staged="$work/staged"
mkdir -p "$staged"
{
  printf '#EXTM3U\r\n#EXT-X-VERSION:3\r\n#EXT-X-TARGETDURATION:5\r\n#EXT-X-MEDIA-SEQUENCE:0\r\n'
  printf '#EXT-X-PLAYLIST-TYPE:VOD\r\n'
} >"$staged/vidorra.m3u8"
for i in $(seq 0 $((segments - 1))); do
  name="$(printf 'vidorra_%03d.ts' "$i")"
  head -c $((segment_mib * 1048576)) /dev/urandom >"$staged/$name"
  printf '#EXTINF:5.000000,\r\n%s\r\n' "$name" >>"$staged/vidorra.m3u8"
done
printf '#EXT-X-ENDLIST\r\n' >>"$staged/vidorra.m3u8"
key="$(openssl rand -hex 16)"
iv="$(openssl rand -hex 16)"
cat "$staged"/*.ts >/dev/null

echo "encryption: $segments x $segment_mib MiB segments"
"$bench" segments "$staged" "$work/enc-ours" "$key" "$iv" | tee "$work/ours.out"

mkdir -p "$work/enc-openssl"
sync
start="$(now)"
for f in "$staged"/*.ts; do
  openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$f" -out "$work/enc-openssl/${f##*/}"
done
end="$(now)"
openssl_files="$(echo "$end - $start" | bc -l)"
echo "openssl per segment: $openssl_files s"
for f in "$staged"/*.ts; do
  cmp -s "$work/enc-ours/${f##*/}" "$work/enc-openssl/${f##*/}" ||
    { echo "ts_aes and openssl disagree on ${f##*/}" >&2; exit 1; }
done
rm -rf "$work/enc-ours" "$work/enc-openssl"

cat "$staged"/*.ts >"$work/all.ts"
sync
start="$(now)"
openssl enc -aes-128-cbc -K "$key" -iv "$iv" -in "$work/all.ts" -out "$work/all.enc"
end="$(now)"
openssl_concat="$(echo "$end - $start" | bc -l)"
echo "openssl one process: $openssl_concat s"
rm -f "$work/all.ts" "$work/all.enc"

# The whole job: staged folder in its TmpDir, a short real clip as the source.
job="$work/enc-job"
mkdir -p "$job/run" "$job/src"
mkdir -p "$job/run/titles"
cp -al "$staged" "$job/run/titles/$title"
ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=320x240:rate=10:duration=3 \
  -f lavfi -i sine=duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac \
  "$job/src/$title.mp4"
"$bench" encrypt-job "$job" "$job/src/$title.mp4" | tee "$work/job.out"
folder="$(sed -n 's/.* folder=//p' "$work/job.out")"
job_key="$(od -An -tx1 "$folder/vidorra.key" | tr -d ' \n')"
job_iv="$(sed -n 's/.*IV=0x\([0-9a-fA-F]*\).*/\1/p' "$folder/vidorra.m3u8")"
openssl enc -d -aes-128-cbc -K "$job_key" -iv "$job_iv" -in "$folder/vidorra_000.ts" |
  cmp -s - "$staged/vidorra_000.ts" || { echo "the job's first segment does not decrypt" >&2; exit 1; }
rm -rf "$job" "$staged"

# --- 2. conversion overhead --------------------------------------------------------------
clip_dir="$work/clip"
mkdir -p "$clip_dir"
clip="$clip_dir/Bench Clip.mp4"
start="$(now)"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:duration=$seconds" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k "$clip"
echo "clip: ${seconds} s 1080p, $(stat -c %s "$clip") bytes, made in $(echo "$(now) - $start" | bc -l | cut -c1-5) s"
cat "$clip" >/dev/null
"$bench" transcode "$work/tc" "$clip" "$runs" | tee "$work/tc.out"
rm -f "$clip"

# --- 3. the program against the bare ffmpeg command ---------------------------------------
program="$build/bin/reelwick"
cmake --build "$build" --target reelwick >/dev/null
cli="$work/cli"
mkdir -p "$cli/bundle/Resources" "$cli/home" "$cli/tmp" "$cli/in"
ac3="$cli/in/Film AC3.mkv"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=1920x1080:rate=25:duration=60" \
  -f lavfi -i "sine=frequency=440:duration=60" -ac 6 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a ac3 -b:a 384k "$ac3"
tiny="$cli/in/Tiny.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -y \
  -f lavfi -i "testsrc2=size=160x90:rate=25:duration=600" \
  -f lavfi -i "sine=frequency=440:duration=600" \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$tiny"
cat "$ac3" "$tiny" >/dev/null
# One timed run of the program: its settings, then `reelwick convert FILE`.
program_run() {  # copy(true|false) file
  printf '[vidorra]\nserver = false\n[ffmpeg]\ncopy = %s\nencrypt = false\n' "$1" \
    >"$cli/bundle/Resources/vidorra.toml"
  rm -rf "$cli/home/Movies"
  sync
  local start end
  start="$(now)"
  REELWICK_BUNDLE="$cli/bundle" REELWICK_HOME="$cli/home" TMPDIR="$cli/tmp" \
    "$program" convert "$2" >/dev/null
  end="$(now)"
  echo "$end - $start" | bc -l
}
bare_run() {  # ffmpeg arguments...
  rm -rf "$cli/bare"
  mkdir -p "$cli/bare"
  sync
  local start end
  start="$(now)"
  (cd "$cli/bare" && ffmpeg -hide_banner -loglevel error -nostdin -y "$@" -f hls -hls_time 5 \
    -hls_playlist_type vod -hls_segment_filename 'vidorra_%03d.ts' vidorra.m3u8)
  end="$(now)"
  echo "$end - $start" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
: >"$work/ac3-prog"; : >"$work/ac3-bare"; : >"$work/tiny-prog"; : >"$work/tiny-bare"
for _ in $(seq "$runs"); do
  bare_run -i "$ac3" -c:v copy -c:a aac >>"$work/ac3-bare"
  program_run true "$ac3" >>"$work/ac3-prog"
  bare_run -i "$tiny" -c:v libx264 -preset veryfast -crf 23 -c:a aac -ac 2 -b:a 128k >>"$work/tiny-bare"
  program_run false "$tiny" >>"$work/tiny-prog"
done
tiny_title="$(find "$cli/home/Movies" -name vidorra.m3u8 | head -1)"
tiny_size="$(ffprobe -v error -allowed_extensions ALL -select_streams v:0 \
  -show_entries stream=width,height -of csv=p=0 "$tiny_title")"
cli_figures="ac3_prog=$(median <"$work/ac3-prog") ac3_bare=$(median <"$work/ac3-bare") \
tiny_prog=$(median <"$work/tiny-prog") tiny_bare=$(median <"$work/tiny-bare") tiny_size=$tiny_size"
echo "$cli_figures"
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

# --- report ------------------------------------------------------------------------------
report="$(python3 - "$(result "$work/ours.out")" "$openssl_files" "$openssl_concat" \
  "$(result "$work/job.out")" "$(result "$work/tc.out")" "$load_before" "$load_after" \
  "$cli_figures" <<'PY'
import sys, re
def fields(text):
    return {k: v for k, v in re.findall(r"(\w+)=(\S+)", text)}
ours, job, tc = fields(sys.argv[1]), fields(sys.argv[4]), fields(sys.argv[5])
cli = fields(sys.argv[8])
files_s, concat_s = float(sys.argv[2]), float(sys.argv[3])
load_before, load_after = sys.argv[6], sys.argv[7]
mb = int(ours["bytes"]) / 1e6
rate = lambda s: mb / s
ours_r, files_r, concat_r = rate(float(ours["seconds"])), rate(files_s), rate(concat_s)
job_r = rate(float(job["seconds"]))
(bare, whole, to_page, after_page, poster, probe, first_probe, ffprobes, bare_cpu, job_cpu,
 poster_cpu, ffprobes_cpu) = (
    float(tc[k]) for k in ("bare", "job", "job_to_page", "job_poster", "poster", "probe",
                           "first_probe", "ffprobes", "bare_cpu", "job_cpu", "poster_cpu",
                           "ffprobes_cpu"))
lines = [
    f"encryption, {ours['segments']} segments, {mb:.0f} MB (one run each)",
    f"  encrypt::ts_aes per segment   {ours_r:8.1f} MB/s  ({float(ours['seconds']):.3f} s)",
    f"  openssl enc, one per segment  {files_r:8.1f} MB/s  ({files_s:.3f} s)",
    f"  openssl enc, one process      {concat_r:8.1f} MB/s  ({concat_s:.3f} s)",
    f"  ratio ts_aes / openssl        {ours_r / files_r:.2f} per segment, {ours_r / concat_r:.2f} one process (goal >= 0.9)",
    f"  whole encryption job          {job_r:8.1f} MB/s  ({float(job['seconds']):.3f} s, with page, probe and poster of a 3 s source)",
    f"conversion, {float(tc['duration']):.0f} s 1080p clip of {int(tc['source_bytes']) / 1e6:.0f} MB, copy mode, medians of {tc['runs']} rounds",
    f"  bare ffmpeg copy command      {bare:.3f} s  (processor {bare_cpu:.3f} s)",
    f"  whole conversion              {whole:.3f} s  ({whole / bare:.2f} x bare, goal <= 1.3; processor {job_cpu:.3f} s, {job_cpu / bare_cpu:.2f} x)",
    f"    up to its player page       {to_page:.3f} s  ({to_page / bare:.2f} x bare)",
    f"    after the page              {after_page:.3f} s  (the poster, when it has a run of its own)",
    f"  the job's probe, in-process   {probe * 1000:.1f} ms  (the process's first: {first_probe:.3f} s, loading libavformat)",
    f"  two ffprobe probes, parallel  {ffprobes:.3f} s  (processor {ffprobes_cpu:.3f} s)",
    f"  a poster run of its own       {poster:.3f} s  (processor {poster_cpu:.3f} s)",
    f"reelwick convert against the ffmpeg command, medians of {tc['runs']} runs",
    f"  60 s 1080p H.264 + AC-3, copy  {float(cli['ac3_prog']):.3f} s  vs ffmpeg -c:v copy -c:a aac -f hls {float(cli['ac3_bare']):.3f} s  ({float(cli['ac3_prog']) / float(cli['ac3_bare']):.2f} x, goal <= 1.3)",
    f"  600 s 160x90, re-encode        {float(cli['tiny_prog']):.3f} s  vs libx264 at native size {float(cli['tiny_bare']):.3f} s  ({float(cli['tiny_prog']) / float(cli['tiny_bare']):.2f} x; stored at {cli['tiny_size']})",
    f"load average (1/5/15 min): before {load_before}, after {load_after}",
]
print("\n".join(lines))
PY
)"
echo
echo "$report"
mkdir -p "$here/results"
stamp="$(date -u +%Y%m%dT%H%M%SZ)"
{ echo "# bench/media.sh $stamp"; echo "$report"; } >"$here/results/media-$stamp.txt"
