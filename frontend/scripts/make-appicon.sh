#!/usr/bin/env bash
# Draws the page's app icon (public/appicon.png): a blue rounded square with a white arrow into a tray.
# Run again only when the artwork changes; the PNG is committed.
set -euo pipefail
out="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/public/appicon.png"
convert -size 1024x1024 gradient:'#3b8cf0-#0f4fb0' -alpha set \
  \( -size 1024x1024 xc:none -fill white -draw 'roundrectangle 32,32 991,991 224,224' \) \
  -compose DstIn -composite -compose Over \
  -fill none -stroke white -strokewidth 88 -draw 'stroke-linecap round stroke-linejoin round line 512,208 512,600' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 344,440 512,608 680,440' \
  -draw 'stroke-linecap round stroke-linejoin round polyline 248,600 248,784 776,784 776,600' \
  -depth 8 -strip -define png:exclude-chunks=date,time "$out"
