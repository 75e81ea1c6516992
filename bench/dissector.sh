#!/usr/bin/env bash
# What Ulmido's Wireshark dissector costs every other Wireshark user on the machine: tshark reads
# 100,000 packets of unrelated traffic (DNS, mDNS, NTP, SSDP, datagrams between unknown ports; see
# bench/unrelated_capture.cpp) with the dissector in the personal plugin folder and without it,
# in alternating rounds, and the median of the rounds' ratios is judged against the target. The
# second figure reads the same file with every frame dissected (-z io,stat,0), where the
# heuristic dissector runs for the datagrams no other dissector takes; it is printed, not judged.
# Each tshark run has a home of its own, so no personal preference or plugin takes part; run as
# root, every tshark runs as nobody (Wireshark loads no personal plugin for root).
#
#   bench/dissector.sh [ROUNDS]        ROUNDS alternating rounds (default 7, at least 5)
#
# Exits 0 when the target is met, 1 when not, 2 when it cannot measure (tshark missing, or the
# dissector installed in Wireshark's global plugin folder, where "without" cannot be had).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-release"
rounds="${1:-7}"
packets=100000

if [ "$rounds" -lt 5 ]; then
    echo "bench/dissector.sh: at least 5 rounds" >&2
    exit 2
fi
if ! command -v tshark >/dev/null 2>&1; then
    echo "bench/dissector.sh: tshark is not installed (scripts/deps.sh installs it)" >&2
    exit 2
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
without="$work/without"
with="$work/with"
mkdir -p "$without" "$with"

folders="$(HOME="$with" tshark -G folders 2>/dev/null)"
global="$(sed -n 's/^Global Plugins:[[:space:]]*//p' <<<"$folders")"
personal="$(sed -n 's/^Personal Plugins:[[:space:]]*//p' <<<"$folders")"
if [ -n "$global" ] && [ -f "$global/epan/ulmido.so" ]; then
    echo "bench/dissector.sh: $global/epan/ulmido.so is installed; remove the package to compare" \
        >&2
    exit 2
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target unrelated_capture ulmido_wireshark >/dev/null
mkdir -p "$personal/epan"
cp "$build"/wireshark/plugins/*/epan/ulmido.so "$personal/epan/"
# Wireshark loads no personal plugin for root: run as root, both sides run tshark as nobody.
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    chmod -R a+rX "$work"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
fi
if ! "${as_user[@]}" env HOME="$with" tshark -G plugins 2>/dev/null | grep -q '^ulmido\.so'; then
    echo "bench/dissector.sh: tshark does not load the dissector from the personal plugin folder" >&2
    exit 2
fi
capture="$work/unrelated.pcap"
"$build/bench/unrelated_capture" "$capture" "$packets"
chmod a+r "$capture"

# Seconds that one tshark run over the capture takes, with the home given.
seconds() { # home [tshark options]
    local home=$1 start end
    shift
    start=$(date +%s%N)
    "${as_user[@]}" env HOME="$home" tshark -n -q -r "$capture" "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN {printf "%.3f", ns / 1e9}'
}

median() {
    printf '%s\n' "$@" | sort -g \
        | awk '{v[NR]=$1} END{print NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}
lowest() { printf '%s\n' "$@" | sort -g | head -1; }
highest() { printf '%s\n' "$@" | sort -g | tail -1; }

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
version="$(tshark --version 2>/dev/null | head -1 | sed 's/\.$//')"
echo "== $version; $packets unrelated packets, $rounds alternating rounds"
plain=() dissected=()
for round in $(seq "$rounds"); do
    for mode in plain dissected; do
        options=()
        [ "$mode" = dissected ] && options=(-z io,stat,0)
        # Alternating which goes first, so that a drift of the machine's speed favours neither.
        if [ $((round % 2)) -eq 1 ]; then
            a=$(seconds "$without" "${options[@]}"); b=$(seconds "$with" "${options[@]}")
        else
            b=$(seconds "$with" "${options[@]}"); a=$(seconds "$without" "${options[@]}")
        fi
        ratio=$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", b / a}')
        echo "round $round, $mode: without ${a} s, with ${b} s, ratio $ratio"
        if [ "$mode" = plain ]; then plain+=("$ratio"); else dissected+=("$ratio"); fi
    done
done

echo "== load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== targets (median of the rounds' ratios, plugin installed vs not; spread min-max)"
awk -v pm="$(median "${plain[@]}")" -v pl="$(lowest "${plain[@]}")" \
    -v ph="$(highest "${plain[@]}")" \
    -v dm="$(median "${dissected[@]}")" -v dl="$(lowest "${dissected[@]}")" \
    -v dh="$(highest "${dissected[@]}")" -v n="$rounds" 'BEGIN {
    failed = 0
    check(sprintf("tshark -q -r, %d rounds (spread %.2f-%.2f)", n, pl, ph), pm, "<=", 1.1)
    printf "  %-4s %-52s %8.2f (not judged)\n", "info",
        sprintf("every frame dissected (spread %.2f-%.2f)", dl, dh), dm
    printf "%s\n", failed ? "SOME TARGETS FAILED" : "ALL TARGETS PASSED"
    exit failed ? 1 : 0
}
function check(what, value, op, target,    ok) {
    ok = op == ">=" ? value >= target : value <= target
    if (!ok)
        failed = 1
    printf "  %-4s %-52s %8.2f (target %s %s)\n", ok ? "PASS" : "FAIL", what, value, op, target
}'
