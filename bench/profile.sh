#!/usr/bin/env bash
# Counts the work Ulmido does a datagram on the answering path, where times cannot be trusted (a
# shared machine): instructions under callgrind, or system calls under strace, over the same
# network path as bench/run.sh (two network namespaces joined by a veth pair). Needs root.
#
#   bench/profile.sh callgrind|strace|perf WINDOW COUNT [BUILD]   (BUILD: build/, the default preset)
#
# Ulmido is started under the tool, answers 2,000 reports one at a time that are not counted (its
# start-up and first paints), then COUNT reports with WINDOW outstanding are counted: callgrind's
# counters are zeroed before them and dumped after them; strace is attached after the settling
# and detached after them; perf (perf stat's software counters of the main thread, and perf record
# of it with call graphs, sampled by the processor clock) likewise. perf's times are only shares
# on a shared machine; its counts (page faults, context switches) are counts. Prints the totals a datagram; callgrind's file stays in the work folder
# printed for callgrind_annotate. QT_NO_GLIB=1 in the environment runs Ulmido on Qt's event loop
# without GLib (its sockets watched by a notifier each); ULMIDO_ARGS gives Ulmido options (such as
# "--capture /tmp/run.pcap", to count what recording costs). ULMIDO_PROGRAM=cli counts
# "ulmido-cli listen --port 8024" in the window's place (its lines to a file in the work folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tool="${1:?callgrind or strace}"
window="${2:?window}"
count="${3:?count}"
build="${4:-$root/build}"
settleCount=2000

id="up$$"
responderNs="${id}r"
loadNs="${id}l"
work="$(mktemp -d /tmp/ulmido-profile.XXXXXX)"
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    ip netns del "$loadNs" 2>/dev/null || true
    ip netns del "$responderNs" 2>/dev/null || true
    rm -rf "$work/runtime"
}
trap cleanup EXIT

ip netns add "$responderNs"
ip netns add "$loadNs"
ip -n "$responderNs" link add "${id}a" type veth peer name "${id}b" netns "$loadNs"
ip -n "$responderNs" addr add 192.0.2.1/24 dev "${id}a"
ip -n "$loadNs" addr add 192.0.2.2/24 dev "${id}b"
for n in "$responderNs" "$loadNs"; do ip -n "$n" link set lo up; done
ip -n "$responderNs" link set "${id}a" up
ip -n "$loadNs" link set "${id}b" up
mac() { ip -n "$1" -br link show dev "$2" | awk '{print $3}'; }
ip -n "$responderNs" neigh replace 192.0.2.2 lladdr "$(mac "$loadNs" "${id}b")" dev "${id}a" \
    nud permanent
ip -n "$loadNs" neigh replace 192.0.2.1 lladdr "$(mac "$responderNs" "${id}a")" dev "${id}b" \
    nud permanent

load() { # count window
    ip netns exec "$loadNs" "$build/bench/load" --to 192.0.2.1:8024 --bind 192.0.2.2:8024 \
        --label profile --count "$1" --window "$2" --timeout-ms 20000
}

# Ulmido's options, split at blanks.
read -r -a options <<<"${ULMIDO_ARGS:-}"
prefix=()
if [ "$tool" = callgrind ]; then
    prefix=(valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out")
fi
program=("$build/app/ulmido")
if [ "${ULMIDO_PROGRAM:-}" = cli ]; then
    program=("$build/cli/ulmido-cli" listen --port 8024)
fi
(cd "$work" && exec ip netns exec "$responderNs" env QT_QPA_PLATFORM=offscreen \
    XDG_RUNTIME_DIR="$runtime" ${QT_NO_GLIB:+QT_NO_GLIB=$QT_NO_GLIB} "${prefix[@]}" \
    "${program[@]}" "${options[@]}") >"$work/ulmido.log" 2>&1 &
pid=$!
for _ in $(seq 600); do
    ip netns exec "$responderNs" ss -Hlun "sport = :8024" | grep -q . && break
    sleep 0.1
done
load "$settleCount" 1 >/dev/null

case "$tool" in
callgrind)
    callgrind_control -z "$pid" >/dev/null
    load "$count" "$window"
    callgrind_control -d "$pid" >/dev/null
    sleep 1
    # The dump's file is callgrind.out.1; callgrind.out is the rest, written at the end.
    out="$work/callgrind.out.1"
    total="$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')"
    echo "instructions a datagram, whole program: $((total / count))"
    callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
        grep -E 'Handler::(handle|handed)\(|QSocketNotifier::event|ChannelSet::(drain|deliver|Arrived|SendQueued)|Exchange::(Hand|SendAnswers)\(|ArrivalMerge::Next|TForm1::ProcessDatagram|DecodeDatagram\(|TMemo::AddLine|g_main_context_(prepare|check|dispatch)|QTimer|TMemo::paintEvent|PaintClock' |
        awk -v n="$count" '{c=$1; gsub(",", "", c); $1=""; printf "%10d  %s\n", c / n, $0}' 
    echo "callgrind file: $out"
    ;;
perf)
    # The main thread only: the one that answers (the writer child of a recording is counted
    # apart, as it is by bench/run.sh's processor time).
    perf stat -e task-clock,page-faults,minor-faults,major-faults,context-switches,cpu-migrations \
        -t "$pid" -o "$work/perf-stat.txt" &
    counter=$!
    perf record -e cpu-clock -g -t "$pid" -o "$work/perf.data" >/dev/null 2>&1 &
    recorder=$!
    read -r _ _ _ _ _ _ _ _ _ _ _ _ _ utimeBefore stimeBefore _ <"/proc/$pid/task/$pid/stat"
    sleep 1
    load "$count" "$window"
    read -r _ _ _ _ _ _ _ _ _ _ _ _ _ utimeAfter stimeAfter _ <"/proc/$pid/task/$pid/stat"
    kill -INT "$counter" "$recorder"
    wait "$counter" "$recorder" 2>/dev/null || true
    ticks="$(getconf CLK_TCK)"
    awk -v n="$count" '
        $2 == "msec" {gsub(",", "", $1); printf "%-18s %12.0f ns a datagram\n", $3, $1 * 1e6 / n}
        $2 ~ /^[a-z-]+$/ {gsub(",", "", $1); printf "%-18s %12.4f a datagram\n", $2, $1 / n}' \
        "$work/perf-stat.txt"
    echo "user time a datagram: $(((utimeAfter - utimeBefore) * 1000000000 / ticks / count)) ns," \
        "system time: $(((stimeAfter - stimeBefore) * 1000000000 / ticks / count)) ns (the main thread)"
    echo "perf record file: $work/perf.data (perf report -i FILE --no-children --sort dso,symbol)"
    ;;
strace)
    # Every thread of the process, the counted reports only.
    tasks=()
    for t in /proc/"$pid"/task/*; do tasks+=(-p "${t##*/}"); done
    strace -c -f "${tasks[@]}" -o "$work/strace.txt" &
    tracer=$!
    sleep 1
    load "$count" "$window"
    kill -INT "$tracer"
    wait "$tracer" 2>/dev/null || true
    awk -v n="$count" 'NR > 2 && $0 !~ /^-/ && NF >= 5 {name=$NF; calls=$4; if ($5 ~ /^[0-9]+$/) {} ; printf "%-16s %8d  %.3f a datagram\n", name, calls, calls / n}' "$work/strace.txt"
    ;;
esac
