#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each in turn for a bounded time, starting from its seed inputs in fuzz/corpus/.
#
#   scripts/fuzz.sh [seconds-per-target] [work-dir]
#
# seconds-per-target defaults to 600. The seeds are copied into work-dir (default build-fuzz/run),
# where each target's corpus grows from run to run and the input of any failure is kept under
# artifacts/; the repository itself is never written. Exits non-zero when a target failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-600}"
work="${2:-$root/build-fuzz/run}"

# Target and the longest input worth making for it.
targets=(ComposeDatagram:128 DecodeDatagram:160 SplitCommandList:4096 ReadFKeyRecords:1100
    CodecText:256)

names=()
for entry in "${targets[@]}"; do names+=("${entry%%:*}Fuzz"); done
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" --target "${names[@]}"

status=0
for entry in "${targets[@]}"; do
    target="${entry%%:*}"
    corpus="$work/corpus/$target"
    artifacts="$work/artifacts/$target"
    log="$work/$target.log"
    mkdir -p "$corpus" "$artifacts"
    cp -f fuzz/corpus/"$target"/* "$corpus/"
    echo "== fuzz $target for ${seconds}s"
    if build-fuzz/fuzz/"$target"Fuzz -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -max_len="${entry##*:}" -print_final_stats=1 -artifact_prefix="$artifacts/" \
        "$corpus" >"$log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE' "$log" || tail -n 1 "$log"
    else
        tail -n 40 "$log"
        echo "$target FAILED: the input is kept in $artifacts, the whole log in $log"
        status=1
    fi
done
exit "$status"
