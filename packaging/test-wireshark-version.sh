#!/bin/sh
# Checks that the dissector as the package installs it loads into this machine's tshark and
# carries the project's version: installs the build ($1) into a temporary prefix, finds ulmido.so
# in the plugin folder ($2, relative to the prefix), puts a copy into the personal plugin folder of
# a home of its own and asks tshark which version the plugin gives. Wireshark loads no personal
# plugin for root: run as root, tshark runs as nobody. $3 is the project's version. Skipped
# (status 77) where tshark is not installed.
set -eu
build="$1"
folder="$2"
version="$3"
if ! command -v tshark >/dev/null 2>&1; then
    echo "SKIPPED: tshark is not installed (scripts/deps.sh installs it)"
    exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
installed="$work/prefix/$folder/ulmido.so"
if [ ! -f "$installed" ]; then
    echo "the install puts no ulmido.so into $folder"
    exit 1
fi
home="$work/home"
mkdir "$home"
personal="$(HOME="$home" tshark -G folders 2>/dev/null \
    | sed -n 's/^Personal Plugins:[[:space:]]*//p')"
mkdir -p "$personal/epan"
cp "$installed" "$personal/epan/"
as_user=""
if [ "$(id -u)" -eq 0 ]; then
    chmod -R a+rX "$work"
    as_user="setpriv --reuid=65534 --regid=65534 --clear-groups --"
fi
shown="$($as_user env HOME="$home" tshark -G plugins 2>/dev/null \
    | awk -F '\t' -v path="$personal/epan/ulmido.so" '$4 == path {print $2}')"
if [ "$shown" != "$version" ]; then
    echo "the installed dissector gives the version '${shown}', the project's is $version"
    exit 1
fi
echo "ok   the installed dissector loads and gives the project's version: $shown"
