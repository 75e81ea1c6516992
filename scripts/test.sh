#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: formatting, the normal build,
# the Debian package checked by lintian, the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of every fuzz target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"
results="$(mktemp)"
trap 'rm -f "$results"' EXIT

scripts/deps.sh

echo "== clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== build and test"
cmake --preset default
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs" | tee -a "$results"

echo "== Debian package, checked by lintian"
scripts/package.sh
# Errors and warnings fail; pedantic and informational tags are shown.
lintian --fail-on error,warning --pedantic --display-info build-pkg/ulmido_*.deb
echo "lintian: passed" >>"$results"

echo "== build and test with sanitizers"
cmake --preset asan
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" | tee -a "$results"

echo "== fuzz every target briefly"
# A copy of the seeds in a scratch folder; it is kept, with the failing input, when a target fails.
fuzz_work="$(mktemp -d)"
scripts/fuzz.sh 15 "$fuzz_work" | tee -a "$results"
rm -rf "$fuzz_work"

# One line for the whole run: every CTest test of both builds, every fuzz target and the lintian
# check. CTest's own summary counts a skipped test as passed, so each test's result line is
# counted instead, and the two counts together must make CTest's total.
result_line='^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*'
passed="$(grep -cE "$result_line +Passed +[0-9.]+ sec\$" "$results" || true)"
skipped="$(grep -cE "$result_line\*\*\*Skipped +[0-9.]+ sec\$" "$results" || true)"
total="$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$results" \
    | awk '{ n += $1 } END { print n + 0 }')"
if [ "$((passed + skipped))" -ne "$total" ]; then
    echo "test.sh: $passed passed and $skipped skipped, but CTest ran $total tests" >&2
    exit 1
fi
fuzzed="$(grep -c 'DONE' "$results" || true)"
linted="$(grep -c '^lintian: passed$' "$results" || true)"
echo "== summary"
echo "$((passed + fuzzed + linted)) passed, 0 failed, $skipped skipped"
