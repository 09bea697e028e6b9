#!/usr/bin/env bash
# The Debian package reelwick-relay that cpack makes next to reelwick's:
#  1. its control data: the name, and dependencies (from dpkg-shlibdeps) without Qt, ffmpeg,
#     fonts or anything graphical; maintainer scripts that create the system user;
#  2. its files: the program and the system unit, nothing of the desktop program (and the
#     desktop package no longer holds the relay, so the two install side by side);
#  3. unpacked: the unit starts /usr/bin/reelwick-relay as its own user with the options of
#     /etc/reelwick-relay/options and reloads with SIGHUP; the program needs no library of
#     Qt and answers --help with its usage.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/deb/reelwick-relay_*.deb)"
app="$(ls "$work"/deb/reelwick_*.deb)"

[ "$(dpkg-deb -f "$deb" Package)" = reelwick-relay ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q 'libssl3' <<<"$depends" || fail "the library dependencies are missing: $depends"
if grep -Eio 'qt[0-9a-z-]*|ffmpeg|libav[a-z]*|font[a-z-]*|libx11|libgl[a-z]*|xdg-utils' <<<"$depends"; then
  fail "the relay depends on the desktop's packages: $depends"
fi
echo "ok: $(basename "$deb") depends on: $depends"

dpkg-deb -c "$deb" >"$work/contents"
grep -q '\./usr/bin/reelwick-relay$' "$work/contents" || fail "no /usr/bin/reelwick-relay"
grep -q '\./usr/lib/systemd/system/reelwick-relay\.service$' "$work/contents" || fail "no system unit"
if grep -E '\./usr/bin/reelwick$|/lib/reelwick/|applications/|icons/' "$work/contents"; then
  fail "the relay package holds the desktop program's files"
fi
if dpkg-deb -c "$app" | grep -E 'reelwick-relay'; then
  fail "the desktop package holds the relay's files too"
fi

dpkg-deb -e "$deb" "$work/control"
grep -q 'adduser --system' "$work/control/postinst" || fail "postinst creates no system user"
dpkg-deb -x "$deb" "$work/root"
unit="$work/root/usr/lib/systemd/system/reelwick-relay.service"
for line in 'ExecStart=/usr/bin/reelwick-relay $RELAY_OPTIONS' 'ExecReload=/bin/kill -HUP $MAINPID' \
  'User=reelwick-relay' 'EnvironmentFile=/etc/reelwick-relay/options' \
  'AmbientCapabilities=CAP_NET_BIND_SERVICE' 'WantedBy=multi-user.target'; do
  grep -qxF "$line" "$unit" || fail "the unit lacks \"$line\""
done
program="$work/root/usr/bin/reelwick-relay"
if ldd "$program" | grep -Ei 'qt|libav|fontconfig'; then fail "the program links the desktop's libraries"; fi
"$program" --help >"$work/help" || fail "--help failed"
grep -q '^usage: reelwick-relay --listen HOST:PORT' "$work/help" || fail "--help: $(cat "$work/help")"
grep -q -- '--redirect-http' "$work/help" || fail "--help does not name --redirect-http"
echo "ok: the unit starts /usr/bin/reelwick-relay as reelwick-relay, and --help prints the usage"
