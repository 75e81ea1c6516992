#!/usr/bin/env bash
# Measures Ulmido, and ulmido-cli listen beside it, against the plain reference responder
# (recvfrom/sendto) and against the batched one (recvmmsg/sendmmsg, the limit on this path) over
# the same network path, in alternating rounds, and prints each target with PASS, FAIL or SKIP. Needs root: it makes two network
# namespaces joined by a veth pair, the responders at 192.0.2.1 in one and the load program at
# 192.0.2.2 in the other, so that an answer sent to the sender's address at port 8024 reaches the
# load program. The host's own interfaces, routes and ports are not touched.
#
#   bench/run.sh [quick]
#
# Every ratio is worked out within a round, from sides run one after the other, and the median of
# the rounds' ratios is compared with its target, the rounds' minimum and maximum beside it: a
# machine shared with others changes speed from minute to minute, and a ratio within a round
# compares sides that saw the same machine. "quick" measures fewer reports in as many rounds.
# Every line measured goes to a record, build-release/bench-DATE.log, from which bench/figures.awk
# works the figures out again.
#
# A stage of stalls then sends a report every 5 ms, as a terminal does, to the window and to
# ulmido-cli listen recording onto a small file system of their own (an ext4 image mounted by
# loop in the run's folder): once as it is, once with that file system frozen (fsfreeze) for 5 s
# in the middle, once with the recording's writer process stopped (SIGSTOP) for 5 s, and checks
# that no answer waited for the recording and that each recording reads whole, every record in it
# or told as dropped.
#
# Exits 0 when every target passed, 1 when one failed, 2 when it could not run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build-release"
mode="${1:-full}"

case "$mode" in
full | quick) ;;
*)
    echo "usage: bench/run.sh [quick]" >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
    echo "bench/run.sh needs root for its network namespace" >&2
    exit 2
fi

began=$SECONDS
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target ulmido ulmido-cli load reference_responder \
    batched_responder micro_bench pane_bench record_bench click_latency >/dev/null
built=$SECONDS

# Counted rounds; one more before them warms every side up with a tenth of the reports.
rounds=5
warmupDivisor=10
# Reports answered one at a time before each side is measured, so that no side's start-up (the
# window's first paint, the first touch of its code) falls into its figures.
settleCount=2000
if [ "$mode" = quick ]; then
    latencyCount=20000 throughputCount=50000 heldLines=200000 paneBound=200000
else
    # 200,000 answers one at a time: the 99.9th percentile is then the 200th slowest of a round.
    latencyCount=200000 throughputCount=200000 heldLines=1000000 paneBound=1000000
fi
# The stalls: a report every 5 ms for pacedCount reports, the recording's disk frozen or its
# writer stopped for stallSeconds from stallAfter seconds in; rounds of their own, fewer than the
# others', as each takes over a minute.
pacedEveryUs=5000 stallAfter=2 stallSeconds=5
if [ "$mode" = quick ]; then
    stallRounds=1 pacedCount=1600
else
    stallRounds=3 pacedCount=2000
fi

# Each side on a core of its own, the same for every responder, so that the scheduler's placement
# does not decide the comparison.
cpus="$(nproc)"
responderCpu=$((cpus > 1 ? 1 : 0))
loadCpu=0

id="ub$$"
responderNs="${id}r"
loadNs="${id}l"
work="$(mktemp -d)"
# Qt's runtime folder for the windows started here, so that Qt has no cause to warn about it.
runtime="$work/runtime"
mkdir -m 0700 "$runtime"
responder=""
# The stalls' file system while it is mounted, and the writer while it is stopped.
stallMount="" stoppedWriter=""
log="$build/bench-$(date +%Y%m%d-%H%M%S).log"
: >"$log"

# The stalls' file system unmounted, once a writer that outlives its program has written what it
# holds.
unmount_stalls() {
    [ -n "$stallMount" ] || return 0
    for _ in $(seq 100); do
        umount "$stallMount" 2>/dev/null && break
        sleep 0.1
    done
    if mountpoint -q "$stallMount"; then
        umount -l "$stallMount" 2>/dev/null || true
    fi
    stallMount=""
}

cleanup() {
    if [ -n "$stoppedWriter" ]; then
        kill -CONT "$stoppedWriter" 2>/dev/null || true
    fi
    if [ -n "$stallMount" ]; then
        fsfreeze -u "$stallMount" 2>/dev/null || true
    fi
    if [ -n "$responder" ]; then
        kill "$responder" 2>/dev/null || true
        wait "$responder" 2>/dev/null || true
    fi
    unmount_stalls
    ip netns del "$loadNs" 2>/dev/null || true
    ip netns del "$responderNs" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Printed and kept in the record.
say() { printf '%s\n' "$*" | tee -a "$log"; }
load_average() { cut -d' ' -f1-3 /proc/loadavg; }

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
# Each end knows the other's hardware address for good: no address resolution, and no probe of a
# stale entry, lands in one side's run and not in another's.
mac() { ip -n "$1" -br link show dev "$2" | awk '{print $3}'; }
ip -n "$responderNs" neigh replace 192.0.2.2 lladdr "$(mac "$loadNs" "${id}b")" \
    dev "${id}a" nud permanent
ip -n "$loadNs" neigh replace 192.0.2.1 lladdr "$(mac "$responderNs" "${id}a")" \
    dev "${id}b" nud permanent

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

start_responder() { # program [arguments]: a responder without a window, on port 8024
    ip netns exec "$responderNs" taskset -c "$responderCpu" "$@" &
    responder=$!
    wait_bound
}

start_bare() { # program
    start_responder "$build/bench/$1" 8024 8024
}

start_ulmido() { # [ulmido's options]
    (cd "$work" && exec ip netns exec "$responderNs" env QT_QPA_PLATFORM=offscreen \
        XDG_RUNTIME_DIR="$runtime" taskset -c "$responderCpu" "$build/app/ulmido" "$@") &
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
    ip netns exec "$loadNs" taskset -c "$loadCpu" "$build/bench/load" --to 192.0.2.1:8024 \
        --bind 192.0.2.2:8024 --label "$1" --count "$2" --window "$3" --timeout-ms 2000 || true
}

# The processor time the responder now running has spent so far, in nanoseconds, and its
# resident memory in kB.
cpu_ns() { cut -d' ' -f1 "/proc/$responder/schedstat"; }
rss_kb() { awk '/^VmRSS/ {print $2}' "/proc/$responder/status"; }

# How each side of the rounds is started. A responder measured as one more side of the answering
# rounds gets a line here (start_responder with its command line, its output of a line a datagram
# sent to /dev/null), its side and measures in the answering rounds below, and its ratios in
# figures.awk; its losses count with Ulmido's when its side is named ulmido-something.
start_side() { # side
    case "$1" in
    reference) start_bare reference_responder ;;
    batched) start_bare batched_responder ;;
    ulmido | ulmido-fresh | ulmido-full) start_ulmido ;;
    # Ulmido without a window, on the window's port 8024 and answering where the window does.
    ulmido-cli) start_responder "$build/cli/ulmido-cli" listen --port 8024 >/dev/null ;;
    ulmido-recording)
        rm -f "$work/capture.pcap"
        start_ulmido --capture capture.pcap
        ;;
    *)
        echo "bench/run.sh: no side $1" >&2
        exit 2
        ;;
    esac
}

# One measure of the side now running, as a line of the record:
# "STAGE round R SIDE MEASURE: reports=... rate=... median_us=... cpu_ns_per_report=...".
measure() { # stage round side measure divisor
    local label="$1 round $2 $3 $4" count window before line
    case "$4" in
    settle) count=$settleCount window=1 ;;
    latency) count=$((latencyCount / $5)) window=1 ;;
    throughput) count=$((throughputCount / $5)) window=64 ;;
    fill) count=$((heldLines / $5)) window=64 ;;
    esac
    before="$(cpu_ns)"
    line="$(load "$label" "$count" "$window")"
    if [ -n "$line" ]; then
        say "$line cpu_ns_per_report=$((($(cpu_ns) - before) / count))"
    else
        say "$label: no result"
    fi
}

# Rounds of sides run one after the other, each side started afresh, settled, then measured:
# round 0 with a tenth of the reports to warm up, then the counted ones. Every other round runs
# its sides the other way round, so that a machine speeding up or slowing down within a round
# favours no side in the median.
run_rounds() { # stage side:measure[,measure]...
    local stage=$1 round divisor entry side measures m i
    shift
    local forward=("$@") sides
    for round in $(seq 0 "$rounds"); do
        divisor=$((round == 0 ? warmupDivisor : 1))
        sides=()
        if ((round % 2)); then
            sides=("${forward[@]}")
        else
            for ((i = ${#forward[@]} - 1; i >= 0; --i)); do
                sides+=("${forward[i]}")
            done
        fi
        say "== $stage, round $round of $rounds$( ((round)) || echo ' (warm-up, not counted)'):" \
            "load average $(load_average)"
        for entry in "${sides[@]}"; do
            side=${entry%%:*}
            start_side "$side"
            measure "$stage" "$round" "$side" settle 1
            IFS=, read -r -a measures <<<"${entry#*:}"
            for m in "${measures[@]}"; do
                measure "$stage" "$round" "$side" "$m" "$divisor"
            done
            say "$stage round $round $side resident_kb=$(rss_kb)"
            stop_responder
            if [ "$side" = ulmido-recording ]; then
                say "recorded: $(stat -c %s "$work/capture.pcap") bytes"
            fi
        done
    done
}

say "== bench/run.sh $mode, $(date '+%Y-%m-%d %H:%M:%S'), commit" \
    "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"
say "== machine: $cpus cores, load average $(load_average) before the runs"

say "== micro-benchmarks"
say "$("$build/bench/micro_bench" --benchmark_filter='DecodeKind/0|ComposeTokenLine' \
    --benchmark_min_time=0.2 2>/dev/null | grep -E 'DecodeKind|Compose')"
say "$("$build/bench/record_bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^Record')"

say "== the text pane: appends, memory a line, a paint"
say "$(QT_QPA_PLATFORM=offscreen "$build/bench/pane_bench" 2>/dev/null | grep -E '^Append')"

say "== answering: latency with window 1, $latencyCount reports a round; throughput with" \
    "window 64, $throughputCount reports a round"
if [ "$mode" = quick ]; then
    say "(quick: the 99.9th percentile rests on $((latencyCount / 1000)) answers a round)"
fi
run_rounds answers reference:latency,throughput batched:throughput \
    ulmido:latency,throughput ulmido-cli:latency,throughput

say "== recording: throughput with window 64, $throughputCount reports a round, with" \
    "--capture and without"
run_rounds recording ulmido:throughput ulmido-recording:throughput

# The stalls. Each side records onto the stalls' own file system, started afresh for each measure:
# "paced" as it is, "frozen" with that file system frozen, "stopped" with its writer stopped.
start_capture_side() { # side capture errors: Ulmido recording to capture, its standard error to errors
    case "$1" in
    ulmido-capture)
        (cd "$work" && exec ip netns exec "$responderNs" env QT_QPA_PLATFORM=offscreen \
            XDG_RUNTIME_DIR="$runtime" taskset -c "$responderCpu" "$build/app/ulmido" \
            --capture "$2" 2>"$3") &
        ;;
    ulmido-cli-capture)
        ip netns exec "$responderNs" taskset -c "$responderCpu" "$build/cli/ulmido-cli" listen \
            --port 8024 --capture "$2" >/dev/null 2>"$3" &
        ;;
    esac
    responder=$!
    wait_bound
}

# The recording's writer: the responder's child of that name.
writer_of() { pgrep -P "$responder" -f '^ulmido-record-writer ' | head -n 1 || true; }

paced_load() { # label: a report every pacedEveryUs, each answer timed
    ip netns exec "$loadNs" taskset -c "$loadCpu" "$build/bench/load" --to 192.0.2.1:8024 \
        --bind 192.0.2.2:8024 --label "$1" --count "$pacedCount" --every-us "$pacedEveryUs" \
        --timeout-ms 10000 || true
}

stall() { # measure writer: holds the recording up for stallSeconds
    case "$1" in
    frozen)
        fsfreeze -f "$stallMount"
        sleep "$stallSeconds"
        fsfreeze -u "$stallMount"
        ;;
    stopped)
        stoppedWriter=$2
        kill -STOP "$stoppedWriter" 2>/dev/null || true
        sleep "$stallSeconds"
        kill -CONT "$stoppedWriter" 2>/dev/null || true
        stoppedWriter=""
        ;;
    esac
}

# One measure of one side: paced reports, the stall in their middle, then the recording read.
stall_side() { # round side measure
    local round=$1 side=$2 m=$3 capture="$stallMount/capture.pcap" errors="$work/stall-errors"
    local label="stall round $1 $2 $3" writer pacing line records whole told
    rm -f "$capture"
    start_capture_side "$side" "$capture" "$errors"
    measure stall "$round" "$side" settle 1
    writer="$(writer_of)"
    if [ -z "$writer" ]; then
        say "$label: no result (no ulmido-record-writer under process $responder)"
        stop_responder
        return
    fi
    paced_load "$label" >"$work/paced" &
    pacing=$!
    if [ "$m" != paced ]; then
        sleep "$stallAfter"
        stall "$m" "$writer"
    fi
    wait "$pacing" || true
    line="$(cat "$work/paced")"
    say "${line:-$label: no result}"
    stop_responder
    # The writer writes what it holds, then ends.
    for _ in $(seq 100); do
        kill -0 "$writer" 2>/dev/null || break
        sleep 0.1
    done
    whole=yes
    records="$(capinfos -M -c "$capture" 2>/dev/null | awk '/^Number of packets/ {print $NF}')" ||
        whole=no
    tshark -r "$capture" >/dev/null 2>&1 || whole=no
    # What the side told of dropped records: the window in Polish, ulmido-cli in English.
    told="$(grep -oE '(pominięto rekordów: |is incomplete: )[0-9]+' "$errors" |
        grep -oE '[0-9]+$' | sort -n | tail -n 1 || true)"
    while IFS= read -r line; do
        say "$label told: $line"
    done < <(grep -E 'niepełne|incomplete' "$errors" || true)
    say "$label recording: records=${records:-0} expected=$((2 * (settleCount + pacedCount)))" \
        "told_dropped=${told:-0} whole=$whole bytes=$(stat -c %s "$capture" 2>/dev/null || echo 0)"
}

say "== stalls: a report every $((pacedEveryUs / 1000)) ms, $pacedCount reports a run," \
    "with --capture onto a file system of its own: as it is (paced), that file system frozen" \
    "(frozen) and the writer stopped (stopped), for $stallSeconds s from ${stallAfter} s in;" \
    "$stallRounds rounds"
truncate -s 64M "$work/stall.img"
mkfs.ext4 -q "$work/stall.img"
mkdir "$work/stall"
mount -o loop "$work/stall.img" "$work/stall"
stallMount="$work/stall"
stallSides=(ulmido-capture ulmido-cli-capture)
stallMeasures=(paced frozen stopped)
for round in $(seq 1 "$stallRounds"); do
    say "== stalls, round $round of $stallRounds: load average $(load_average)"
    # Every other round the other way round, as in the other stages.
    if ((round % 2)); then
        sides=("${stallSides[@]}") measures=("${stallMeasures[@]}")
    else
        sides=(ulmido-cli-capture ulmido-capture) measures=(stopped frozen paced)
    fi
    for side in "${sides[@]}"; do
        for m in "${measures[@]}"; do
            stall_side "$round" "$side" "$m"
        done
    done
done
unmount_stalls

say "== lines held: throughput with window 64, $throughputCount reports a round, with" \
    "$heldLines lines in each pane and with none"
run_rounds held ulmido-fresh:throughput ulmido-full:fill,throughput

say "== resident memory with the panes bounded at $paneBound lines, appending three times that"
start_ulmido --pane-lines "$paneBound"
step=$((paneBound / 4)) appended=0
say "memory: bound=$paneBound lines=0 rss_kb=$(rss_kb)"
while ((appended < 3 * paneBound)); do
    say "$(load "memory round 1 ulmido-bounded fill" "$step" 64)"
    appended=$((appended + step))
    say "memory: bound=$paneBound lines=$appended rss_kb=$(rss_kb)"
done
stop_responder

say "== clicks under a flood"
say "$(cd "$work" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
    "$build/bench/click_latency" || true)"

say "== load average after the runs: $(load_average)"
finished=$SECONDS
status=0
figures="$(awk -f "$root/bench/figures.awk" -v minRounds="$rounds" -v stallRounds="$stallRounds" \
    "$log")" || status=$?
say "$figures"
say "== the runs took $(((finished - built) / 60)) min $(((finished - built) % 60)) s" \
    "(the build before them $((built - began)) s); the record: $log"
exit "$status"
