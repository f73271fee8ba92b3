#!/usr/bin/env bash
# Draws the program's icon once at 1024 px and scales it to every size the window and the icon theme
# use. The PNGs are committed; run this again only to change the icon. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A rounded square in a blue gradient, with a white signal trace across it and a dot where it ends.
convert -size 1024x1024 gradient:'#3b82c4-#1e3a5f' "$tmp/fill.png"
convert -size 1024x1024 xc:black -fill white -draw 'roundrectangle 64,64 960,960 200,200' "$tmp/mask.png"
convert "$tmp/fill.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite \
  -fill none -stroke white -strokewidth 64 -draw 'stroke-linejoin round stroke-linecap round polyline 200,560 330,560 410,360 520,700 620,300 700,560 760,560' \
  -stroke none -fill '#7fd1ff' -draw 'circle 824,560 824,616' \
  "$tmp/big.png"
for size in 16 24 32 48 64 128 256; do
  convert "$tmp/big.png" -filter Lanczos -resize "${size}x${size}" -strip "PNG32:${size}x${size}.png"
done
