#!/usr/bin/env bash
# Draws the page icons (a framed picture on the brand colour) into
# frontend/public/assets/images. Needs ImageMagick; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=frontend/public/assets/images
draw() {
  local size=$1 file=$2
  convert -size 180x180 xc:none \
    -fill '#1ed2bb' -draw 'roundrectangle 0,0 179,179 36,36' \
    -fill none -stroke white -strokewidth 12 -draw 'rectangle 36,44 143,135' \
    -stroke none -fill white -draw 'polygon 48,124 82,80 104,106 116,94 132,124' \
    -fill white -draw 'circle 118,66 118,56' \
    -resize "${size}x${size}" -strip "PNG32:${out}/${file}"
}
draw 180 apple-touch-icon.png
draw 32 favicon-32x32.png
draw 16 favicon-16x16.png
