#!/bin/sh
# README's worked example of ulmido-cli, taken out of the guide in both languages (each copy
# follows the line "<!-- worked example: ulmido-cli -->" as a ```sh block; the two must be the
# same script) and run exactly as written, with the built ulmido-cli and ulmido-terminal first on
# the PATH, in a network namespace of its own, so that its fixed ports are free and touch nothing
# of the host's. Exits 77 (skipped) where no network namespace can be made.
#
#   readme-example.sh README.md CLI_FOLDER TERMINAL_FOLDER
set -u
readme=$1
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

awk -v out="$work/example" '
    /^<!-- worked example: ulmido-cli -->$/ { marked = 1; next }
    marked && /^```sh$/ { copy = 1; marked = 0; ++n; next }
    copy && /^```$/ { copy = 0; next }
    copy { print > (out "." n) }
    { marked = 0 }
    END { print n + 0 > (out ".count") }
' "$readme"
count="$(cat "$work/example.count")"
if [ "$count" -ne 2 ]; then
    echo "FAIL: $count copies of the worked example in $readme, one a language expected"
    exit 1
fi
if ! cmp -s "$work/example.1" "$work/example.2"; then
    echo "FAIL: the Polish and the English copy of the worked example differ:"
    diff "$work/example.1" "$work/example.2"
    exit 1
fi

namespace=""
if unshare -rn true 2>/dev/null; then
    namespace="unshare -rn"
elif unshare -n true 2>/dev/null; then
    namespace="unshare -n"
else
    echo "SKIPPED: no network namespace can be made here (unshare -rn and unshare -n failed)"
    exit 77
fi
mkdir "$work/run"
cp "$work/example.1" "$work/run/example.sh"
echo "== the worked example, as README.md has it:"
cat "$work/run/example.sh"
echo "== its run:"
$namespace sh -c '
    ip link set lo up || exit 1
    cd "$1" && PATH="$2:$3:$PATH" LC_ALL=C.UTF-8 exec sh ./example.sh
' sh "$work/run" "$2" "$3"
status=$?
echo "== exit status $status"
[ "$status" -eq 0 ]
