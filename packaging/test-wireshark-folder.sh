#!/bin/sh
# Checks that the folder the Debian package puts the dissector plugin ulmido.so into ($1, absolute)
# is the one this machine's Wireshark loads global dissector plugins from: epan/ below the global
# plugin folder that `tshark -G folders` tells, which names Wireshark's version.
# Skipped (status 77) where tshark is not installed; scripts/deps.sh installs it.
set -eu
expected="$1"
if ! command -v tshark >/dev/null 2>&1; then
    echo "SKIPPED: tshark is not installed (scripts/deps.sh installs it)"
    exit 77
fi
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A home of its own, so that no personal setting takes part.
folder="$(HOME="$home" tshark -G folders 2>/dev/null \
    | sed -n 's/^Global Plugins:[[:space:]]*//p')"
if [ "$folder/epan" != "$expected" ]; then
    echo "the package installs the dissector into $expected,"
    echo "but tshark loads global dissector plugins from ${folder:+$folder/epan}${folder:-(nowhere)}"
    exit 1
fi
echo "ok   the dissector goes where tshark loads global dissector plugins: $folder/epan"
