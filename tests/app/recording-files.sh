#!/bin/sh
# The recording file, and the ports, as the built program meets them, one case a run:
#
#   recording-files.sh CASE ULMIDO CAPTURE_CHECK
#
# Each Ulmido runs offscreen in a network namespace of its own (unshare --net), so that it binds
# the fixed ports 1024 and 8024 of no one else and two can run at once. Needs root for the
# namespaces; without it the case exits 77 (skipped).
#
#   second-recorder  a second Ulmido given the file that a first one records to is refused at once,
#                    the reason on standard error, and the first one's file is left whole
#   named-pipe       a named pipe without a reader is refused at once, not waited on
#   device           a device is refused at once
#   missing-folder   a file in a folder that does not exist: refused at once, in one Polish line
#   port-in-use      a channel's port held already: told on standard error too, in Polish
#   caption          the window's caption says that the run records, on a real X server (Xvfb)
set -u
case_name="$1"
ulmido="$2"
capture_check="$3"
SKIP=77
scratch="$(mktemp -d)"
pids=""
cleanup() {
    for pid in $pids; do
        kill -TERM "$pid" 2>/dev/null
        sleep 0.2
        kill -KILL "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "FAIL $case_name: $*"
    for log in "$scratch"/*.err; do
        [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
    done
    exit 1
}

if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null; then
    echo "SKIPPED: no network namespace of its own here (needs root)"
    exit $SKIP
fi
mkdir -m 700 "$scratch/runtime"

# Starts Ulmido in a namespace of its own with the given arguments; its standard error goes to
# $scratch/NAME.err. Sets $started to its pid.
start() {
    name="$1"
    shift
    (cd "$scratch" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" \
        unshare --net "$ulmido" "$@") >"$scratch/$name.out" 2>"$scratch/$name.err" &
    started=$!
    pids="$pids $started"
}

# Waits at most 20 s for text in a file.
wait_for_text() {
    for _ in $(seq 200); do
        grep -qF -- "$2" "$1" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

running() { kill -0 "$1" 2>/dev/null; }

# A refusal at once: the reason on standard error within moments of the start, and the program
# still running, without recording.
expect_refused() { # name path reason
    line="ulmido: Nie można otworzyć pliku nagrania $2: $3; program działa dalej bez nagrywania"
    wait_for_text "$scratch/$1.err" "$line" || fail "no refusal of $2 on standard error"
    [ "$(grep -c '^ulmido: ' "$scratch/$1.err")" -eq 1 ] && ! grep -q '^$' "$scratch/$1.err" \
        || fail "standard error says more than the one line"
    sleep 0.5
    running "$started" || fail "Ulmido ended after the refusal"
}

case "$case_name" in
second-recorder)
    file="$scratch/run.pcap"
    start first --capture "$file"
    first=$started
    # The file header is written at once.
    for _ in $(seq 200); do
        [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge 24 ] && break
        sleep 0.1
    done
    [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -ge 24 ] || fail "the first recording was not begun"
    before="$(cksum <"$file")"
    ln -s "$file" "$scratch/link.pcap"
    for second in "$file" "$scratch/link.pcap"; do
        start second --capture "$second"
        expect_refused second "$second" "nagrywa do niego już inny program"
        kill -TERM "$started"
        wait "$started" 2>/dev/null
    done
    [ "$(cksum <"$file")" = "$before" ] || fail "the second Ulmido changed the first one's file"
    running "$first" || fail "the first Ulmido ended"
    kill -TERM "$first"
    wait "$first" 2>/dev/null
    "$capture_check" "$file" --min-records 0 >"$scratch/check.err" 2>&1 \
        || fail "the first recording does not read to its end"
    ;;
named-pipe)
    mkfifo "$scratch/pipe"
    start pipe --capture "$scratch/pipe"
    expect_refused pipe "$scratch/pipe" "to potok nazwany, a nie zwykły plik"
    ;;
device)
    start device --capture /dev/null
    expect_refused device /dev/null "to urządzenie, a nie zwykły plik"
    ;;
missing-folder)
    start missing --capture nodir/x.pcap
    expect_refused missing nodir/x.pcap "Nie ma takiego pliku ani katalogu"
    ;;
port-in-use)
    # The Ethernet channel's port held by a socket that Ulmido inherits in its namespace.
    (cd "$scratch" && exec env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$scratch/runtime" \
        unshare --net python3 -c 'import os, socket, sys
held = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
held.bind(("0.0.0.0", 8024))
held.set_inheritable(True)
os.execv(sys.argv[1], sys.argv[1:])' "$ulmido") >"$scratch/port.out" 2>"$scratch/port.err" &
    started=$!
    pids="$pids $started"
    wait_for_text "$scratch/port.err" "ulmido: Nie można otworzyć portu 8024: Adres jest już w użyciu" \
        || fail "the port not opened is not told on standard error"
    [ "$(grep -c '^ulmido: ' "$scratch/port.err")" -eq 1 ] || fail "more than the one line"
    ;;
caption)
    command -v xvfb-run >/dev/null && command -v xdotool >/dev/null \
        || fail "xvfb-run or xdotool is missing (scripts/deps.sh installs them)"
    # One X server, two Ulmidos: one that records and one that does not.
    cat >"$scratch/look.sh" <<'EOF'
#!/bin/sh
cd "$1"
unshare --net "$2" --capture "$1/run.pcap" -platform xcb 2>recording.err &
recording=$!
unshare --net "$2" -platform xcb 2>plain.err &
plain=$!
found=""
for _ in $(seq 200); do
    xdotool search --name "^Ulmido 1\.1 — nagrywanie$" >/dev/null 2>&1 \
        && xdotool search --name "^Ulmido 1\.1$" >/dev/null 2>&1 && { found=yes; break; }
    sleep 0.1
done
xdotool search --name "Ulmido" getwindowname %@ >captions 2>/dev/null
kill -TERM "$recording" "$plain"
wait
[ -n "$found" ]
EOF
    chmod +x "$scratch/look.sh"
    xvfb-run -a "$scratch/look.sh" "$scratch" "$ulmido" >"$scratch/look.err" 2>&1 \
        || fail "the two captions were not shown: $(cat "$scratch/captions" 2>/dev/null)"
    ;;
*)
    echo "unknown case $case_name"
    exit 1
    ;;
esac
echo "ok   $case_name"
