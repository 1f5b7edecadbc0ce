#!/usr/bin/env bash
# Renders resources/velk.svg into the 32x32 window icon resources/velk-32.png:
# black ink only, its opacity rounded to 16 steps, so the picture holds at most
# 16 colours, transparent among them. The PNG is committed; run this only after
# changing the SVG. Needs rsvg-convert (librsvg2-bin) and ImageMagick's convert.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

rsvg-convert -w 32 -h 32 "$root/resources/velk.svg" -o "$scratch/full.png"
convert "$scratch/full.png" \
  -channel RGB -evaluate set 0 +channel \
  -channel A -fx 'round(u*15)/15' +channel \
  -strip -define png:color-type=6 "$root/resources/velk-32.png"
