#!/usr/bin/env bash
# bench/figures.awk on made-up records of bench/run.sh: each ratio worked out within its round,
# the median and the spread of the counted rounds, the warm-up round left out, and every target's
# PASS, FAIL or SKIP with the exit status that follows from them.
#
#   figures_test.sh FIGURES_AWK
set -euo pipefail
figures="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# The lines of one round: the throughput of the plain reference, the batched limit and Ulmido;
# the plain reference's and Ulmido's latency median, 99th and 99.9th percentile; Ulmido's
# throughput not recording and recording; with empty panes and with lines held.
round() { # R ref bat ul refMed ulMed refP99 ulP99 refP999 ulP999 notRec rec fresh full [lost]
    local r=$1 lost=${15:-0}
    load_line "answers round $r reference settle" 2000 1000 1 1 1 0
    load_line "answers round $r reference latency" 200000 1000 "$5" "$7" "$9" 0
    load_line "answers round $r reference throughput" 200000 "$2" 50 90 200 0
    echo "answers round $r reference resident_kb=2000"
    load_line "answers round $r batched throughput" 200000 "$3" 40 80 100 0
    load_line "answers round $r ulmido settle" 2000 1000 1 1 1 "$lost"
    load_line "answers round $r ulmido latency" 200000 1000 "$6" "$8" "${10}" 0
    load_line "answers round $r ulmido throughput" 200000 "$4" 50 90 200 0
    load_line "recording round $r ulmido-recording throughput" 200000 "${12}" 50 90 200 0
    echo "recorded: 23200024 bytes"
    load_line "recording round $r ulmido throughput" 200000 "${11}" 50 90 200 0
    load_line "held round $r ulmido-fresh throughput" 200000 "${13}" 50 90 200 0
    load_line "held round $r ulmido-full fill" 1000000 "${14}" 50 90 200 0
    load_line "held round $r ulmido-full throughput" 200000 "${14}" 50 90 200 0
    echo "held round $r ulmido-full resident_kb=178176"
}

load_line() { # label reports rate median p99 p999 lost
    printf '%s: reports=%d acked=%d lost=%d wrong=0 seconds=1.000 rate=%.0f/s median_us=%.1f ' \
        "$1" "$2" "$(($2 - $7))" "$7" "$3" "$4"
    printf 'p99_us=%.1f p999_us=%.1f max_us=900.0 cpu_ns_per_report=4500\n' "$5" "$6"
}

tail_lines() { # memory at the bound, then at three times it, in kB
    echo "memory: bound=1000000 lines=0 rss_kb=40000"
    echo "memory: bound=1000000 lines=1000000 rss_kb=$1"
    echo "memory: bound=1000000 lines=2000000 rss_kb=$1"
    echo "memory: bound=1000000 lines=3000000 rss_kb=$2"
    echo "clicks=16 median_ms=1.0 max_ms=4.0 (target <= 100) during a flood of 150000 acknowledged"
}

# Five rounds that meet every target by their medians, though not every round does; a warm-up
# round with figures that would fail every target; Ulmido's throughput ratios 1.2 1.1 1.05 0.95
# 1.3 against the plain reference.
passing() {
    echo "== answers, round 0 of 5 (warm-up, not counted): load average 0.00 0.00 0.00"
    round 0 100000 100000 1000 10 100 10 100 10 100 100000 1000 100000 1000
    round 1 100000 150000 120000 30 36 60 66 100 200 100000 97000 100000 99000
    round 2 200000 300000 220000 30 45 60 100 100 300 200000 190000 100000 80000
    round 3 100000 150000 105000 30 33 60 60 100 250 100000 95000 100000 95000
    round 4 100000 150000 95000 30 30 60 90 100 240 100000 94000 100000 91000
    round 5 100000 150000 130000 30 39 60 84 100 260 100000 96000 100000 97000
    tail_lines 400000 420000
}

expect() { # name record-file pattern...: each pattern must match a line of the figures
    local name=$1 record=$2 output pattern
    shift 2
    output="$(awk -f "$figures" "$record")" && status=0 || status=$?
    for pattern in "$@"; do
        if [ "${pattern#exit=}" != "$pattern" ]; then
            [ "$status" = "${pattern#exit=}" ] && continue
            echo "FAIL $name: exit status $status, expected ${pattern#exit=}"
        else
            grep -qE -- "$pattern" <<<"$output" && continue
            echo "FAIL $name: no line matches /$pattern/"
        fi
        echo "$output" | sed 's/^/    /'
        failures=$((failures + 1))
        return
    done
    echo "ok   $name"
}

passing >"$work/passing"
expect "medians of the counted rounds meet every target" "$work/passing" exit=0 \
    '^ALL TARGETS PASSED$' \
    '^  PASS throughput vs plain reference +1\.10 \(0\.95-1\.30\) +\(target >= 1\.0\)$' \
    '^  PASS throughput vs batched limit +0\.73 \(0\.63-0\.87\)' \
    '^  PASS latency median vs plain reference +1\.20 \(1\.00-1\.50\)' \
    '^  PASS latency 99th percentile vs plain reference +1\.40 \(1\.00-1\.67\)' \
    '^  PASS latency 99\.9th percentile vs plain reference +2\.50 \(2\.00-3\.00\) +\(target <= 2\.5\)$' \
    '^  PASS throughput, recording vs not +0\.95 \(0\.94-0\.97\) +\(target >= 0\.95\)$' \
    '^  PASS throughput, 1000000 lines held vs none +0\.95 \(0\.80-0\.99\)' \
    '^  PASS reports lost or answered wrongly, every run +0 .*: 13212000 reports to Ulmido$' \
    '^  PASS slowest click on "Czyść ekran" under a flood, ms +4 ' \
    '^  PASS resident memory, 3x the pane bound vs the bound +1\.05 ' \
    '^1 +1\.200 +0\.800 +1\.200 +1\.100 +2\.000 +0\.970 +0\.990$' \
    '^throughput, window 64, 200000 reports a round \(medians\): Ulmido 120000/s, plain reference 100000/s, batched limit 150000/s$'

expect "a record without ulmido-cli skips its ratios" "$work/passing" exit=0 \
    '^  SKIP cli throughput vs plain reference +- +\(target >= 1\.0\): no ulmido-cli in this record$' \
    '^  SKIP cli latency median vs the window +- +\(target <= 1\.0\): no ulmido-cli in this record$' \
    '^round +thr/ref +thr/bat +lat50 +lat99 +lat99\.9 +rec +held$' '^ALL TARGETS PASSED$'

passing | sed -e '/^recording round [1345] ulmido-recording/s/rate=[0-9]*/rate=94000/' \
    -e '/^recording round 2 ulmido-recording/s/rate=[0-9]*/rate=188000/' >"$work/recording-slow"
expect "recording at 0.94 of not recording fails" "$work/recording-slow" exit=1 \
    '^  FAIL throughput, recording vs not +0\.94 \(0\.94-0\.94\) +\(target >= 0\.95\)$'

# ulmido-cli as one more side of the answering rounds: throughput (against the plain reference's
# and the window's in the same round) and latency median, 99th and 99.9th percentile.
cli_round() { # R rate median p99 p999 [lost]
    load_line "answers round $1 ulmido-cli settle" 2000 1000 1 1 1 "${6:-0}"
    load_line "answers round $1 ulmido-cli latency" 200000 1000 "$3" "$4" "$5" 0
    load_line "answers round $1 ulmido-cli throughput" 200000 "$2" 50 90 200 0
    echo "answers round $1 ulmido-cli resident_kb=3000"
}
with_cli() { # the passing record, and ulmido-cli in each of its rounds
    passing
    cli_round 0 1000 100 100 100
    cli_round 1 150000 33 60 150
    cli_round 2 260000 39 66 250
    cli_round 3 140000 30 90 200
    cli_round 4 110000 45 60 260
    cli_round 5 160000 36 70 210
}
with_cli >"$work/cli"
expect "ulmido-cli against the plain reference, the batched limit and the window" "$work/cli" \
    exit=0 '^ALL TARGETS PASSED$' \
    '^  PASS cli throughput vs plain reference +1\.40 \(1\.10-1\.60\) +\(target >= 1\.0\)$' \
    '^  PASS cli throughput vs batched limit +0\.93 \(0\.73-1\.07\)' \
    '^  PASS cli latency median vs plain reference +1\.20 \(1\.00-1\.50\)' \
    '^  PASS cli throughput vs the window +1\.23 \(1\.16-1\.33\)' \
    '^  PASS cli latency median vs the window +0\.92 \(0\.87-1\.50\)' \
    '^ulmido-cli listen \(medians\): throughput 150000/s; latency median 36\.0 us, 99th 66\.0 us, 99\.9th 210\.0 us$' \
    '^  PASS reports lost or answered wrongly, every run +0 .*: 15624000 reports to Ulmido$'

{
    with_cli
    cli_round 0 1000 100 100 100 2
} >"$work/cli-lost"
expect "a report lost by ulmido-cli counts as Ulmido's" "$work/cli-lost" exit=1 \
    '^  FAIL reports lost or answered wrongly, every run +2 '

with_cli | sed '/^answers round [1-5] ulmido-cli latency/s/: .*/: no result/' >"$work/cli-no-result"
expect "ulmido-cli named without results fails, not skipped" "$work/cli-no-result" exit=1 \
    '^  FAIL cli latency median vs plain reference +- +\(target <= 1\.3\): 0 rounds measured'

# Each round's ratios 1.5 0.9 1.1 0.75 0.8: their median fails, though the ratio of the sides'
# medians (300,000/s each) would pass.
passing | awk '$1 == "answers" && $2 == "round" && $3 >= 1 && $5 == "throughput:" {
        r = $3; sub(/rate=[0-9]+/, "rate=" (($4 == "reference") ? r * 100000 : \
            substr("150000180000330000300000400000", (r - 1) * 6 + 1, 6))) }
    { print }' >"$work/within"
expect "each ratio is worked out within its round" "$work/within" exit=1 \
    '^  FAIL throughput vs plain reference +0\.90 \(0\.75-1\.50\)' '^SOME TARGETS FAILED$'

{
    passing
    round 6 100000 150000 112000 30 36 60 66 100 200 100000 95000 100000 99000
} >"$work/six"
expect "an even number of rounds takes the mean of the middle two" "$work/six" exit=0 \
    '^  PASS throughput vs plain reference +1\.11 \(0\.95-1\.30\)' '^6 +1\.120 '

passing | sed '/^answers round 5 /d' >"$work/four"
expect "fewer rounds than five fail" "$work/four" exit=1 \
    '^  FAIL throughput vs plain reference +- +\(target >= 1\.0\): 4 rounds measured, at least 5 needed$' \
    '^  PASS throughput, recording vs not '

{
    passing
    round 0 100000 100000 100000 30 30 60 60 100 100 100000 100000 100000 100000 1
} >"$work/lost"
expect "a report lost by Ulmido in a warm-up round fails" "$work/lost" exit=1 \
    '^  FAIL reports lost or answered wrongly, every run +1 '

passing | sed '/reference latency/s/lost=0/lost=3/' >"$work/reference-lost"
expect "a report lost by a reference responder is not Ulmido's" "$work/reference-lost" exit=0 \
    '^  PASS reports lost or answered wrongly'

passing | sed '/^memory: /d' >"$work/skipped"
echo "memory: skipped (ulmido has no --pane-lines)" >>"$work/skipped"
expect "no pane bound: the memory check is skipped, not failed" "$work/skipped" exit=0 \
    '^  SKIP resident memory, 3x the pane bound vs the bound +- +\(ulmido has no --pane-lines\)$' \
    '^ALL TARGETS PASSED$'

{
    passing | sed '/^memory: /d'
    tail_lines 400000 460000 | grep '^memory: '
} >"$work/grown"
expect "memory grown by 15% past the bound fails" "$work/grown" exit=1 \
    '^  FAIL resident memory, 3x the pane bound vs the bound +1\.15 ' \
    'by reports appended: 0: 39 MB, 1000000: 391 MB, 2000000: 391 MB, 3000000: 449 MB$'

{
    passing | sed '/^memory: /d'
    tail_lines 400000 300000 | grep '^memory: '
} >"$work/shrunk"
expect "memory that shrinks past the bound passes" "$work/shrunk" exit=0 \
    '^  PASS resident memory, 3x the pane bound vs the bound +0\.75 '

passing | sed '/^memory: /d' >"$work/no-memory"
expect "no memory readings and no skip fail" "$work/no-memory" exit=1 \
    '^  FAIL resident memory, 3x the pane bound vs the bound +- '

passing | sed '/^clicks=/d' >"$work/no-clicks"
expect "no clicks measured fails" "$work/no-clicks" exit=1 \
    '^  FAIL slowest click .*: no clicks measured$'

passing | sed 's/max_ms=4.0/max_ms=100.5/' >"$work/slow-click"
expect "a click slower than 100 ms fails" "$work/slow-click" exit=1 \
    '^  FAIL slowest click on "Czyść ekran" under a flood, ms +100\.5 '

passing | sed '/^answers round 3 ulmido latency/s/: .*/: no result/' >"$work/no-result"
expect "a side without a result leaves its round out" "$work/no-result" exit=1 \
    '^3 +1\.050 +0\.700 +- +- +- ' '^  FAIL latency median vs plain reference +- '

# The stalls: each recording side paced as it is, with its disk frozen and with its writer
# stopped, each run's answers timed and its recording read.
stall_run() { # R side measure p999 max [told-dropped] [lost] [whole]
    local label="stall round $1 $2 $3" told=${6:-0} lost=${7:-0}
    load_line "stall round $1 $2 settle" 2000 1000 1 1 1 0
    printf '%s: reports=2000 acked=%d lost=%d wrong=0 seconds=10.000 rate=200/s median_us=40.0 ' \
        "$label" $((2000 - lost)) "$lost"
    printf 'p99_us=90.0 p999_us=%.1f max_us=%.1f every_us=5000 late_100ms=%d\n' "$4" "$5" \
        "$(awk -v m="$5" 'BEGIN { print (m > 100000) }')"
    echo "stall round $1 $2 $3 recording: records=$((8000 - told)) expected=8000" \
        "told_dropped=$told whole=${8:-yes} bytes=464024"
}
stall_round() { # R side paced-p999 frozen-p999 frozen-max stopped-p999 stopped-max [told]
    stall_run "$1" "$2" paced "$3" 900
    stall_run "$1" "$2" frozen "$4" "$5" "${8:-0}"
    stall_run "$1" "$2" stopped "$6" "$7"
}
# The window's 99.9th percentile with its disk frozen 1.25, 1.5 and 0.8 times that without, its
# slowest answer 9 ms; with its writer stopped 1.5, 1.5 and 1.8 times, the slowest 99 ms. The cli
# dropped 120 records in one frozen run and told it.
with_stalls() {
    passing
    stall_round 1 ulmido-capture 400 500 3000 600 2500
    stall_round 1 ulmido-cli-capture 300 300 1000 300 1000
    stall_round 2 ulmido-cli-capture 300 600 1000 300 1000 120
    stall_round 2 ulmido-capture 300 450 9000 450 4000
    stall_round 3 ulmido-capture 500 400 2000 900 99000
    stall_round 3 ulmido-cli-capture 300 450 1000 300 1000
}
with_stalls >"$work/stalls"
expect "stalls that hold no answer up and recordings whole or told pass" "$work/stalls" exit=0 \
    '^ALL TARGETS PASSED$' \
    '^  PASS window, disk frozen: slowest, ms +9\.00 \(2\.00-9\.00\) +\(target <= 100\)$' \
    '^  PASS window, disk frozen: 99\.9th vs none +1\.25 \(0\.80-1\.50\) +\(target <= 2\.0\)$' \
    '^  PASS window, writer stopped: slowest, ms +99\.00 \(2\.50-99\.00\)' \
    '^  PASS window, writer stopped: 99\.9th vs none +1\.50 \(1\.50-1\.80\)' \
    '^  PASS cli, disk frozen: 99\.9th vs none +1\.50 \(1\.00-2\.00\)' \
    '^  PASS cli, writer stopped: slowest, ms +1\.00 ' \
    '^  PASS stalls: answers lost or wrong +0 ' \
    '^  PASS stalls: recordings not whole or not told +0 .*: 18 recordings read, 120 records dropped and told$' \
    '^stalls, window \(medians of rounds\): 99\.9th percentile 400\.0 us as it is, 450\.0 us disk frozen, 600\.0 us writer stopped; slowest answer 0\.9, 3\.0, 4\.0 ms$' \
    '^  PASS reports lost or answered wrongly, every run +0 .*: 13284000 reports to Ulmido$'

with_stalls | sed '/^stall round 2 ulmido-capture frozen:/s/max_us=9000\.0/max_us=100500.0/' \
    >"$work/stall-late"
expect "an answer later than 100 ms under a stall fails" "$work/stall-late" exit=1 \
    '^  FAIL window, disk frozen: slowest, ms +100\.50 \(2\.00-100\.50\)' '^SOME TARGETS FAILED$'

with_stalls | sed '/^stall round [12] ulmido-cli-capture stopped:/s/p999_us=300\.0/p999_us=700.0/' \
    >"$work/stall-tail"
expect "a 99.9th percentile over twice that without the stall fails" "$work/stall-tail" exit=1 \
    '^  FAIL cli, writer stopped: 99\.9th vs none +2\.33 \(1\.00-2\.33\)'

with_stalls | sed '/^stall round 2 ulmido-cli-capture frozen recording:/s/told_dropped=120/told_dropped=0/' \
    >"$work/stall-untold"
expect "records dropped and not told fail" "$work/stall-untold" exit=1 \
    '^  FAIL stalls: recordings not whole or not told +1 .*: 18 recordings read, 0 records dropped and told$'

with_stalls | sed '/^stall round 1 ulmido-capture paced recording:/s/whole=yes/whole=no/' \
    >"$work/stall-cut"
expect "a recording that does not read whole fails" "$work/stall-cut" exit=1 \
    '^  FAIL stalls: recordings not whole or not told +1 '

{
    with_stalls
    stall_run 3 ulmido-capture frozen 400 2000 0 1
} >"$work/stall-lost"
expect "an answer lost under a stall fails" "$work/stall-lost" exit=1 \
    '^  FAIL stalls: answers lost or wrong +1 ' '^  FAIL reports lost or answered wrongly, every run +1 '

with_stalls | sed '/^stall round 3 /d' >"$work/stall-two"
expect "fewer stall rounds than asked fail" "$work/stall-two" exit=1 \
    '^  FAIL window, disk frozen: slowest, ms +- +\(target <= 100\): 2 rounds measured, at least 3 needed$'

[ "$failures" -eq 0 ]
