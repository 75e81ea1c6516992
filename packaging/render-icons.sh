#!/usr/bin/env bash
# Renders the icon's PNG sizes from packaging/icons/ulmido.svg (needs rsvg-convert, Debian package
# librsvg2-bin). The PNGs are committed, so a build needs no renderer; run this after changing the
# SVG and commit the result.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
for size in 16 22 24 32 48 64 128 256; do
    rsvg-convert --width "$size" --height "$size" --output "$here/icons/ulmido-$size.png" \
        "$here/icons/ulmido.svg"
done
