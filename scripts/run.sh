#!/usr/bin/env bash
# Installs what is missing, builds the application and starts it in the current desktop session
# (build/, or $VELLICOR_BUILD_DIR when that is set). Arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh --target vellicor
exec "${VELLICOR_BUILD_DIR:-build}/bin/vellicor" "$@"
