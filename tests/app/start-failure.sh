#!/bin/sh
# The built program when a buffer of its own cannot be had at start:
#
#   start-failure.sh ULMIDO PRELOAD
#
# PRELOAD (RefuseLargeBuffers) refuses the channels' receive buffers, as a low memory limit
# would, while Qt starts. The window then shows the reason in the exception box and says it in
# one line on standard error; once the box is closed, the program ends with status 1. On a real X
# server (Xvfb), in a network namespace of its own (the channels bind the fixed ports): root;
# without it the test exits 77 (skipped).
set -u
ulmido="$1"
preload="$2"
SKIP=77
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

if [ "$(id -u)" -ne 0 ] || ! unshare --net true 2>/dev/null; then
    echo "SKIPPED: no network namespace of its own here (needs root)"
    exit $SKIP
fi
if ldd "$ulmido" | grep -q libasan; then
    echo "SKIPPED: AddressSanitizer's runtime must come first, before any preloaded library"
    exit $SKIP
fi
command -v xvfb-run >/dev/null && command -v xdotool >/dev/null \
    || { echo "FAIL: xvfb-run or xdotool is missing (scripts/deps.sh installs them)"; exit 1; }
mkdir -m 700 "$scratch/runtime"

cat >"$scratch/run.sh" <<'SCRIPT'
#!/bin/sh
cd "$1"
env LD_PRELOAD="$3" XDG_RUNTIME_DIR="$1/runtime" unshare --net "$2" -platform xcb 2>start.err &
pid=$!
for _ in $(seq 200); do
    grep -q "^ulmido: " start.err 2>/dev/null && break
    sleep 0.1
done
# The box: press its button with the keyboard, as an operator would.
box=$(xdotool search --sync --onlyvisible --name "^Ulmido" | head -n 1)
xdotool windowfocus --sync "$box" && xdotool key Return
wait $pid
echo $? >status
SCRIPT
chmod +x "$scratch/run.sh"
timeout 60 xvfb-run -a "$scratch/run.sh" "$scratch" "$ulmido" "$preload" >"$scratch/xvfb.log" 2>&1

fail() {
    echo "FAIL: $*"
    echo "--- standard error"
    cat "$scratch/start.err" 2>/dev/null
    echo "--- xvfb-run"
    cat "$scratch/xvfb.log"
    exit 1
}

line="ulmido: Nie można uruchomić programu: Za mało pamięci na bufory programu: Nie można przydzielić pamięci"
grep -qxF "$line" "$scratch/start.err" || fail "no line saying why on standard error"
[ "$(grep -c '^ulmido: ' "$scratch/start.err")" -eq 1 ] || fail "more than the one line"
[ "$(cat "$scratch/status" 2>/dev/null)" = 1 ] \
    || fail "exit status $(cat "$scratch/status" 2>/dev/null), expected 1"
echo "ok   start-failure"
