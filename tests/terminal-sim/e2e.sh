#!/usr/bin/env bash
# End-to-end tests of the shipped program. Ulmido answers at the sender's address but at its own
# channel's port, which on one host is the port Ulmido listens on; so the terminal needs an
# address of its own. Two network namespaces joined by a veth pair give each side one: Ulmido at
# 192.0.2.1, the simulator at 192.0.2.2, both on the real ports 1024 and 8024. The host's own
# interfaces, addresses and ports are never touched (its network may well use 192.0.2.0/24).
#
#   e2e.sh setup STATE ULMIDO SIMULATOR [OPTION...]
#                                         namespaces, veth pair, Ulmido started with the options
#                                         in a temporary working directory; waits until it listens
#   e2e.sh run STATE X|Y PORT ARGS...     the simulator in its namespace, as terminal X or Y
#   e2e.sh alive STATE                    Ulmido is still running
#   e2e.sh cleanup STATE                  stops Ulmido (SIGTERM, so that a recording is written
#                                         out), removes the namespaces and the directory
#
# Needs root for the namespaces; without it every step exits 77 (skipped).
set -euo pipefail

readonly SKIP=77
readonly ULMIDO_ADDRESS=192.0.2.1
readonly TERMINAL_ADDRESS=192.0.2.2
readonly START_TIMEOUT_S=30
readonly RUN_TIMEOUT_S=90

step=$1
state=$2
shift 2

fail()
{
    echo "FAILED: $*" >&2
    exit 1
}

skipped()
{
    [ -f "$state/skip" ] && { echo "SKIPPED: $(cat "$state/skip")"; exit $SKIP; }
    return 0
}

# The pid of our Ulmido, when it is still alive (and not a zombie, nor a recycled pid).
ulmido_pid()
{
    [ -f "$state/pid" ] || return 1
    local pid
    pid=$(cat "$state/pid")
    [ -d "/proc/$pid" ] || return 1
    [ "$(readlink -f "/proc/$pid/exe" 2>/dev/null)" = "$(cat "$state/exe")" ] || return 1
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ] || return 1
    echo "$pid"
}

stop_ulmido()
{
    local pid
    pid=$(ulmido_pid) || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
        [ -d "/proc/$pid" ] || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

remove_all()
{
    stop_ulmido
    # Removing a namespace removes its end of the veth pair, and with it the other end.
    local ns
    for ns in $(cat "$state/ns" "$state/ulmido-ns" 2>/dev/null); do
        ip netns del "$ns" 2>/dev/null || true
    done
    if [ -f "$state/workdir" ]; then
        rm -rf "$(cat "$state/workdir")"
    fi
    rm -f "$state/ns" "$state/ulmido-ns" "$state/workdir" "$state/pid" "$state/exe" "$state/simulator"
}

# Whether Ulmido's namespace has a socket bound to the UDP port.
udp_port_bound()
{
    ip netns exec "$(cat "$state/ulmido-ns")" ss -Hlun "sport = :$1" 2>/dev/null | grep -q .
}

case "$step" in
setup)
    ulmido=$(readlink -f "$1")
    simulator=$(readlink -f "$2")
    shift 2
    ulmido_options=("$@")
    mkdir -p "$state"
    # Whatever an interrupted earlier run left behind in this state directory goes first.
    remove_all
    rm -f "$state/skip"
    if [ "$(id -u)" -ne 0 ]; then
        echo "not root: cannot create network namespaces" >"$state/skip"
        skipped
    fi
    [ -x "$ulmido" ] || fail "no Ulmido binary at $1 (build the target ulmido)"
    [ -x "$simulator" ] || fail "no simulator binary at $2"
    command -v ip >/dev/null || fail "the ip command (iproute2) is missing"
    command -v ss >/dev/null || fail "the ss command (iproute2) is missing"

    trap 'remove_all' EXIT
    token=$(printf '%04x%02x' $(($$ % 65536)) $((RANDOM % 256)))
    ulmido_ns="ulmido-e2e-$token-u"
    ns="ulmido-e2e-$token-t"
    ulmido_if="ulm${token}u"
    term_if="ulm${token}t"
    echo "$ulmido_ns" >"$state/ulmido-ns"
    echo "$ns" >"$state/ns"
    ip netns add "$ulmido_ns" || fail "cannot create the network namespace $ulmido_ns"
    ip netns add "$ns" || fail "cannot create the network namespace $ns"
    ip -n "$ulmido_ns" link add "$ulmido_if" type veth peer name "$term_if" netns "$ns"
    ip -n "$ulmido_ns" addr add "$ULMIDO_ADDRESS/24" dev "$ulmido_if"
    ip -n "$ns" addr add "$TERMINAL_ADDRESS/24" dev "$term_if"
    for each in "$ulmido_ns $ulmido_if" "$ns $term_if"; do
        set -- $each
        ip -n "$1" link set "$2" up
        ip -n "$1" link set lo up
    done

    workdir=$(mktemp -d /tmp/ulmido-e2e.XXXXXX)
    echo "$workdir" >"$state/workdir"
    printf '41 Test\r\nA0 Ustaw zegar\r\n15 Rozkaz z parametrami\r\n' >"$workdir/rozkazy.txt"
    readlink -f "$ulmido" >"$state/exe"
    readlink -f "$simulator" >"$state/simulator"
    # Output to a file, input from nothing, so that CTest does not wait for it.
    (cd "$workdir" && exec ip netns exec "$ulmido_ns" env QT_QPA_PLATFORM=offscreen "$ulmido" \
        "${ulmido_options[@]}" </dev/null >"$state/ulmido.log" 2>&1) &
    echo $! >"$state/pid"

    for _ in $(seq $((START_TIMEOUT_S * 10))); do
        # Until the exec chain (ip netns exec, env) reaches Ulmido the pid shows another program.
        pid=$(cat "$state/pid")
        if [ ! -d "/proc/$pid" ] || [ "$(awk '{print $3}' "/proc/$pid/stat")" = Z ]; then
            cat "$state/ulmido.log" >&2
            fail "Ulmido ended at start"
        fi
        if ulmido_pid >/dev/null && udp_port_bound 1024 && udp_port_bound 8024; then
            trap - EXIT
            echo "Ulmido (pid $(cat "$state/pid")) listens on $ULMIDO_ADDRESS:1024 and :8024 in $ulmido_ns;" \
                "the terminal is $TERMINAL_ADDRESS in $ns"
            exit 0
        fi
        sleep 0.1
    done
    fail "Ulmido did not bind 1024 and 8024 within ${START_TIMEOUT_S} s"
    ;;
run)
    skipped
    type=$1
    port=$2
    shift 2
    [ -f "$state/ns" ] || fail "no namespace: the setup did not run"
    ulmido_pid >/dev/null || fail "Ulmido is not running"
    simulator_bin=$(cat "$state/simulator" 2>/dev/null || true)
    [ -n "$simulator_bin" ] || fail "no simulator recorded by the setup"
    timeout --kill-after=5 $RUN_TIMEOUT_S ip netns exec "$(cat "$state/ns")" "$simulator_bin" \
        --type "$type" --object 1234 --to "$ULMIDO_ADDRESS:$port" --listen "$TERMINAL_ADDRESS:$port" \
        "$@"
    ;;
alive)
    skipped
    pid=$(ulmido_pid) || { cat "$state/ulmido.log" >&2 || true; fail "Ulmido is no longer running"; }
    echo "Ulmido (pid $pid) is still running"
    ;;
cleanup)
    skipped
    remove_all
    echo "Ulmido stopped, namespace removed"
    ;;
*)
    fail "unknown step $step"
    ;;
esac
