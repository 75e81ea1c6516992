#!/bin/sh
# ulmido-cli loads no Qt library: it runs where Qt is not installed, in a container or over SSH;
# and no libpcap either: it records with its own writer and reads no capture.
#
#   links-no-qt.sh ULMIDO_CLI
set -u
libraries="$(ldd "$1")" || { echo "FAIL: ldd $1 failed"; exit 1; }
# ldd must have read it: the C library is among what every program loads.
printf '%s\n' "$libraries" | grep -q 'libc\.so' || { echo "FAIL: no libc in:"; echo "$libraries"; exit 1; }
if printf '%s\n' "$libraries" | grep -i 'libqt'; then
    echo "FAIL: $1 loads Qt"
    exit 1
fi
if printf '%s\n' "$libraries" | grep -i 'libpcap'; then
    echo "FAIL: $1 loads libpcap"
    exit 1
fi
echo "ok: $(printf '%s\n' "$libraries" | wc -l) libraries, none of Qt or libpcap"
