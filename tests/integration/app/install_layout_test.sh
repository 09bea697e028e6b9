#!/usr/bin/env bash
# The installed layout as a desktop finds it: a staged `cmake --install` holds the desktop
# entry and the application icon at 256x256 and at 64x64 under hicolor, each PNG of its size.
#   install_layout_test.sh BUILD_DIR
set -euo pipefail
build="$1"
stage="$(mktemp -d /tmp/reelwick-install-XXXXXX)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null

failures=0
# Width and height of a PNG, from its IHDR chunk.
png_size() {
  od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}
for size in 256x256 64x64; do
  icon="$stage/usr/share/icons/hicolor/$size/apps/org.reelwick.Reelwick.png"
  if [ ! -f "$icon" ]; then
    echo "missing: $icon"; failures=$((failures + 1)); continue
  fi
  actual="$(png_size "$icon")"
  if [ "$actual" != "$size" ]; then
    echo "$icon is $actual, not $size"; failures=$((failures + 1))
  fi
done
desktop="$stage/usr/share/applications/org.reelwick.Reelwick.desktop"
if ! grep -qx 'Icon=org.reelwick.Reelwick' "$desktop"; then
  echo "the desktop entry does not name the icon"; failures=$((failures + 1))
fi
if [ "$failures" -ne 0 ]; then exit 1; fi
echo "installed layout: both icon sizes and the desktop entry are in place"
