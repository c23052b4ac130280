#!/usr/bin/env bash
# Configures and builds everything into build/ (or $BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
# The project's own code builds without a warning. The run command and the
# test command build the folder alike, so that either one after the other
# rebuilds only what changed.
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSM_WERROR="${OSM_WERROR:-ON}"
cmake --build "$BUILD_DIR" -j"$(nproc)"
