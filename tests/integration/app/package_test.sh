#!/usr/bin/env bash
# The installed layout holds no settings and no secret, and names the installed program:
#  1. `cmake --install` into a scratch prefix: no vidorra.* file anywhere, the desktop entry
#     and the systemd user unit start <prefix>/bin/reelwick;
#  2. the Debian package built by cpack: `dpkg-deb -c` lists no settings file, no
#     post-install step exists, the maintainer scripts write no settings file, and the entry
#     and unit start /usr/bin/reelwick.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
settings="$(find "$prefix" -name 'vidorra.*')"
[ -z "$settings" ] || fail "cmake --install wrote settings: $settings"
grep -qx "Exec=$prefix/bin/reelwick" "$prefix/share/applications/org.reelwick.Reelwick.desktop" ||
  fail "desktop entry: $(grep Exec= "$prefix/share/applications/org.reelwick.Reelwick.desktop")"
grep -qx "ExecStart=$prefix/bin/reelwick --headless" "$prefix/lib/systemd/user/reelwick.service" ||
  fail "user unit: $(grep ExecStart= "$prefix/lib/systemd/user/reelwick.service")"
echo "ok: cmake --install writes no settings; the entry and the unit start $prefix/bin/reelwick"

(cd "$work" && cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log") ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/deb/reelwick_*.deb)"
dpkg-deb -c "$deb" >"$work/contents"
if grep -E 'vidorra\.|reelwick-default-config' "$work/contents"; then
  fail "the package holds settings"
fi
grep -q '\./usr/bin/reelwick$' "$work/contents" || fail "no /usr/bin/reelwick in the package"
dpkg-deb -e "$deb" "$work/control"
[ ! -e "$work/control/postinst" ] || fail "the package has a post-install step"
for script in "$work"/control/{preinst,postinst,prerm,postrm}; do
  [ -e "$script" ] || continue
  # Settings may only be removed (purge of an earlier package's file), never written.
  if grep -vE '^\s*#|rm -f ' "$script" | grep -nE 'vidorra|default-config|authkey|password'; then
    fail "$(basename "$script") writes settings"
  fi
done
dpkg-deb -x "$deb" "$work/root"
grep -qx 'Exec=/usr/bin/reelwick' "$work/root/usr/share/applications/org.reelwick.Reelwick.desktop" ||
  fail "packaged desktop entry"
grep -qx 'ExecStart=/usr/bin/reelwick --headless' "$work/root/usr/lib/systemd/user/reelwick.service" ||
  fail "packaged user unit"
echo "ok: $(basename "$deb") holds no settings file and writes none; entry and unit start /usr/bin/reelwick"
