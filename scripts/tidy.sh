#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) over the program's own sources: every translation unit
# of src/ and tools/ in the build's compile_commands.json, two at a time. The precompiled
# headers are GCC's, which clang cannot read, so they are taken out of a copy of the
# database. Usage: scripts/tidy.sh [build folder, default build/default] [file regex]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
files="${2:-^$root/(src|tools)/}"
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure first" >&2; exit 1; }
db="$(mktemp -d)"
trap 'rm -rf "$db"' EXIT
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'PY'
import json, re, sys
entries = json.load(open(sys.argv[1]))
for entry in entries:
    command = entry["command"]
    command = re.sub(r" -include \S*cmake_pch\.hxx", "", command)
    command = command.replace(" -Winvalid-pch", "")
    entry["command"] = command
json.dump(entries, open(sys.argv[2], "w"))
PY
started=$SECONDS
status=0
# clang 14 does not announce C++20 coroutines the way libstdc++ and Boost.Asio look for them.
run-clang-tidy -p "$db" -j 2 -quiet -extra-arg=-D__cpp_impl_coroutine=201902L \
  -extra-arg=-DBOOST_ASIO_HAS_CO_AWAIT=1 -extra-arg=-DBOOST_ASIO_HAS_STD_COROUTINE=1 "$files" >"$db/out" 2>&1 || status=$?
sed 's/\x1b\[[0-9;]*m//g' "$db/out" | grep -v -e '^[0-9]* warnings\? generated' \
  -e '^Suppressed [0-9]* warnings' -e '^Use -header-filter=' -e '^clang-tidy-[0-9]* ' || true
echo "tidy: $((SECONDS - started)) s, exit status $status"
exit "$status"
