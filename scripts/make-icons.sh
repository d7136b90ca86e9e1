#!/usr/bin/env bash
# Draws the page and app icons (a framed picture on the brand colour) into
# frontend/public/assets/images. Needs ImageMagick; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=frontend/public/assets/images
# The picture is laid out on a 180-unit square and drawn at four times the
# largest size it is given, then reduced, so every size has clean edges.
draw() {
  local size=$1 file=$2
  local s
  s=$(awk -v n="$size" 'BEGIN { printf "%.6f", n * 4 / 180 }')
  local c=$((size * 4))
  convert -size "${c}x${c}" xc:none \
    -fill '#1ed2bb' -draw "$(awk -v s="$s" 'BEGIN { printf "roundrectangle 0,0 %f,%f %f,%f", 179*s, 179*s, 36*s, 36*s }')" \
    -fill none -stroke white -strokewidth "$(awk -v s="$s" 'BEGIN { printf "%f", 12*s }')" \
    -draw "$(awk -v s="$s" 'BEGIN { printf "rectangle %f,%f %f,%f", 36*s, 44*s, 143*s, 135*s }')" \
    -stroke none -fill white \
    -draw "$(awk -v s="$s" 'BEGIN { printf "polygon %f,%f %f,%f %f,%f %f,%f %f,%f", 48*s,124*s, 82*s,80*s, 104*s,106*s, 116*s,94*s, 132*s,124*s }')" \
    -draw "$(awk -v s="$s" 'BEGIN { printf "circle %f,%f %f,%f", 118*s, 66*s, 118*s, 56*s }')" \
    -resize "${size}x${size}" -strip "PNG32:${out}/${file}"
}
draw 512 android-chrome-512x512.png
draw 192 android-chrome-192x192.png
draw 180 apple-touch-icon.png
draw 32 favicon-32x32.png
draw 16 favicon-16x16.png
