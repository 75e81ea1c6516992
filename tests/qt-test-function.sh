#!/bin/sh
# Runs a Qt Test binary, given with its arguments (one test function), for CTest, which tells a
# skipped test only by its exit status: 0 passed, 77 skipped (a QSKIP in the function, or in
# initTestCase), 1 failed. Qt Test itself exits with 0 after a skip, and with the number of
# failures otherwise, which could be 77 too.
output="$("$@" 2>&1)"
status=$?
printf '%s\n' "$output"
[ "$status" -eq 0 ] || exit 1
skipped="$(printf '%s\n' "$output" |
    sed -n 's/^Totals: [0-9]* passed, [0-9]* failed, \([0-9]*\) skipped,.*/\1/p' | tail -n 1)"
if [ -z "$skipped" ]; then
    echo "FAILED: no Totals line from Qt Test"
    exit 1
fi
[ "$skipped" -eq 0 ] || exit 77
