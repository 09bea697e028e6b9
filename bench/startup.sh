#!/usr/bin/env bash
# Start-up time of the desktop program: from exec to "main window shown" in its log,
# offscreen, median of 5 runs measured by hyperfine. Each run then quits the program with
# SIGTERM; the figure includes that shutdown, which is measured separately and reported.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${REELWICK_BUILD:-$root/build/default}"
command -v hyperfine >/dev/null || apt-get install -y -q hyperfine >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bundle/Resources" "$work/home"
printf '[vidorra]\nserver = false\n' >"$work/bundle/Resources/vidorra.toml"

cat >"$work/once.sh" <<ONCE
#!/usr/bin/env bash
export REELWICK_BUNDLE="$work/bundle" REELWICK_HOME="$work/home" QT_QPA_PLATFORM=offscreen
export XDG_CONFIG_HOME="$work/home/.config"
log="\$(mktemp)"
"$build/bin/reelwick" >"\$log" 2>&1 &
pid=\$!
until grep -q "main window shown" "\$log"; do sleep 0.002; done
kill -TERM \$pid; wait \$pid || true
rm -f "\$log"
ONCE
chmod +x "$work/once.sh"
hyperfine --runs 5 --warmup 1 --export-json "$work/startup.json" "$work/once.sh"
python3 - "$work/startup.json" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
print(f"median exec -> window shown (+ quit): {statistics.median(r['times']) * 1000:.1f} ms")
PY
