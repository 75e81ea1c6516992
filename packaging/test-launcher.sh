#!/bin/sh
# Runs the launcher given as $1 the way a desktop menu does, with a stand-in for ulmido beside it
# that prints its working folder and arguments, and checks the folder that it was given.
set -eu
launcher="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/home" "$scratch/elsewhere"
cp "$launcher" "$scratch/bin/ulmido-launcher"
cat >"$scratch/bin/ulmido" <<'STANDIN'
#!/bin/sh
if [ "${ARGUMENTS_ONE_A_LINE:-}" = yes ]; then
    printf '[%s]\n' "$@"
    exit 0
fi
echo "$(pwd -P) $*"
STANDIN
chmod +x "$scratch/bin/ulmido" "$scratch/bin/ulmido-launcher"
home="$(cd "$scratch/home" && pwd -P)"
failures=0

expect() { # what, expected, actual
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

# Found on PATH, started from another folder, without XDG_DATA_HOME: the folder is made.
got="$(cd "$scratch/elsewhere" && env -u XDG_DATA_HOME HOME="$home" PATH="$scratch/bin:$PATH" \
    ulmido-launcher)"
expect "default folder" "$home/.local/share/ulmido " "$got"

# XDG_DATA_HOME is honoured; the arguments go through.
got="$(env HOME="$home" XDG_DATA_HOME="$home/data" "$scratch/bin/ulmido-launcher" -a b)"
expect "XDG_DATA_HOME" "$home/data/ulmido -a b" "$got"

# Every argument arrives as it was given, blanks and all: the recording options from a shell
# or from a menu entry of one's own.
got="$(env HOME="$home" ARGUMENTS_ONE_A_LINE=yes "$scratch/bin/ulmido-launcher" \
    --capture-dir "$home/zapisy z budowy" --capture=a\ b.pcap '' '*')"
expect "arguments unchanged" "[--capture-dir]
[$home/zapisy z budowy]
[--capture=a b.pcap]
[]
[*]" "$got"

# A relative XDG_DATA_HOME is ignored, as the base directory rules say.
got="$(cd "$scratch/elsewhere" && env HOME="$home" XDG_DATA_HOME=relative \
    "$scratch/bin/ulmido-launcher")"
expect "relative XDG_DATA_HOME" "$home/.local/share/ulmido " "$got"

# Started through a symbolic link, it still finds the ulmido beside the launcher itself.
ln -s "$scratch/bin/ulmido-launcher" "$scratch/elsewhere/link"
got="$(env -u XDG_DATA_HOME HOME="$home" PATH=/usr/bin:/bin "$scratch/elsewhere/link")"
expect "through a link" "$home/.local/share/ulmido " "$got"

# A folder that cannot be made: the launcher fails instead of starting elsewhere.
: >"$scratch/file"
if env HOME="$home" XDG_DATA_HOME="$scratch/file" "$scratch/bin/ulmido-launcher" \
    >/dev/null 2>&1; then
    expect "unusable folder" "failure" "started"
else
    expect "unusable folder" "failure" "failure"
fi

[ "$failures" -eq 0 ]
