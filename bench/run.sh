#!/usr/bin/env bash
# Measures Ulmido against the plain reference responder (recvfrom/sendto) and against the batched
# one (recvmmsg/sendmmsg, the limit on this path), alternating, over the same network path, and
# prints each target of the benchmark with PASS or FAIL. Needs root: it makes two network
# namespaces joined by a veth pair, the responders at 192.0.2.1 in one and the load program at
# 192.0.2.2 in the other, so that an answer sent to the sender's address at port 8024 reaches the
# load program. The host's own interfaces, routes and ports are not touched.
#
#   bench/run.sh [quick]
#
# Exits 0 when every target passed, 1 when one failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-release"
quick="${1:-}"

if [ "$(id -u)" -ne 0 ]; then
    echo "bench/run.sh needs root for its network namespace" >&2
    exit 2
fi

"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target ulmido load reference_responder \
    batched_responder micro_bench pane_bench record_bench click_latency >/dev/null

if [ -n "$quick" ]; then
    latencyCount=5000 throughputCount=50000 preloadCount=200000 rounds=1 recordRounds=1
else
    # 50,000 answers one at a time: the 99.9th percentile is then the 50th slowest.
    latencyCount=50000 throughputCount=200000 preloadCount=800000 rounds=2 recordRounds=5
fi

# Each side on a core of its own, the same for both responders, so that the scheduler's placement
# does not decide the comparison.
cpus="$(nproc)"
responderCpu=$((cpus > 1 ? 1 : 0))
loadCpu=0

id="ub$$"
responderNs="${id}r"
loadNs="${id}l"
work="$(mktemp -d)"
responder=""

cleanup() {
    [ -n "$responder" ] && kill "$responder" 2>/dev/null && wait "$responder" 2>/dev/null
    ip netns del "$loadNs" 2>/dev/null || true
    ip netns del "$responderNs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$responderNs"
ip netns add "$loadNs"
ip -n "$responderNs" link add "${id}a" type veth peer name "${id}b" netns "$loadNs"
ip -n "$responderNs" addr add 192.0.2.1/24 dev "${id}a"
ip -n "$loadNs" addr add 192.0.2.2/24 dev "${id}b"
for n in "$responderNs" "$loadNs"; do
    ip -n "$n" link set lo up
done
ip -n "$responderNs" link set "${id}a" up
ip -n "$loadNs" link set "${id}b" up

wait_bound() {
    for _ in $(seq 100); do
        ip netns exec "$responderNs" ss -Hlun "sport = :8024" | grep -q . && return 0
        sleep 0.05
    done
    echo "nothing listens on port 8024" >&2
    exit 1
}

wait_free() {
    for _ in $(seq 100); do
        ip netns exec "$responderNs" ss -Hlun "sport = :8024" | grep -q . || return 0
        sleep 0.05
    done
}

start_bare() { # program
    ip netns exec "$responderNs" taskset -c "$responderCpu" "$build/bench/$1" 8024 8024 &
    responder=$!
    wait_bound
}

start_ulmido() { # [ulmido's options]
    (cd "$work" && exec ip netns exec "$responderNs" env QT_QPA_PLATFORM=offscreen \
        taskset -c "$responderCpu" "$build/app/ulmido" "$@") &
    responder=$!
    wait_bound
}

stop_responder() {
    kill "$responder" 2>/dev/null || true
    wait "$responder" 2>/dev/null || true
    responder=""
    wait_free
}

load() { # label count window
    ip netns exec "$loadNs" taskset -c "$loadCpu" "$build/bench/load" --to 192.0.2.1:8024 --bind 192.0.2.2:8024 \
        --label "$1" --count "$2" --window "$3" --timeout-ms 2000 || true
}

field() { # line name
    sed -n "s/.* $2=\([0-9.]*\).*/\1/p" <<<"$1"
}

best_rate() { printf '%s\n' "$@" | awk 'BEGIN{m=0} {if ($1>m) m=$1} END{print m}'; }
best_low() { printf '%s\n' "$@" | awk 'NR==1{m=$1} {if ($1<m) m=$1} END{print m}'; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END{print NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
# The processor time Ulmido (the responder started last) has spent so far, in nanoseconds.
cpu_ns() { cut -d' ' -f1 "/proc/$responder/schedstat"; }

echo "== machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before the runs"

echo "== micro-benchmarks"
"$build/bench/micro_bench" --benchmark_filter='DecodeKind/0|ComposeTokenLine' \
    --benchmark_min_time=0.2 2>/dev/null | grep -E 'DecodeKind|Compose'
"$build/bench/record_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^Record'

echo "== the text pane: appends, memory a line, a paint"
QT_QPA_PLATFORM=offscreen "$build/bench/pane_bench" 2>/dev/null | grep -E '^Append'

echo "== alternating runs (latency: window 1, $latencyCount reports; throughput: window 64, $throughputCount reports)"
refMedian=() refP99=() refP999=() refRate=() batRate=()
ulMedian=() ulP99=() ulP999=() ulRate=() plainRate=() capRate=() capRatio=() plainCpu=() capCpu=()
ulBad=0 # reports lost or answered wrongly, over every run of Ulmido
note_bad() { ulBad=$((ulBad + $(field "$1" lost) + $(field "$1" wrong))); }
for round in $(seq "$rounds"); do
    start_bare reference_responder
    line="$(load reference-latency "$latencyCount" 1)"; echo "$line"
    refMedian+=("$(field "$line" median_us)") refP99+=("$(field "$line" p99_us)")
    refP999+=("$(field "$line" p999_us)")
    line="$(load reference-throughput "$throughputCount" 64)"; echo "$line"
    refRate+=("$(field "$line" rate)")
    stop_responder

    start_bare batched_responder
    line="$(load batched-throughput "$throughputCount" 64)"; echo "$line"
    batRate+=("$(field "$line" rate)")
    stop_responder

    start_ulmido
    line="$(load ulmido-latency "$latencyCount" 1)"; echo "$line"; note_bad "$line"
    ulMedian+=("$(field "$line" median_us)") ulP99+=("$(field "$line" p99_us)")
    ulP999+=("$(field "$line" p999_us)")
    line="$(load ulmido-throughput "$throughputCount" 64)"; echo "$line"; note_bad "$line"
    ulRate+=("$(field "$line" rate)")
    stop_responder

done

# Recording costs a few percent of Ulmido's time, less than two runs differ from each other on a
# shared machine, where one lucky run decides a best-of comparison and the machine's speed may
# change between rounds. So it gets rounds of its own, each a run without recording and at once
# one with, and the median of the rounds' ratios is compared; the processor time Ulmido spent per
# report is printed beside it.
echo "== recording (throughput: window 64, $throughputCount reports; $recordRounds rounds)"
record_round() { # label [ulmido's options]: sets line
    local label=$1 before
    shift
    start_ulmido "$@"
    before="$(cpu_ns)"
    line="$(load "$label" "$throughputCount" 64)"
    line="$line cpu_ns_per_report=$((($(cpu_ns) - before) / throughputCount))"
    stop_responder
}
for round in $(seq "$recordRounds"); do
    record_round ulmido-not-recording; echo "$line"; note_bad "$line"
    plainRate+=("$(field "$line" rate)") plainCpu+=("$(field "$line" cpu_ns_per_report)")

    rm -f "$work/capture.pcap"
    record_round ulmido-recording --capture capture.pcap; echo "$line"; note_bad "$line"
    capRate+=("$(field "$line" rate)") capCpu+=("$(field "$line" cpu_ns_per_report)")
    capRatio+=("$(awk -v c="${capRate[-1]}" -v p="${plainRate[-1]}" 'BEGIN {print c / p}')")
    echo "recorded: $(stat -c %s "$work/capture.pcap") bytes; this round's ratio ${capRatio[-1]}"
done

echo "== cost of a line with the panes full"
start_ulmido
fresh="$(load ulmido-empty-panes "$throughputCount" 64)"; echo "$fresh"; note_bad "$fresh"
line="$(load ulmido-filling "$preloadCount" 64)"; note_bad "$line"
held=$((throughputCount + preloadCount))
full="$(load ulmido-full-panes "$throughputCount" 64)"; echo "$full"; note_bad "$full"
rss_kb="$(awk '/VmRSS/ {print $2}' "/proc/$responder/status" 2>/dev/null || echo 0)"
stop_responder

echo "== clicks under a flood"
clicks="$(cd "$work" && QT_QPA_PLATFORM=offscreen "$build/bench/click_latency" || true)"
echo "$clicks"
clickMax="$(sed -n 's/.* max_ms=\([0-9.]*\).*/\1/p' <<<"$clicks")"

echo "== load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== targets (best of $rounds alternating rounds; Ulmido with both panes live)"
awk -v rr="$(best_rate "${refRate[@]}")" -v br="$(best_rate "${batRate[@]}")" \
    -v ur="$(best_rate "${ulRate[@]}")" \
    -v pr="$(median "${plainRate[@]}")" -v cr="$(median "${capRate[@]}")" \
    -v pc="$(median "${plainCpu[@]}")" -v cc="$(median "${capCpu[@]}")" \
    -v crr="$(median "${capRatio[@]}")" \
    -v rm="$(best_low "${refMedian[@]}")" -v um="$(best_low "${ulMedian[@]}")" \
    -v rp="$(best_low "${refP99[@]}")" -v up="$(best_low "${ulP99[@]}")" \
    -v rq="$(best_low "${refP999[@]}")" -v uq="$(best_low "${ulP999[@]}")" \
    -v fr="$(field "$fresh" rate)" -v lr="$(field "$full" rate)" -v held="$held" -v rss="$rss_kb" \
    -v bad="$ulBad" -v count="$throughputCount" -v click="${clickMax:-999999}" 'BEGIN {
    failed = 0
    printf "throughput, window 64, %d reports: Ulmido %.0f/s, plain reference %.0f/s, batched limit %.0f/s\n", count, ur, rr, br
    check("throughput vs plain reference", ur / rr, ">=", 1.0)
    check("throughput vs batched limit", ur / br, ">=", 0.5)
    check("reports lost or answered wrongly, every run", bad, "<=", 0)
    printf "latency, window 1: median %.1f vs %.1f us, 99th %.1f vs %.1f us, 99.9th %.1f vs %.1f us\n", um, rm, up, rp, uq, rq
    check("latency median vs plain reference", um / rm, "<=", 1.3)
    check("latency 99th percentile vs plain reference", up / rp, "<=", 1.5)
    check("latency 99.9th percentile vs plain reference", uq / rq, "<=", 3.0)
    check("slowest click on \"Czyść ekran\" under a flood, ms", click, "<=", 100)
    printf "throughput with %d lines held per pane vs empty panes: %.0f/s vs %.0f/s\n", held, lr, fr
    check(sprintf("throughput, %d lines held vs none", held), lr / fr, ">=", 0.9)
    printf "throughput recording with --capture vs not (medians): %.0f/s vs %.0f/s; processor time a report %.0f vs %.0f ns\n", cr, pr, cc, pc
    check("throughput, recording vs not (median of rounds)", crr, ">=", 0.9)
    printf "resident memory after %d lines per pane: %.0f MB\n", held, rss / 1024
    printf "%s\n", failed ? "SOME TARGETS FAILED" : "ALL TARGETS PASSED"
    exit failed ? 1 : 0
}
function check(what, value, op, target,    ok) {
    ok = op == ">=" ? value >= target : value <= target
    if (!ok)
        failed = 1
    printf "  %-4s %-52s %8.2f (target %s %s)\n", ok ? "PASS" : "FAIL", what, value, op, target
}'
