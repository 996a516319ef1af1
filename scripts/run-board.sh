#!/usr/bin/env bash
# Builds the host board image if needed and starts it in a board root
# directory (default ./board), showing what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target trunkgw
ROOT=${BOARD_ROOT:-$PWD/board}
mkdir -p "$ROOT"
cd "$ROOT"
exec "$OLDPWD/build/release/platform/board/trunkgw"
