#!/usr/bin/env bash
# Configures and builds into build/ (Ninja), or into $VELLICOR_BUILD_DIR when that is set. Extra
# arguments go to the build step ("--target vellicor"). VELLICOR_BUILD_TESTS=OFF configures a new
# build folder without the tests and benchmarks (no test libraries needed); =ON turns them on in
# a folder configured without them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELLICOR_BUILD_DIR:-build}
tests=${VELLICOR_BUILD_TESTS:-}
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VELLICOR_BUILD_TYPE:-RelWithDebInfo}" \
    -DVELLICOR_BUILD_TESTS="${tests:-ON}" >/dev/null
elif [[ $tests == ON ]] && grep -qx 'VELLICOR_BUILD_TESTS:BOOL=OFF' "$build/CMakeCache.txt"; then
  cmake -S . -B "$build" -DVELLICOR_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" "$@"
