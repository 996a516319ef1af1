#!/usr/bin/env bash
# Builds the release and the sanitizer (ASan+UBSan) presets and runs every
# test of both.  The last lines are ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=${JOBS:-$(nproc)}
status=0
for preset in release asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
done
for preset in release asan; do
  echo "=== ctest: $preset ==="
  ctest --preset "$preset" -j "$JOBS" --timeout 600 || status=1
done
exit $status
