#!/usr/bin/env bash
# Automatic mode, measured on the real program in headless mode (`reelwick --headless`) with a
# temporary bundle, home and watched folder:
#   1. latency from a clip's creation in the watched folder to its title being listed by the
#      web library's /djs (10-second 1080p H.264/AAC clip, copy mode, median of 5);
#   2. the program's memory while 2,000 video files arrive at once (RSS before, peak, and
#      after the burst was taken in);
#   3. idle CPU of headless mode with 1,000 watched folders (30 s).
# Usage: bench/watcher.sh [--build build/default] [--runs 5] [--files 2000] [--folders 1000]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
runs=5 files=2000 folders=1000 idle=30
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --folders) folders="$2"; shift 2 ;;
    --idle) idle="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$build/bin/reelwick" ] || cmake --build "$build" --target reelwick
mkdir -p "$root/bench/results"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
  -f lavfi -i sine=duration=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "$work/clip10.mp4"
ffmpeg -hide_banner -loglevel error -nostdin -f lavfi -i testsrc=size=160x120:rate=10:duration=1 \
  -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$work/tiny.mp4"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$build/bin/reelwick" "$work" "$runs" "$files" "$folders" "$idle" <<'PY' | tee "$root/bench/results/watcher.txt"
import json, os, shutil, signal, socket, statistics, subprocess, sys, time, urllib.request

exe, work, runs, files, folders, idle = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:])
PASSWORD = "bench password"

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

class Program:
    """The real program, headless, over a fresh bundle, home and watched folder."""
    def __init__(self, name, setup=None):
        self.dir = os.path.join(work, name)
        self.watch = os.path.join(self.dir, "watch")
        for sub in ("bundle/Resources", "home/Movies", "tmp", "watch"):
            os.makedirs(os.path.join(self.dir, sub))
        if setup:
            setup(self.watch)
        self.port = free_port()
        with open(os.path.join(self.dir, "bundle/Resources/vidorra.toml"), "w") as f:
            f.write(f'watch = ["{self.watch}"]\n[vidorra]\nport = {self.port}\n'
                    f'password = "{PASSWORD}"\n[ffmpeg]\ncopy = true\n'
                    '[install]\nauthkey = "Hv8qLw2nTc6yRb4k"\n')
        env = dict(os.environ, REELWICK_BUNDLE=os.path.join(self.dir, "bundle"),
                   REELWICK_HOME=os.path.join(self.dir, "home"), TMPDIR=os.path.join(self.dir, "tmp"),
                   XDG_CONFIG_HOME=os.path.join(self.dir, "home", ".config"))
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        self.env = env
        self.log = os.path.join(self.dir, "log")
        self.proc = subprocess.Popen([exe, "--headless"], env=env, stdout=open(self.log, "w"),
                                     stderr=subprocess.STDOUT)
        self.wait_log("folder watcher: watching")
        self.cookie = None

    def wait_log(self, text, timeout=120):
        end = time.time() + timeout
        while time.time() < end:
            if text in open(self.log, errors="replace").read():
                return
            time.sleep(0.01)
        raise SystemExit(f"timed out waiting for {text!r} in the log")

    def djs(self):
        if self.cookie is None:
            request = urllib.request.Request(
                f"http://127.0.0.1:{self.port}/api/v1/user/login",
                data=json.dumps({"password": PASSWORD}).encode(),
                headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(request) as answer:
                self.cookie = answer.headers["Set-Cookie"].split(";")[0]
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/djs",
                                         headers={"Cookie": self.cookie})
        with urllib.request.urlopen(request) as answer:
            return answer.read().decode()

    def status(self, key):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1])

    def cpu_ticks(self):
        fields = open(f"/proc/{self.proc.pid}/stat").read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=30)

# 1. Latency from creation to listed.
program = Program("latency")
program.djs()
latencies = []
for i in range(runs):
    title = f"Bench Clip {i}"
    started = time.monotonic()
    shutil.copyfile(os.path.join(work, "clip10.mp4"), os.path.join(program.watch, title + ".mp4"))
    while title not in program.djs():
        time.sleep(0.01)
    latencies.append(time.monotonic() - started)
program.stop()
# The same conversion from the command line, for the share of the conversion itself.
converts = []
for i in range(runs):
    source = os.path.join(work, f"Convert Clip {i}.mp4")
    shutil.copyfile(os.path.join(work, "clip10.mp4"), source)
    started = time.monotonic()
    subprocess.run([exe, "convert", source], env=program.env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    converts.append(time.monotonic() - started)
print(f"latency creation -> listed by /djs, 10 s 1080p clip, copy mode: median "
      f"{statistics.median(latencies):.2f} s (runs: {', '.join(f'{x:.2f}' for x in latencies)}); "
      f"`reelwick convert` of the same clip: median {statistics.median(converts):.2f} s")

# 2. Memory while files arrive at once.
program = Program("burst")
time.sleep(1)
before = program.status("VmRSS")
peak = before
started = time.monotonic()
for i in range(files):
    shutil.copyfile(os.path.join(work, "tiny.mp4"), os.path.join(program.watch, f"burst-{i:04d}.mp4"))
    if i % 50 == 0:
        peak = max(peak, program.status("VmRSS"))
arrived = time.monotonic() - started
end = time.monotonic() + 10
while time.monotonic() < end:  # the event loop takes in the burst (1,000 queued, the rest waits)
    peak = max(peak, program.status("VmRSS"))
    time.sleep(0.05)
after = program.status("VmRSS")
hwm = program.status("VmHWM")
program.stop()
print(f"RSS with {files} files arriving at once ({arrived:.1f} s to copy): before {before / 1024:.1f} MiB, "
      f"peak {max(peak, hwm) / 1024:.1f} MiB (VmHWM {hwm / 1024:.1f} MiB), "
      f"10 s later {after / 1024:.1f} MiB")

# 3. Idle CPU with many watched folders.
def make_tree(watch):
    for i in range(folders):
        os.makedirs(os.path.join(watch, f"group-{i // 100:02d}", f"folder-{i:04d}"), exist_ok=True)
program = Program("idle", make_tree)
time.sleep(2)
ticks, t0 = program.cpu_ticks(), time.monotonic()
time.sleep(idle)
used = (program.cpu_ticks() - ticks) / os.sysconf("SC_CLK_TCK")
elapsed = time.monotonic() - t0
watching = [l for l in open(program.log, errors="replace") if "folder watcher: watching" in l][0].strip()
threads = program.status("Threads")
rss = program.status("VmRSS")
program.stop()
print(f"idle headless with {folders} watched folders ({watching.split('] ')[1]}): "
      f"{100 * used / elapsed:.3f} % of one core over {elapsed:.0f} s, {threads} threads, RSS {rss / 1024:.1f} MiB")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
