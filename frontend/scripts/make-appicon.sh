#!/usr/bin/env bash
# Draws the page's app icon (public/appicon.png): a blue rounded square with a white arrow into a tray.
# Run again only when the artwork changes; the PNG is committed.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/public/appicon.png"
convert -size 256x256 xc:none \
  \( -size 256x256 gradient:'#3b8cf0-#0f4fb0' \) \
  \( -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 56,56' \) \
  -delete 0 -compose DstIn -composite \
  -fill none -stroke white -strokewidth 22 -draw 'stroke-linecap round stroke-linejoin round line 128,52 128,150' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 86,110 128,152 170,110' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 62,150 62,196 194,196 194,150' \
  -depth 8 -strip -define png:exclude-chunks=date,time "$out"
