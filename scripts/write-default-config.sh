#!/usr/bin/env bash
# Writes <Resources>/vidorra.toml with the installation's default web password and a freshly
# drawn 16-character authentication key, unless the file exists already.
set -euo pipefail
dir="$1"
file="$dir/vidorra.toml"
mkdir -p "$dir"
[ -e "$file" ] && exit 0
key="$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c 16 || true)"
umask 077
cat >"$file.tmp" <<TOML
# Reelwick's configuration, read once at start. Nothing writes this file at run time.

# Folders whose new video files are converted automatically:
# watch = ["/home/me/Videos/inbox"]

[install]
# The web password unless [vidorra] password is set.
password = "4081926"
# AES-128 key and digest salt of the login cookie: exactly 16 characters, kept secret.
authkey = "$key"

[vidorra]
server = true
port = 9003
# password = "your own password"
# gateway = "gateway.example.org"

[ffmpeg]
h264 = "libx264"
copy = true
encrypt = false
TOML
mv "$file.tmp" "$file"
