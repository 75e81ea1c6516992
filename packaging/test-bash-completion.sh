#!/bin/sh
# The bash completion of the three programs as a user's shell gets it: the files installed as the
# package installs them (their install rules, into a folder of its own), found there by
# bash-completion's own loader, and each program's function called as bash calls it, with
# COMP_WORDS and COMP_CWORD, for a subcommand or action, an option and an option's value.
#
#   test-bash-completion.sh CMAKE BUILD_FOLDER
set -u
cmake="$1"
build="$2"
loader=/usr/share/bash-completion/bash_completion
if [ ! -r "$loader" ]; then
    echo "SKIP: $loader is missing (scripts/deps.sh installs bash-completion)"
    exit 77
fi
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --component bash-completion --prefix "$prefix" >/dev/null || {
    echo "FAIL: the completion files do not install"
    exit 1
}

# Each case: PROGRAM, the words before the one completed, the word completed and the completions
# expected, one line each, separated by "|".
failed=0
while IFS='|' read -r program words current expected; do
    [ -n "$program" ] || continue
    got="$(XDG_DATA_DIRS="$prefix/share" bash --norc --noprofile -c '
        . "$1" || exit 3
        program=$2
        # As bash-completion loads it at the first completion of the program: from the folder
        # where the package puts it, which this prefix stands for.
        __load_completion "$program" || { echo "no completion file for $program"; exit 4; }
        function=$(complete -p "$program" | sed -n "s/.*-F \([^ ]*\) .*/\1/p")
        [ -n "$function" ] || { echo "no completion function for $program"; exit 5; }
        read -r -a COMP_WORDS <<<"$program $3"
        COMP_WORDS+=("$4")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        "$function" "$program" "$4" "${COMP_WORDS[COMP_CWORD - 1]}"
        [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
    ' sh "$loader" "$program" "$words" "$current")"
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $program $words [$current]: got \"$got\", expected \"$expected\""
        failed=1
    else
        echo "ok: $program $words [$current]: $got"
    fi
done <<'CASES'
ulmido-cli|||decode listen order send 
ulmido-cli||li|listen 
ulmido-cli||--|--help --version 
ulmido-cli|listen|--c|--capture --count 
ulmido-cli|order 127.0.0.1:9000|--co|--counter 
ulmido-cli|send|--co|
ulmido-cli|listen --answer-port|s|sender 
ulmido-cli|decode --json|--g|--gprs 
ulmido||--cap|--capture --capture-dir 
ulmido||--v|--version 
ulmido-terminal||ev|event 
ulmido-terminal|--object 1234|te|text 
ulmido-terminal|unanswered|ev|event 
ulmido-terminal||--ty|--type 
ulmido-terminal|--type|Y|Y 
ulmido-terminal|decode|--p|--ports 
CASES
exit $failed
