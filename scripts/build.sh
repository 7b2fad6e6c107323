#!/usr/bin/env bash
# Configures and builds into build/ (Ninja), or into $VELLICOR_BUILD_DIR when that is set. Extra
# arguments go to the build step ("--target vellicor").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELLICOR_BUILD_DIR:-build}
if [[ ! -f $build/build.ninja ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${VELLICOR_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
fi
cmake --build "$build" "$@"
