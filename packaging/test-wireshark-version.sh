#!/bin/sh
# Checks that the dissector as the package installs it carries the project's version: installs
# the build ($1) into a temporary prefix, finds ulmido.lua in the plugin folder ($2, relative to
# the prefix) and asks tshark which version the plugin gives (set_plugin_info). $3 is the
# project's version. Skipped (status 77) where tshark is not installed.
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
installed="$work/prefix/$folder/ulmido.lua"
if [ ! -f "$installed" ]; then
    echo "the install puts no ulmido.lua into $folder"
    exit 1
fi
mkdir "$work/home"
shown="$(HOME="$work/home" tshark -G plugins -X "lua_script:$installed" 2>/dev/null \
    | awk -F '\t' -v path="$installed" '$4 == path {print $2}')"
if [ "$shown" != "$version" ]; then
    echo "the installed dissector gives the version '${shown}', the project's is $version"
    exit 1
fi
echo "ok   the installed dissector gives the project's version: $shown"
