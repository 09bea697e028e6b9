#!/usr/bin/env bash
# clang-format (.clang-format) over every tracked C++ file of src/, tools/, tests/ and bench/.
# With --check nothing is changed: it lists what is not formatted and fails.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run -Werror)
git ls-files -z -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' 'tests/*.h' \
  'bench/*.cpp' 'bench/*.h' | xargs -0 clang-format "${mode[@]}"
