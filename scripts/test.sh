#!/usr/bin/env bash
# Builds the release, the ASan+UBSan and the ThreadSanitizer presets and
# the libFuzzer targets (clang), and runs every test of each: the fuzz
# preset's tests are bounded runs of each target.  Also builds the plain
# Release configuration (-O3) a user gets without a preset, with warnings
# as errors.  The last lines are ctest's summaries.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
JOBS=${JOBS:-$(nproc)}
PRESETS=(release asan tsan fuzz)
status=0
for preset in "${PRESETS[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$JOBS"
done
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=Release -DTG_WERROR=ON >/dev/null
cmake --build build/plain -j "$JOBS"
for preset in "${PRESETS[@]}"; do
  echo "=== ctest: $preset ==="
  ctest --preset "$preset" -j "$JOBS" --timeout 600 2>&1 | tee "build/$preset/ctest.log" || status=1
done
# Each release test binary once more as one process, its cases shuffled
# and run twice: no case may rely on the fresh process ctest gives it.
echo "=== one process each: release ==="
mapfile -t binaries < <(ctest --preset release -N -V |
  sed -n 's/^.*Test command: \([^ ]*\) "--gtest_filter=.*/\1/p' | sort -u)
[ ${#binaries[@]} -gt 0 ] || { echo "no test binaries found"; status=1; }
failed=()
for bin in "${binaries[@]}"; do
  if timeout 900 "$bin" --gtest_shuffle --gtest_repeat=2 >build/release/one-process.log 2>&1; then
    echo "passed: ${bin#"$PWD/"}"
  else
    status=1
    failed+=("${bin#"$PWD/"}")
    grep -E '^\[  FAILED  \] |Randomizing' build/release/one-process.log || tail -20 build/release/one-process.log
    echo "FAILED: ${bin#"$PWD/"}"
  fi
done
one_process="$((${#binaries[@]} - ${#failed[@]})) of ${#binaries[@]} test binaries passed as one process${failed[*]:+; failed: ${failed[*]}}"

echo "=== summary: one process each (release) ==="
echo "$one_process"
# Each preset's summary once more, so the closing lines show them all
# (the release build's last).
for ((i = ${#PRESETS[@]} - 1; i >= 0; i--)); do
  preset=${PRESETS[$i]}
  echo "=== summary: $preset ==="
  sed -n '/tests passed\|tests failed/,$p' "build/$preset/ctest.log"
done
exit $status
