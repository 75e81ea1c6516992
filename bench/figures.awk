# Turns the record of a bench/run.sh run into its figures: each ratio worked out within each round,
# their median across the counted rounds with the rounds' minimum and maximum beside it, every
# target with PASS, FAIL or SKIP, and "ALL TARGETS PASSED" or "SOME TARGETS FAILED". Exits 0 when
# every target passed (a skipped one does not count against it), 1 when one failed.
#
#   awk -f bench/figures.awk [-v minRounds=5] [-v stallRounds=3] RECORD
#
# run.sh keeps its record (build-release/bench-*.log), so the figures of an earlier run can be
# worked out again from it. The lines read:
#
#   STAGE round R SIDE MEASURE: reports=N acked=N lost=N wrong=N ... rate=N/s median_us=N ...
#   STAGE round R SIDE MEASURE: no result
#   STAGE round R SIDE resident_kb=N
#   memory: bound=N lines=N rss_kb=N     (or "memory: skipped (REASON)")
#   clicks=N median_ms=N max_ms=N ...
#   stall round R SIDE MEASURE recording: records=N expected=N told_dropped=N whole=yes|no ...
#
# Round 0 warms up and is not counted; only the losses of every run of Ulmido (every side named
# ulmido-something, ulmido-cli among them) count from it. The ratios of a side that the record
# never names are skipped: a record made before that side was measured keeps its figures.
#
# The stalls (stage "stall", stallRounds rounds and no warm-up) send a report every few ms to
# each recording side, as it is ("paced"), with its file system frozen ("frozen") and with its
# writer stopped ("stopped"): with a stall, no answer may come later than 100 ms and the 99.9th
# percentile may be at most twice that of the same side's paced run in the same round (the median
# of the rounds' ratios); every recording must read whole, each record in it or told as dropped.

BEGIN {
    if (minRounds == "")
        minRounds = 5
    # The ratios: stage, measure, side, the side it is measured against, the figure compared,
    # the target, a short name for the table of rounds, and what it is. A responder added as a side
    # of the answering rounds gets its own lines here.
    ratios = 0
    ratio("answers", "throughput", "ulmido", "reference", "rate", ">=", "1.0", "thr/ref",
          "throughput vs plain reference")
    ratio("answers", "throughput", "ulmido", "batched", "rate", ">=", "0.7", "thr/bat",
          "throughput vs batched limit")
    ratio("answers", "latency", "ulmido", "reference", "median_us", "<=", "1.3", "lat50",
          "latency median vs plain reference")
    ratio("answers", "latency", "ulmido", "reference", "p99_us", "<=", "1.5", "lat99",
          "latency 99th percentile vs plain reference")
    ratio("answers", "latency", "ulmido", "reference", "p999_us", "<=", "2.5", "lat99.9",
          "latency 99.9th percentile vs plain reference")
    # ulmido-cli listen ("cli"), with the window's targets, and against the window itself.
    ratio("answers", "throughput", "ulmido-cli", "reference", "rate", ">=", "1.0", "cli/ref",
          "cli throughput vs plain reference")
    ratio("answers", "throughput", "ulmido-cli", "batched", "rate", ">=", "0.7", "cli/bat",
          "cli throughput vs batched limit")
    ratio("answers", "latency", "ulmido-cli", "reference", "median_us", "<=", "1.3", "cli50",
          "cli latency median vs plain reference")
    ratio("answers", "latency", "ulmido-cli", "reference", "p99_us", "<=", "1.5", "cli99",
          "cli latency 99th percentile vs reference")
    ratio("answers", "latency", "ulmido-cli", "reference", "p999_us", "<=", "2.5", "cli99.9",
          "cli latency 99.9th percentile vs reference")
    ratio("answers", "throughput", "ulmido-cli", "ulmido", "rate", ">=", "1.0", "cli/win",
          "cli throughput vs the window")
    ratio("answers", "latency", "ulmido-cli", "ulmido", "median_us", "<=", "1.0", "clil/win",
          "cli latency median vs the window")
    ratio("recording", "throughput", "ulmido-recording", "ulmido", "rate", ">=", "0.95", "rec",
          "throughput, recording vs not")
    ratio("held", "throughput", "ulmido-full", "ulmido-fresh", "rate", ">=", "0.9", "held",
          "throughput, lines held vs none")
    # The stalls: the sides, the stalls, and what they are called.
    if (stallRounds == "")
        stallRounds = 3
    stallSideCount = split("ulmido-capture ulmido-cli-capture", stallSide, " ")
    stallName["ulmido-capture"] = "window"
    stallName["ulmido-cli-capture"] = "cli"
    stallKinds = split("frozen stopped", stallKind, " ")
    stallWhat["frozen"] = "disk frozen"
    stallWhat["stopped"] = "writer stopped"
    memorySkipped = ""
    memorySamples = 0
    click = ""
}

function ratio(stage, measure, side, base, figure, op, target, short, what) {
    ++ratios
    rStage[ratios] = stage
    rMeasure[ratios] = measure
    rSide[ratios] = side
    rBase[ratios] = base
    rFigure[ratios] = figure
    rOp[ratios] = op
    rTarget[ratios] = target
    rShort[ratios] = short
    rWhat[ratios] = what
}

# The value of NAME=VALUE among this line's fields, without a unit after it ("rate=1234/s").
function value(name,    i, text) {
    for (i = 1; i <= NF; ++i) {
        if (index($i, name "=") == 1) {
            text = substr($i, length(name) + 2)
            sub(/[^0-9.].*$/, "", text)
            return text + 0
        }
    }
    return ""
}

# Sorts v[1..n] in place; a handful of rounds, so insertion is enough.
function sortValues(v, n,    i, j, x) {
    for (i = 2; i <= n; ++i) {
        x = v[i]
        for (j = i - 1; j >= 1 && v[j] > x; --j)
            v[j + 1] = v[j]
        v[j + 1] = x
    }
}

# The median of v[1..n], which it sorts.
function median(v, n) {
    sortValues(v, n)
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}

# The median across counted rounds of one side's figure, for the lines that give the sizes.
function sideMedian(stage, side, measure, figure,    r, n, v) {
    n = 0
    for (r = 1; r <= lastRound[stage]; ++r)
        if ((stage, r, side, measure, figure) in seen)
            v[++n] = seen[stage, r, side, measure, figure]
    return n ? median(v, n) : 0
}

# The stalls' figures and targets, side by side and stall by stall.
function stallChecks(    i, k, side, kind, name, what, r, n, m, top, under, low, high, v, w,
                         slowest) {
    for (i = 1; i <= stallSideCount; ++i) {
        side = stallSide[i]
        name = stallName[side]
        if (!(("stall", side) in named)) {
            for (k = 1; k <= stallKinds; ++k) {
                printf "  %-4s %-46s %8s %-13s (target %s): no stalls in this record\n", "SKIP",
                       name ", " stallWhat[stallKind[k]] ": slowest, ms", "-", "", "<= 100"
                printf "  %-4s %-46s %8s %-13s (target %s): no stalls in this record\n", "SKIP",
                       name ", " stallWhat[stallKind[k]] ": 99.9th vs none", "-", "", "<= 2.0"
            }
            continue
        }
        printf "stalls, %s (medians of rounds): 99.9th percentile %.1f us as it is, %.1f us " \
               "disk frozen, %.1f us writer stopped; slowest answer %.1f, %.1f, %.1f ms\n", name,
               sideMedian("stall", side, "paced", "p999_us"),
               sideMedian("stall", side, "frozen", "p999_us"),
               sideMedian("stall", side, "stopped", "p999_us"),
               sideMedian("stall", side, "paced", "max_us") / 1000,
               sideMedian("stall", side, "frozen", "max_us") / 1000,
               sideMedian("stall", side, "stopped", "max_us") / 1000
        for (k = 1; k <= stallKinds; ++k) {
            kind = stallKind[k]
            what = name ", " stallWhat[kind]
            # The slowest answer of every round: each one must be within 100 ms.
            n = m = 0
            for (r = 1; r <= lastRound["stall"]; ++r) {
                top = "stall" SUBSEP r SUBSEP side SUBSEP kind
                if ((top SUBSEP "max_us") in seen) {
                    v[++n] = seen[top, "max_us"] / 1000
                    under = "stall" SUBSEP r SUBSEP side SUBSEP "paced" SUBSEP "p999_us"
                    if ((under in seen) && seen[under] > 0)
                        w[++m] = seen[top, "p999_us"] / seen[under]
                }
            }
            if (n < stallRounds) {
                check(what ": slowest, ms", "-", 0, "<= 100",
                      sprintf(": %d rounds measured, at least %d needed", n, stallRounds))
            } else {
                sortValues(v, n)
                checkSpread(what ": slowest, ms", v[n], v[1], v[n], v[n] <= 100, "<= 100",
                            "")
            }
            if (m < stallRounds) {
                check(what ": 99.9th vs none", "-", 0, "<= 2.0",
                      sprintf(": %d rounds measured, at least %d needed", m, stallRounds))
            } else {
                sortValues(w, m)
                low = w[1]
                high = w[m]
                checkSpread(what ": 99.9th vs none", median(w, m), low, high,
                            median(w, m) <= 2.0, "<= 2.0", "")
            }
        }
    }
    if (recordings == 0 && !(("stall", stallSide[1]) in named))
        return
    check("stalls: answers lost or wrong", stallBad, stallBad == 0, "<= 0", "")
    check("stalls: recordings not whole or not told", recordingsWrong + 0,
          recordings > 0 && recordingsWrong == 0, "<= 0",
          sprintf(": %d recordings read, %d records dropped and told", recordings,
                  recordsDropped))
}

function check(what, shown, ok, target, note) {
    if (!ok)
        failed = 1
    printf "  %-4s %-46s %8s %-13s (target %s)%s\n", ok ? "PASS" : "FAIL", what, shown, "",
           target, note
}

function checkSpread(what, med, low, high, ok, target, note) {
    if (!ok)
        failed = 1
    printf "  %-4s %-46s %8.2f %-13s (target %s)%s\n", ok ? "PASS" : "FAIL", what, med,
           sprintf("(%.2f-%.2f)", low, high), target, note
}

# Every side a record names, measured or not: a ratio of a side that a record never names (a
# record made before that side was measured) is skipped, not failed.
/^[a-z-]+ round [0-9]+ [a-z0-9-]+ / {
    named[$1, $4] = 1
}

/^[a-z-]+ round [0-9]+ [a-z0-9-]+ [a-z]+: reports=/ {
    stage = $1
    round = $3 + 0
    side = $4
    measure = $5
    sub(/:$/, "", measure)
    if (side ~ /^ulmido/) {
        bad += value("lost") + value("wrong")
        ulmidoReports += value("reports")
    }
    if (round == 0)
        next
    if (round > lastRound[stage])
        lastRound[stage] = round
    if (stage == "stall" && measure != "settle")
        stallBad += value("lost") + value("wrong")
    split("reports acked rate median_us p99_us p999_us max_us late_100ms cpu_ns_per_report",
          figures, " ")
    for (f in figures)
        if (value(figures[f]) != "")
            seen[stage, round, side, measure, figures[f]] = value(figures[f])
    next
}

/^[a-z-]+ round [0-9]+ [a-z0-9-]+ resident_kb=/ {
    if ($3 + 0 > 0)
        seen[$1, $3 + 0, $4, "resident", "kb"] = value("resident_kb")
    next
}

/^stall round [0-9]+ [a-z0-9-]+ [a-z]+ recording: records=/ {
    ++recordings
    recordsDropped += value("told_dropped")
    if ($0 !~ / whole=yes( |$)/ || value("records") + value("told_dropped") != value("expected"))
        ++recordingsWrong
    next
}

/^memory: skipped/ {
    memorySkipped = $0
    sub(/^memory: skipped */, "", memorySkipped)
    next
}

/^memory: bound=/ {
    bound = value("bound")
    ++memorySamples
    sampleLines[memorySamples] = value("lines")
    sampleKb[memorySamples] = value("rss_kb")
    next
}

/^clicks=/ {
    click = value("max_ms")
    next
}

END {
    failed = 0

    # Every ratio worked out within its round.
    for (i = 1; i <= ratios; ++i) {
        counted[i] = 0
        for (r = 1; r <= lastRound[rStage[i]]; ++r) {
            top = rStage[i] SUBSEP r SUBSEP rSide[i] SUBSEP rMeasure[i] SUBSEP rFigure[i]
            under = rStage[i] SUBSEP r SUBSEP rBase[i] SUBSEP rMeasure[i] SUBSEP rFigure[i]
            if ((top in seen) && (under in seen) && seen[under] > 0) {
                inRound[i, r] = seen[top] / seen[under]
                values[i, ++counted[i]] = inRound[i, r]
            }
        }
    }

    rows = 0
    for (i = 1; i <= ratios; ++i) {
        absent[i] = !((rStage[i], rSide[i]) in named) || !((rStage[i], rBase[i]) in named)
        if (lastRound[rStage[i]] > rows)
            rows = lastRound[rStage[i]]
    }
    print "== each round's ratios (round 0 warmed up and is not counted)"
    printf "%-6s", "round"
    for (i = 1; i <= ratios; ++i)
        if (!absent[i])
            printf " %8s", rShort[i]
    printf "\n"
    for (r = 1; r <= rows; ++r) {
        printf "%-6d", r
        for (i = 1; i <= ratios; ++i)
            if (!absent[i])
                printf " %8s", ((i, r) in inRound) ? sprintf("%.3f", inRound[i, r]) : "-"
        printf "\n"
    }

    print "== targets (each ratio the median of the rounds' own ratios, the rounds' minimum and " \
          "maximum beside it; Ulmido with both panes live)"
    printf "throughput, window 64, %d reports a round (medians): Ulmido %.0f/s, plain reference " \
           "%.0f/s, batched limit %.0f/s\n",
           sideMedian("answers", "ulmido", "throughput", "reports"),
           sideMedian("answers", "ulmido", "throughput", "rate"),
           sideMedian("answers", "reference", "throughput", "rate"),
           sideMedian("answers", "batched", "throughput", "rate")
    printf "latency, window 1, %d reports a round (medians): median %.1f vs %.1f us, 99th %.1f " \
           "vs %.1f us, 99.9th %.1f vs %.1f us\n",
           sideMedian("answers", "ulmido", "latency", "reports"),
           sideMedian("answers", "ulmido", "latency", "median_us"),
           sideMedian("answers", "reference", "latency", "median_us"),
           sideMedian("answers", "ulmido", "latency", "p99_us"),
           sideMedian("answers", "reference", "latency", "p99_us"),
           sideMedian("answers", "ulmido", "latency", "p999_us"),
           sideMedian("answers", "reference", "latency", "p999_us")
    printf "throughput recording with --capture vs not (medians): %.0f/s vs %.0f/s; processor " \
           "time a report %.0f vs %.0f ns\n",
           sideMedian("recording", "ulmido-recording", "throughput", "rate"),
           sideMedian("recording", "ulmido", "throughput", "rate"),
           sideMedian("recording", "ulmido-recording", "throughput", "cpu_ns_per_report"),
           sideMedian("recording", "ulmido", "throughput", "cpu_ns_per_report")
    if (("answers", "ulmido-cli") in named)
        printf "ulmido-cli listen (medians): throughput %.0f/s; latency median %.1f us, 99th " \
               "%.1f us, 99.9th %.1f us\n",
               sideMedian("answers", "ulmido-cli", "throughput", "rate"),
               sideMedian("answers", "ulmido-cli", "latency", "median_us"),
               sideMedian("answers", "ulmido-cli", "latency", "p99_us"),
               sideMedian("answers", "ulmido-cli", "latency", "p999_us")
    held = sideMedian("held", "ulmido-full", "fill", "reports")
    printf "throughput with %d lines held per pane vs empty panes (medians): %.0f/s vs %.0f/s; " \
           "resident memory then %.0f MB\n", held,
           sideMedian("held", "ulmido-full", "throughput", "rate"),
           sideMedian("held", "ulmido-fresh", "throughput", "rate"),
           sideMedian("held", "ulmido-full", "resident", "kb") / 1024

    for (i = 1; i <= ratios; ++i) {
        what = rWhat[i]
        if (rStage[i] == "held")
            what = sprintf("throughput, %d lines held vs none", held)
        target = rOp[i] " " rTarget[i]
        if (absent[i]) {
            printf "  %-4s %-46s %8s %-13s (target %s): no %s in this record\n", "SKIP", what,
                   "-", "", target, !((rStage[i], rSide[i]) in named) ? rSide[i] : rBase[i]
            continue
        }
        n = counted[i]
        if (n < minRounds) {
            check(what, "-", 0, target, sprintf(": %d rounds measured, at least %d needed", n,
                                                minRounds))
            continue
        }
        low = high = values[i, 1]
        for (k = 1; k <= n; ++k) {
            v[k] = values[i, k]
            if (v[k] < low)
                low = v[k]
            if (v[k] > high)
                high = v[k]
        }
        med = median(v, n)
        checkSpread(what, med, low, high, rOp[i] == ">=" ? med >= rTarget[i] + 0 : med <= rTarget[i] + 0,
                    target, "")
    }

    stallChecks()

    check(sprintf("reports lost or answered wrongly, every run"), bad, bad == 0, "<= 0",
          sprintf(": %d reports to Ulmido", ulmidoReports))
    check("slowest click on \"Czyść ekran\" under a flood, ms", click == "" ? "-" : click,
          click != "" && click <= 100, "<= 100", click == "" ? ": no clicks measured" : "")

    # Resident memory across a run that appends three times the panes' bound.
    what = "resident memory, 3x the pane bound vs the bound"
    if (memorySkipped != "") {
        printf "  %-4s %-46s %8s %-13s %s\n", "SKIP", what, "-", "", memorySkipped
    } else {
        atBound = after = 0
        line = ""
        for (k = 1; k <= memorySamples; ++k) {
            line = line sprintf("%s %d: %.0f MB", k > 1 ? "," : "", sampleLines[k],
                                sampleKb[k] / 1024)
            if (sampleLines[k] == bound)
                atBound = sampleKb[k]
            if (sampleLines[k] == 3 * bound)
                after = sampleKb[k]
        }
        if (memorySamples)
            printf "resident memory with --pane-lines %d, by reports appended:%s\n", bound, line
        if (atBound > 0 && after > 0)
            check(what, sprintf("%.2f", after / atBound), after / atBound <= 1.1, "<= 1.1",
                  sprintf(": %.0f vs %.0f MB", after / 1024, atBound / 1024))
        else
            check(what, "-", 0, "<= 1.1", ": no reading at the bound and at three times it")
    }

    print failed ? "SOME TARGETS FAILED" : "ALL TARGETS PASSED"
    exit failed ? 1 : 0
}
