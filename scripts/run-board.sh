#!/usr/bin/env bash
# Builds the host board image if needed and starts it in a board root
# directory (default ./board, or $BOARD_ROOT), showing what it does.  When
# the board restarts (watchdog, reset) the image exits with status 86 and
# is started again on the same board root, as the board's power-on would.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "${JOBS:-$(nproc)}" --target trunkgw
IMAGE=$PWD/build/release/platform/board/trunkgw
ROOT=${BOARD_ROOT:-$PWD/board}
mkdir -p "$ROOT"
cd "$ROOT"
RESTART_STATUS=86
while :; do
  status=0
  "$IMAGE" || status=$?
  [ "$status" -eq "$RESTART_STATUS" ] || exit "$status"
  echo "board: restart"
done
