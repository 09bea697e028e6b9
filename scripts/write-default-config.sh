#!/usr/bin/env bash
# Writes <Resources>/vidorra.toml with this installation's defaults: a freshly drawn web
# password (10 letters and digits) and a freshly drawn 16-character authentication key.
# An existing file is kept, so a rebuild keeps both; only a file that still carries the
# password every installation once shared ("4081926") gets a fresh one.
set -euo pipefail
dir="$1"
file="$dir/vidorra.toml"
mkdir -p "$dir"

# n random letters and digits from the kernel's random source.
draw() {
  local out=""
  while [ "${#out}" -lt "$1" ]; do
    out+="$(LC_ALL=C tr -dc 'A-Za-z0-9' </dev/urandom | head -c "$1" || true)"
  done
  printf '%s' "${out:0:$1}"
}

if [ -e "$file" ]; then
  if grep -q '^password = "4081926"$' "$file"; then
    password="$(draw 10)"
    sed -i "s/^password = \"4081926\"\$/password = \"$password\"/" "$file"
    echo "reelwick: drew a new web password for this installation; it is in $file"
  fi
  exit 0
fi

password="$(draw 10)"
key="$(draw 16)"
umask 077
cat >"$file.tmp" <<TOML
# Reelwick's configuration, read once at start. Nothing writes this file at run time.

# Folders whose new video files are converted automatically:
# watch = ["/home/me/Videos/inbox"]

[install]
# The web password of this installation, drawn when it was built; [vidorra] password
# replaces it.
password = "$password"
# AES-128 key and digest salt of the login cookie: exactly 16 characters, kept secret.
authkey = "$key"

[vidorra]
server = true
# 80, 443 or 1025-65535; any other value is ignored and 9003 is used.
port = 9003
# Other origins whose pages may use the library with the visitor's login (none by default):
# cors_origins = ["https://media.example.org"]
# password = "your own password"
# gateway = "gateway.example.org"

[ffmpeg]
h264 = "libx264"
copy = true
encrypt = false
# "chinese": the Chinese subtitle and the first audio track; "all": every text subtitle and
# every audio track, selectable in players.
tracks = "chinese"
# Heights of lower renditions for slow links, e.g. [720, 480]; none by default.
ladder = []
# Thumbnails over the seek bar.
previews = false
TOML
mv "$file.tmp" "$file"
echo "reelwick: wrote $file; the web password is in it (install.password)"
