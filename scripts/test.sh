#!/usr/bin/env bash
# Installs what is missing, builds Reelwick with its tests and runs the whole suite.
# REELWICK_PRESET=asan runs it under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
preset="${REELWICK_PRESET:-default}"
bash scripts/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
export QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" --parallel 2 --timeout 600 "$@"
