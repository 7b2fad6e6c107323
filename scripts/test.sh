#!/usr/bin/env bash
# Installs what is missing (what building and running need, the test desktop and the programs
# the tests drive), builds into build/ with the tests and runs every test: the headless "unit"
# tests directly, the "desktop" tests inside the project's own virtual desktop.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests
VELLICOR_BUILD_TESTS=ON ./scripts/build.sh
jobs=$(nproc)
status=0
(cd build && QT_QPA_PLATFORM=offscreen ctest -L unit --output-on-failure -j "$jobs" --timeout 300) || status=1
DESKTOP_SESSION_LOGS="$PWD/build/desktop-logs" ./scripts/desktop-session.sh \
  bash -c 'cd build && ctest -L desktop --output-on-failure --timeout 300' || status=1
exit $status
