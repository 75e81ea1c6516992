#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ulmido need, when missing.
set -euo pipefail

packages=(
    cmake make g++ pkg-config libglib2.0-dev
    qt6-base-dev qt6-base-dev-tools
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang clang-format libclang-rt-14-dev
    libpcap-dev tshark wireshark-dev
    xvfb xauth x11-apps imagemagick socat iproute2 util-linux e2fsprogs
    fonts-dejavu-core fonts-liberation2 fonts-liberation fontconfig
    dpkg-dev file desktop-file-utils librsvg2-bin xdotool lintian man-db groff-base
    python3 locales bash-completion
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    # wireshark-common (pulled in by tshark) asks whether non-root users may capture; they may
    # not: nothing here captures live, the tests only read files.
    echo "wireshark-common wireshark-common/install-setuid boolean false" \
        | "${sudo_cmd[@]}" debconf-set-selections
    # Another apt-get or an unattended upgrade may hold the package manager's lock: waited for,
    # up to ten minutes, rather than failing at once.
    wait_lock=(-o DPkg::Lock::Timeout=600)
    "${sudo_cmd[@]}" apt-get "${wait_lock[@]}" update -qq
    "${sudo_cmd[@]}" apt-get "${wait_lock[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi
