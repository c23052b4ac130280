#!/usr/bin/env bash
# Installs what is needed, builds and starts Osmirandel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export SIGNER_ZEP_HOME=${SIGNER_ZEP_HOME:-$HOME/.osmirandel}
mkdir -p "$SIGNER_ZEP_HOME"
# zep:// links from the browser then reach this build with this home.
bash scripts/register-scheme.sh "${BUILD_DIR:-build}/src/Osmirandel" "$SIGNER_ZEP_HOME" \
  "${BUILD_DIR:-build}/src/images/generated/images/icon.png" ||
  echo "run-app.sh: zep:// links are not registered; the application starts anyway" >&2
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "${BUILD_DIR:-build}/src/Osmirandel" "$@"
