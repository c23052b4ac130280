#!/usr/bin/env bash
# Runs a command on an X display of its own (a private Xvfb), so that no
# other test's windows or window manager share it. With --wm openbox the
# display gets openbox as its window manager before the command starts.
#   privatedisplay.sh [--wm none|openbox] -- command [arguments]
set -euo pipefail
wm=none
if [ "${1:-}" = "--wm" ]; then wm=$2; shift 2; fi
if [ "${1:-}" = "--" ]; then shift; fi

# A missing X server or window manager skips the test (CTest's SKIP_RETURN_CODE).
tools=Xvfb
if [ "$wm" = openbox ]; then tools="Xvfb openbox"; fi
for tool in $tools; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool not found" >&2
        exit 77
    fi
done

work=$(mktemp -d)
x_pid=""
wm_pid=""
cleanup() {
    if [ -n "$wm_pid" ]; then kill "$wm_pid" 2>/dev/null || true; fi
    if [ -n "$x_pid" ]; then kill "$x_pid" 2>/dev/null || true; fi
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Waits up to ten seconds for a file with content; else shows the log and fails.
wait_for() {
    local file=$1 what=$2 log=$3
    for _ in $(seq 200); do
        if [ -s "$file" ]; then return 0; fi
        sleep 0.05
    done
    echo "$what did not start" >&2
    cat "$log" >&2
    exit 1
}

# Xvfb picks a free display number and writes it once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
x_pid=$!
wait_for "$work/display" Xvfb "$work/xvfb.log"
export DISPLAY=":$(head -n1 "$work/display")"

case "$wm" in
none) ;;
openbox)
    # openbox runs its startup command once it manages the screen.
    openbox --sm-disable --startup "sh -c 'echo ready >$work/wm-ready'" >"$work/wm.log" 2>&1 &
    wm_pid=$!
    wait_for "$work/wm-ready" openbox "$work/wm.log"
    ;;
*)
    echo "unknown window manager: $wm" >&2
    exit 2
    ;;
esac

OSM_WINDOW_MANAGER=$wm "$@"
