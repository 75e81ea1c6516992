#!/bin/sh
# Checks that the folder the Debian package puts wireshark/ulmido.lua into ($1, absolute) is the
# one this machine's Wireshark loads global Lua plugins from, as `tshark -G folders` tells.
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
    | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')"
if [ "$folder" != "$expected" ]; then
    echo "the package installs the dissector into $expected,"
    echo "but tshark loads global Lua plugins from ${folder:-(nowhere)}"
    exit 1
fi
echo "ok   the dissector goes where tshark loads global Lua plugins: $folder"
