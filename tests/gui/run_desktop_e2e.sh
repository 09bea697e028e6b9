#!/usr/bin/env bash
# End-to-end desktop scenario: the real reelwick under Xvfb with a private session bus, the
# AT-SPI bus and a tray host (trayer), driven through its accessibility tree by dogtail
# (desktop_e2e.py). Screenshots and logs land in the artefact folder.
#   run_desktop_e2e.sh REELWICK_EXECUTABLE ARTIFACT_DIR
set -euo pipefail
exe="$1"
artifacts="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mkdir -p "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/*.log

work="$(mktemp -d /tmp/reelwick-gui-XXXXXX)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own; Xvfb names the free display number it took.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$artifacts/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"

# A private session bus and the accessibility bus on it.
dbus-daemon --session --nofork --print-address=4 4>"$work/bus" 2>"$artifacts/dbus.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="$(head -1 "$work/bus")"
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$artifacts/at-spi.log" &
pids+=($!)

mkdir -p "$work/home/Movies" "$work/bundle/Resources" "$work/clips" "$work/bin" "$work/tmp"
mkdir -m 0700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
# The browser opener: records the address it was asked to open.
cat >"$work/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
SH
chmod +x "$work/bin/xdg-open"

port="$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
# Re-encoding up-scaled clips is slow enough to watch the progress bar move.
cat >"$work/bundle/Resources/vidorra.toml" <<TOML
[vidorra]
server = true
port = $port
[ffmpeg]
copy = false
preset = "veryslow"
resolution = "720p"
TOML
for name in Harbour Lantern; do
  ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=10:duration=6 \
    -f lavfi -i sine=duration=6 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac \
    "$work/clips/$name.mp4"
done

export REELWICK_HOME="$work/home" REELWICK_BUNDLE="$work/bundle" TMPDIR="$work/tmp"
# The user settings folder follows the test home, whatever the session says.
export XDG_CONFIG_HOME="$work/home/.config"
export QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
export PATH="$work/bin:$PATH"
export E2E_WORK="$work" E2E_ARTIFACTS="$artifacts" E2E_PORT="$port" E2E_EXE="$exe"

trayer --edge top --align right --widthtype request --height 32 --SetDockType false \
  >"$artifacts/trayer.log" 2>&1 &
pids+=($!)
export E2E_TRAYER_PID=$!

# dogtail refuses to start unless it believes accessibility is on.
GTK_MODULES=gail:atk-bridge /usr/bin/python3 "$here/desktop_e2e.py"
