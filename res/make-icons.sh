#!/usr/bin/env bash
# Draws the application icon (a loudspeaker taking in datagrams) at 256 px and scales it
# to the 48 and 32 px sizes. Run it from anywhere; it writes next to itself.
set -euo pipefail
cd "$(dirname "$0")"

# A sound wave: an arc of radius $1 around the speaker's mouth, as a polyline.
wave() {
  awk -v r="$1" 'BEGIN { printf "polyline"; for (a = -50; a <= 50; a += 5)
    printf " %.1f,%.1f", 142 + r * cos(a * 3.14159265 / 180), 128 + r * sin(a * 3.14159265 / 180) }'
}

/usr/bin/convert -size 256x256 xc:none \
  -fill '#1b5e7a' -draw 'roundrectangle 8,8 247,247 44,44' \
  -fill '#f4c542' -draw 'roundrectangle 22,90 42,110 4,4' \
  -draw 'roundrectangle 22,118 42,138 4,4' -draw 'roundrectangle 22,146 42,166 4,4' \
  -fill white -draw 'polygon 58,100 94,100 142,56 142,200 94,156 58,156' \
  -fill none -stroke white -strokewidth 15 \
  -draw "stroke-linecap round stroke-linejoin round $(wave 44)" \
  -draw "stroke-linecap round stroke-linejoin round $(wave 80)" \
  -strip PNG32:tavelin-256.png
for size in 48 32; do
  /usr/bin/convert tavelin-256.png -filter Lanczos -resize ${size}x${size} -strip \
    PNG32:tavelin-${size}.png
done
