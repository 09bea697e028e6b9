#!/usr/bin/env bash
# Installs what building, running and testing Reelwick needs on Debian 12.
# Idempotent: packages already present are not touched, npm installs only when the
# lock file changed since the last install.
set -euo pipefail

APT_PACKAGES=(
  # toolchain
  g++ lld cmake ninja-build pkg-config git ca-certificates curl ccache
  # libraries
  qt6-base-dev libboost-dev libssl-dev libcurl4-openssl-dev libtomlplusplus-dev
  libyaml-cpp-dev nlohmann-json3-dev libpugixml-dev libkainjow-mustache-dev
  libspdlog-dev libzip-dev zipcmp zipmerge ziptool zlib1g-dev libbrotli-dev
  # compressed copies of the web files in the resource pack
  gzip brotli
  # the icon font cut down to the icons the pages use
  python3-fonttools python3-brotli
  # media tools packed into the executable, CJK font for the interface
  ffmpeg fonts-noto-cjk
  # in-process probing of sources (headers; the libraries come with ffmpeg)
  libavformat-dev
  # tests
  libgtest-dev libgmock-dev nodejs chromium xauth openssl
  # a player nobody here wrote, for the title of several renditions
  mpv
  # desktop end-to-end test: X server, session and accessibility buses, dogtail, a tray host,
  # input and screenshots
  xvfb dbus-x11 at-spi2-core python3-dogtail trayer xdotool imagemagick
)

# --checks adds the tools of the code checks that CI runs (.ci/run).
if [ "${1:-}" = "--checks" ]; then
  APT_PACKAGES+=(clang-format clang-tidy)
fi

missing=()
for p in "${APT_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's nodejs comes without npm; NodeSource's carries its own.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get install -y -q --no-install-recommends npm
fi

# Front-end and test packages (npm); reinstalled only when package-lock.json changes.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
for dir in "$root/frontend" "$root/tests/e2e" "$root/tests/integration/publish"; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.lock-stamp"
  sum="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
    echo "setup: npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund)
    echo "$sum" >"$stamp"
  fi
done
