#!/usr/bin/env bash
# Draws the page's illustration web/img/snail.png (472 x 876, transparent) from its source
# drawing scripts/art/snail.svg. Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
rsvg-convert --width 472 --height 876 --format png \
    --output "$here/web/img/snail.png" "$here/scripts/art/snail.svg"
echo "wrote $here/web/img/snail.png"
