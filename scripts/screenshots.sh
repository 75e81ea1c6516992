#!/usr/bin/env bash
# Takes the README's screenshots from the real program: docs/main-window.png (the main window
# after a short exchange with the terminal simulator) and docs/sequence-editor.png ("Zmiana").
#
#   scripts/screenshots.sh [build-dir]
#
# Builds ulmido and ulmido-terminal in build-dir (default build-pkg), then runs everything in a
# network namespace of its own (unshare), so that the ports 1024 and 8024 of the host are not
# touched, on an X server of its own (Xvfb). Needs xvfb, xdotool, x11-apps and imagemagick, and
# uses openbox, when installed, for the title bars.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-pkg}")"

if [ "${ULMIDO_SCREENSHOTS_INSIDE:-}" != 1 ]; then
    if [ ! -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    fi
    cmake --build "$build" -j"$(nproc)" --target ulmido ulmido-terminal
    exec env ULMIDO_SCREENSHOTS_INSIDE=1 unshare --map-root-user --net "$0" "$build"
fi

# From here on inside the namespace: only its own loopback interface.
ip link set lo up
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The two files, as an operator might keep them: the command list in Windows-1250, and twelve
# function-key records of 64 bytes.
printf '%s\r\n' "A0 Pomiary L0-L3 z datą i czasem" "A1 Pomiary L4-L7 z datą i czasem" \
    "05 Odczyt stanu wejść" "15 Zdalne załączenie wyjścia" |
    iconv -f UTF-8 -t WINDOWS-1250 >"$work/rozkazy.txt"
for line in '"AT",0D,0A' '02,"ABC",03' 'ATI' '0C,02,00,12,34,05,00,00,00,00,00,00,00,"Y"' \
    '"Hello!"'; do
    printf '%s' "$line" | head -c 64
    head -c $((64 - ${#line})) /dev/zero
done >"$work/VZL350TEST.DAT"
head -c $((64 * 7)) /dev/zero >>"$work/VZL350TEST.DAT"

# An X server of its own; it picks a free display number.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
# With a window manager (openbox) the windows get their title bars; without one, the bare windows.
wm=""
if command -v openbox >/dev/null; then
    openbox --sm-disable >"$work/wm.log" 2>&1 &
    pids+=($!)
    wm=openbox
    sleep 1
fi
shot() { # window file
    if [ -n "$wm" ]; then
        import -silent -frame -window "$1" "$2"
    else
        xwd -silent -id "$1" | convert xwd:- "$2"
    fi
}

(cd "$work" && exec "$build/app/ulmido") >"$work/ulmido.log" 2>&1 &
pids+=($!)
main="$(xdotool search --sync --onlyvisible --name '^Ulmido' | head -n 1)"
sleep 1

click() { # x y inside the main window
    xdotool mousemove --window "$main" "$1" "$2" click 1
    sleep 0.3
}
# Answers go to the simulator's port: "Port terminala" 9000, then "Wyślij" with an empty line.
click 188 42
xdotool key ctrl+a type 9000
click 540 84

cat >"$work/scenario.txt" <<'SCENARIO'
event 03 130 102
measure 0 123 456 789 ABC
measure 1 0 12 3FF FFF
text ABCD
command 3 15 01 02 03 04 05 06 07
raw "Hello!"
listen 3
SCENARIO
"$build/terminal-sim/ulmido-terminal" --type Y --object 1234 --to 127.0.0.1:8024 \
    --listen 127.0.0.1:9000 --script "$work/scenario.txt" >"$work/terminal.log" 2>&1 &
terminal=$!
sleep 1.5
# "Wyślij rozkaz" with the second command of the list (A1: date and time), answered by the
# simulator while it listens.
click 320 92
wait "$terminal" || { cat "$work/terminal.log"; exit 1; }
# A data line typed, not sent.
click 300 122
xdotool type '"AT",0D,0A'
sleep 0.5

shot "$main" "$root/docs/main-window.png"

click 540 156 # "Zmiana"
editor="$(xdotool search --sync --onlyvisible --name '^Sekwencje' | head -n 1)"
sleep 1
shot "$editor" "$root/docs/sequence-editor.png"
echo "docs/main-window.png and docs/sequence-editor.png written"
