#!/usr/bin/env bash
# Installs what is needed, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${SKIP_INSTALL:-0}" != "1" ]; then bash scripts/install-deps.sh; fi
bash scripts/build.sh
# The web engine refuses its sandbox as root; users are never root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
cd "${BUILD_DIR:-build}"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)" --timeout 600 \
  -LE '^(sanitized|fuzz)$' || status=$?
# Then the sanitized and fuzz build folders and their runs, with each other:
# their builds beside the timed waits of the tests above would cost those
# their margin.
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)" --timeout 600 \
  -L '^(sanitized|fuzz)$' || status=$?
exit "$status"
