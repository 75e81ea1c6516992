#!/usr/bin/env bash
# Installs what is missing, builds Ulmido and starts it in the current directory, where it keeps
# its files (VZL350TEST.DAT, rozkazy.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" --preset default >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target ulmido
exec "$root/build/app/ulmido" "$@"
