#!/bin/sh
# Renders every manual page given as man-db does (and as lintian checks a page), and again with
# every groff warning turned on; any warning or error fails, and so does a NAME section from
# which no whatis entry can be read. Exits 77 (skipped) when man-db or groff is missing.
set -u
for tool in man groff lexgrog; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (scripts/deps.sh installs it)"
        exit 77
    fi
done
failures=0
for page in "$@"; do
    messages="$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
$(LC_ALL=C.UTF-8 groff -man -ww -z -K utf8 -Tutf8 "$page" 2>&1)"
    if ! whatis="$(lexgrog "$page" 2>&1)"; then
        messages="$messages
no whatis entry: $whatis"
    fi
    if [ -n "$(printf '%s' "$messages" | tr -d '\n')" ]; then
        echo "FAIL $page:"
        printf '%s\n' "$messages" | sed '/^$/d; s/^/    /'
        failures=$((failures + 1))
    else
        echo "ok   $page"
    fi
done
[ "$failures" -eq 0 ]
