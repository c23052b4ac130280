#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
# Safe to run again.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  build-essential cmake pkg-config ca-certificates \
  qtbase5-dev qtbase5-dev-tools qtdeclarative5-dev qtdeclarative5-dev-tools \
  qtquickcontrols2-5-dev qtwebengine5-dev libqt5websockets5-dev libqt5sql5-sqlite libqt5svg5-dev \
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts \
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2 \
  qml-module-qtquick-dialogs qml-module-qtqml-models2 qml-module-qtgraphicaleffects \
  qml-module-qt-labs-platform qml-module-qt-labs-folderlistmodel qml-module-qtwebengine \
  qml-module-qttest qml-module-qtquick-privatewidgets \
  qttranslations5-l10n \
  libssl-dev openssl libp11-dev libp11-kit-dev libpcsclite-dev libsqlite3-dev sqlite3 \
  libpoco-dev libboost-log-dev libboost-dev \
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core python3-fonttools librsvg2-bin openbox \
  softhsm2 opensc pcscd pcsc-tools vsmartcard-vpcd vsmartcard-vpicc \
  python3 python3-aiohttp python3-cryptography python3-websockets python3-pycryptodome \
  util-linux iproute2 procps \
  desktop-file-utils xdg-utils libglib2.0-bin \
  trayer xdotool x11-utils libxcb1-dev \
  clang libclang-rt-14-dev clang-format-14
