#!/usr/bin/env bash
# Flood tests of the shipped program. Ulmido runs offscreen in a temporary working directory in a
# network namespace of its own (192.0.2.1); the flood sender runs in a second one (192.0.2.2),
# joined to the first by a veth pair. Ulmido answers at the sender's address but at its own
# channel's port, so the sender needs an address of its own; and with both sides in namespaces
# made for this run, the host's own interfaces, addresses and ports (1024 and 8024 among them)
# are neither used nor changed. Everything made here is removed on any exit.
#
#   flood.sh ULMIDO SENDER flood COUNT [OPTION...]       the flood against a freshly started
#                                                        Ulmido
#   flood.sh ULMIDO SENDER port-taken COUNT [OPTION...]  the same, but another program holds
#                                                        0.0.0.0:1024 in Ulmido's namespace
#                                                        before it starts
#   flood.sh ULMIDO SENDER kill-recording COUNT [OPTION...]
#                                                        the flood against a Ulmido that records
#                                                        with --capture, killed with SIGKILL once
#                                                        the recording has grown; the recording
#                                                        must then read to its end, every record
#                                                        whole and valid (checked by the program
#                                                        that ULMIDO_CAPTURE_CHECK names)
#   flood.sh ULMIDO LOAD end-recording COUNT [OPTION...]
#                                                        COUNT event reports from bench/load (the
#                                                        sender here) to a Ulmido that records,
#                                                        ended with SIGTERM as soon as the last is
#                                                        acknowledged; the recording must hold every
#                                                        report and every answer
#
# The options go to the sender (tests/flood/flood.cpp: --window, --allowance-mb and the like).
#
# Needs root for the namespaces; without it the test exits 77 (skipped).
set -euo pipefail

readonly SKIP=77
readonly ULMIDO_ADDRESS=192.0.2.1
readonly SENDER_ADDRESS=192.0.2.2
readonly START_TIMEOUT_S=30
readonly FLOOD_TIMEOUT_S=150

fail()
{
    echo "FAILED: $*" >&2
    exit 1
}

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: not root: cannot create network namespaces"
    exit $SKIP
fi
[ $# -ge 4 ] || fail "usage: $0 ULMIDO SENDER flood|port-taken COUNT [OPTION...]"
ulmido=$(readlink -f "$1")
sender=$(readlink -f "$2")
mode=$3
count=$4
shift 4
sender_options=("$@")
[ -x "$ulmido" ] || fail "no Ulmido binary at $1 (build the target ulmido)"
[ -x "$sender" ] || fail "no flood sender at $2"
case "$mode" in flood | port-taken | kill-recording | end-recording) ;;
*) fail "unknown mode $mode" ;;
esac
command -v ip >/dev/null || fail "the ip command (iproute2) is missing"
command -v ss >/dev/null || fail "the ss command (iproute2) is missing"
command -v setpriv >/dev/null || fail "the setpriv command (util-linux) is missing"
if [ "$mode" = port-taken ]; then
    command -v socat >/dev/null || fail "socat is missing (scripts/deps.sh installs it)"
fi
capture_check=""
if [ "$mode" = kill-recording ] || [ "$mode" = end-recording ]; then
    capture_check=$(readlink -f "${ULMIDO_CAPTURE_CHECK:-}" 2>/dev/null || true)
    [ -x "$capture_check" ] || fail "ULMIDO_CAPTURE_CHECK names no capture checker"
fi
# The recording is killed once it holds this much, well inside the flood.
readonly KILL_AT_BYTES=$((2 * 1024 * 1024))

# Names carry this script's pid. A run killed outright (SIGKILL, as by a test timeout) cannot
# clean up, so the namespaces of runs whose script is gone are removed first.
stale_names=$(ip netns list 2>/dev/null | awk '/^ulmido-flood-[0-9]+-[us]( |$)/ {print $1}')
for stale in $stale_names; do
    owner=${stale#ulmido-flood-}
    owner=${owner%-?}
    if [ "$owner" = $$ ] || ! kill -0 "$owner" 2>/dev/null; then
        ip netns del "$stale" 2>/dev/null || true
    fi
done
ulmido_ns="ulmido-flood-$$-u"
sender_ns="ulmido-flood-$$-s"
ulmido_if="ulf$$u"
sender_if="ulf$$s"
workdir=""
ulmido_pid=""
holder_pid=""
sender_pid=""

# Stops a process of ours: TERM, then KILL after 5 s.
stop()
{
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup()
{
    stop "$sender_pid"
    stop "$ulmido_pid"
    stop "$holder_pid"
    # Removing a namespace removes its end of the veth pair, and with it the other end.
    ip netns del "$sender_ns" 2>/dev/null || true
    ip netns del "$ulmido_ns" 2>/dev/null || true
    [ -z "$workdir" ] || rm -rf "$workdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

ip netns add "$ulmido_ns" || fail "cannot create the network namespace $ulmido_ns"
ip netns add "$sender_ns" || fail "cannot create the network namespace $sender_ns"
ip -n "$ulmido_ns" link add "$ulmido_if" type veth peer name "$sender_if" netns "$sender_ns"
ip -n "$ulmido_ns" addr add "$ULMIDO_ADDRESS/24" dev "$ulmido_if"
ip -n "$sender_ns" addr add "$SENDER_ADDRESS/24" dev "$sender_if"
ip -n "$ulmido_ns" link set "$ulmido_if" up
ip -n "$sender_ns" link set "$sender_if" up
ip -n "$ulmido_ns" link set lo up
ip -n "$sender_ns" link set lo up

# The sockets bound to a UDP port in Ulmido's namespace, with their programs.
bound()
{
    ip netns exec "$ulmido_ns" ss -Hlunp "sport = :$1" 2>/dev/null || true
}

# Whether the process holds the UDP port in Ulmido's namespace.
holds()
{
    [[ "$(bound "$1")" == *"pid=$2,"* ]]
}

workdir=$(mktemp -d /tmp/ulmido-flood.XXXXXX)
# What this script starts is killed when the script ends, however it ends: nothing outlives a run.
orphanless=(setpriv --pdeathsig KILL)

if [ "$mode" = port-taken ]; then
    "${orphanless[@]}" ip netns exec "$ulmido_ns" \
        socat -u UDP4-RECV:1024,bind=0.0.0.0 OPEN:/dev/null </dev/null >"$workdir/holder.log" 2>&1 &
    holder_pid=$!
    for _ in $(seq $((START_TIMEOUT_S * 10))); do
        holds 1024 "$holder_pid" && break
        kill -0 "$holder_pid" 2>/dev/null || { cat "$workdir/holder.log" >&2; fail "socat ended"; }
        sleep 0.1
    done
    holds 1024 "$holder_pid" || fail "socat did not bind 0.0.0.0:1024"
    echo "0.0.0.0:1024 held by socat (pid $holder_pid) before Ulmido starts"
fi

ulmido_options=()
recording="$workdir/run.pcap"
if [ "$mode" = kill-recording ] || [ "$mode" = end-recording ]; then
    ulmido_options=(--capture "$recording")
fi

# Output to a file, input from nothing; exec keeps one pid through setpriv, ip netns exec and env.
(cd "$workdir" && exec "${orphanless[@]}" ip netns exec "$ulmido_ns" \
    env QT_QPA_PLATFORM=offscreen "$ulmido" "${ulmido_options[@]}" \
    </dev/null >"$workdir/ulmido.log" 2>&1) &
ulmido_pid=$!

# The end of Ulmido's output, for a failure.
ulmido_log()
{
    tail -n 40 "$workdir/ulmido.log" >&2 || true
}

# Whether our Ulmido still runs (the pid shows Ulmido itself once the exec chain reaches it).
running()
{
    [ -d "/proc/$ulmido_pid" ] \
        && [ "$(awk '{print $3}' "/proc/$ulmido_pid/stat" 2>/dev/null)" != Z ]
}

started=""
for _ in $(seq $((START_TIMEOUT_S * 10))); do
    running || { ulmido_log; fail "Ulmido ended at start"; }
    if [ "$(readlink -f "/proc/$ulmido_pid/exe" 2>/dev/null)" = "$ulmido" ] \
        && holds 8024 "$ulmido_pid"; then
        if [ "$mode" = port-taken ] || holds 1024 "$ulmido_pid"; then
            started=yes
            break
        fi
    fi
    sleep 0.1
done
[ -n "$started" ] || fail "Ulmido did not bind its ports within ${START_TIMEOUT_S} s"
echo "Ulmido (pid $ulmido_pid) listens on $ULMIDO_ADDRESS:8024 in $ulmido_ns;" \
    "the sender is $SENDER_ADDRESS in $sender_ns"

if [ "$mode" = port-taken ]; then
    ! holds 1024 "$ulmido_pid" || fail "Ulmido took port 1024 from socat"
    holds 1024 "$holder_pid" || fail "socat no longer holds port 1024"
fi

# In the background, so that a signal to this script ends the run at once.
"${orphanless[@]}" timeout --kill-after=5 $FLOOD_TIMEOUT_S \
    "${orphanless[@]}" ip netns exec "$sender_ns" "$sender" --to "$ULMIDO_ADDRESS:8024" \
    --bind "$SENDER_ADDRESS:8024" --pid "$ulmido_pid" --count "$count" "${sender_options[@]}" &
sender_pid=$!

if [ "$mode" = kill-recording ]; then
    size=0
    while kill -0 "$sender_pid" 2>/dev/null; do
        size=$(stat -c %s "$recording" 2>/dev/null || echo 0)
        [ "$size" -lt "$KILL_AT_BYTES" ] || break
        running || break
        sleep 0.1
    done
    running || { ulmido_log; fail "Ulmido ended before it was killed"; }
    kill -0 "$sender_pid" 2>/dev/null \
        || fail "the flood ended before the recording reached $KILL_AT_BYTES bytes ($size)"
    kill -KILL "$ulmido_pid"
    wait "$ulmido_pid" 2>/dev/null || true
    ulmido_pid=""
    # Ulmido's record writer outlives it: it writes everything Ulmido had recorded, then ends.
    # The file is read once no process holds it open.
    for _ in $(seq 50); do
        find /proc/[0-9]*/fd -lname "$recording" 2>/dev/null | grep -q . || break
        sleep 0.1
    done
    echo "Ulmido killed with SIGKILL during the flood; the recording had $size bytes or more"
    stop "$sender_pid"
    sender_pid=""
    "$capture_check" "$recording" --min-records 1000 \
        --address "$ULMIDO_ADDRESS" --address "$SENDER_ADDRESS" \
        || fail "the recording of the killed Ulmido does not read to its end"
    exit 0
fi

status=0
wait "$sender_pid" || status=$?
sender_pid=""

if [ "$mode" = end-recording ]; then
    [ "$status" -eq 0 ] || fail "the load program lost reports or got wrong answers (status $status)"
    running || { ulmido_log; fail "Ulmido ended before it was asked to"; }
    kill -TERM "$ulmido_pid"
    ended=0
    wait "$ulmido_pid" 2>/dev/null || ended=$?
    ulmido_pid=""
    # Ended by the signal itself, as a program that does not record is.
    [ "$ended" -eq $((128 + 15)) ] || fail "Ulmido ended with status $ended, not by SIGTERM"
    echo "Ulmido ended with SIGTERM right after the last acknowledgement"
    "$capture_check" "$recording" --min-records $((2 * count)) \
        --address "$ULMIDO_ADDRESS" --address "$SENDER_ADDRESS" \
        || fail "the recording lacks what came before SIGTERM"
    exit 0
fi

if ! running; then
    ulmido_log
    fail "Ulmido is no longer running"
fi
if [ "$mode" = port-taken ]; then
    holds 1024 "$holder_pid" || fail "socat no longer holds port 1024"
fi
[ "$status" -eq 0 ] || fail "the flood sender reported a failure (exit status $status)"
echo "Ulmido (pid $ulmido_pid) is still running"
