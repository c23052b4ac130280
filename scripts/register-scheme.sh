#!/usr/bin/env bash
# Makes zep:// links open Osmirandel for this user: writes its desktop entry
# into $XDG_DATA_HOME/applications (default ~/.local/share/applications) with
# the given binary and home, and makes it the scheme's default handler.
#
#   register-scheme.sh BINARY HOME ICON
#
# ICON is the application icon the build makes (build/src/images/generated/images/icon.png).
set -euo pipefail
shopt -u patsub_replacement 2>/dev/null || true
if [ $# -ne 3 ]; then
  echo "usage: $0 BINARY HOME ICON" >&2
  exit 2
fi
repo="$(cd "$(dirname "$0")/.." && pwd)"
absolute() { case $1 in /*) printf '%s' "$1" ;; *) printf '%s' "$PWD/$1" ;; esac; }
binary="$(absolute "$1")"
home="$(absolute "$2")"
if [ ! -x "$binary" ]; then
  echo "$0: $binary is not an executable program" >&2
  exit 1
fi
entry_name=osmirandel.desktop

for tool in update-desktop-database xdg-mime; do
  if ! command -v "$tool" >/dev/null; then
    echo "$0: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

# One Exec argument: quoted when it holds more than plain path characters
# (", `, $ and \ escaped inside the quotes), % doubled, and then every
# backslash doubled, as the key file's string escapes come first.
exec_arg() {
  local arg=$1
  case $arg in
    *$'\n'* | *$'\r'*)
      echo "$0: a path with a line break cannot go into a desktop entry: $arg" >&2
      exit 1
      ;;
  esac
  if [ -z "$arg" ] || [[ $arg == *[!A-Za-z0-9_/.,:+@=-]* ]]; then
    arg=${arg//\\/\\\\}
    arg=${arg//\"/\\\"}
    arg=${arg//\`/\\\`}
    arg=${arg//\$/\\\$}
    arg="\"$arg\""
  fi
  arg=${arg//%/%%}
  printf '%s' "${arg//\\/\\\\}"
}

exec_line="env $(exec_arg "SIGNER_ZEP_HOME=$home")"
# The web engine refuses its sandbox as root, as in run-app.sh.
if [ "$(id -u)" -eq 0 ]; then exec_line+=" QTWEBENGINE_DISABLE_SANDBOX=1"; fi
exec_line+=" $(exec_arg "$binary")"

data_home="${XDG_DATA_HOME:-$HOME/.local/share}"
apps="$data_home/applications"
icons="$data_home/icons/hicolor/64x64/apps"
mkdir -p "$apps" "$icons"
cp "$3" "$icons/osmirandel.png"

template="$(cat "$repo/packaging/linux/osmirandel.desktop.in")"
tmp="$(mktemp "$apps/.$entry_name.XXXXXX")"
trap 'rm -f "$tmp"' EXIT
printf '%s\n' "${template//@OSM_DESKTOP_EXEC@/"$exec_line"}" >"$tmp"
chmod 644 "$tmp"
mv -f "$tmp" "$apps/$entry_name"
trap - EXIT

update-desktop-database "$apps"
xdg-mime default "$entry_name" x-scheme-handler/zep
