#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: formatting, the normal build,
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of
# every fuzz target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="$(nproc)"

scripts/deps.sh

echo "== clang-format"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== build and test"
cmake --preset default
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

echo "== build and test with sanitizers"
cmake --preset asan
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

echo "== fuzz every target briefly"
# A copy of the seeds in a scratch folder; it is kept, with the failing input, when a target fails.
fuzz_work="$(mktemp -d)"
scripts/fuzz.sh 15 "$fuzz_work"
rm -rf "$fuzz_work"
