#!/usr/bin/env bash
# Builds the Debian package of Ulmido: installs what is missing, configures a Release build in
# build-pkg/ (or the folder given), builds the two programs and runs cpack. The result,
# ulmido_<version>_<arch>.deb, lands in that folder and installs with
#   sudo apt-get install ./build-pkg/ulmido_*.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-pkg}")"
"$root/scripts/deps.sh"
# Installing needs only the two programs, not the tests and benchmarks that "all" builds.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    >/dev/null
cmake --build "$build" -j"$(nproc)" --target ulmido ulmido-terminal
(cd "$build" && cpack -G DEB)
ls -l "$build"/ulmido_*.deb
