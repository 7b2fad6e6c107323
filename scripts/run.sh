#!/usr/bin/env bash
# Installs what building and running need and is missing, builds the application and starts it
# in the current desktop session (build/, or $VELLICOR_BUILD_DIR when that is set; a new build
# folder is configured without the tests). Arguments go to the application.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
VELLICOR_BUILD_TESTS=OFF ./scripts/build.sh --target vellicor
exec "${VELLICOR_BUILD_DIR:-build}/bin/vellicor" "$@"
