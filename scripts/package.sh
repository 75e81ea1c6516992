#!/usr/bin/env bash
# Builds the Debian package of Ulmido: installs what is missing, configures a Release build in
# build-pkg/ (or the folder given) with Debian's build flags, builds the three programs, the manual
# pages and the changelog, and runs cpack. The result,
# ulmido_<version>_<arch>.deb, lands in that folder and installs with
#   sudo apt-get install ./build-pkg/ulmido_*.deb
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-pkg}")"
"$root/scripts/deps.sh"
# Debian's compiler and linker flags, all hardening included, as a Debian package is built with.
cd "$root"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# Installing needs only the three programs, the Wireshark dissector and the compressed manual pages
# and changelog, not the tests and benchmarks that "all" builds.
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j"$(nproc)" --target ulmido ulmido-terminal ulmido-cli ulmido_wireshark \
    ulmido-docs
rm -f "$build"/ulmido_*.deb
(cd "$build" && cpack -G DEB)
ls -l "$build"/ulmido_*.deb
