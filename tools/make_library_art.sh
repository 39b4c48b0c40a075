#!/bin/sh
# Draws the launcher's own embedded library art (the framework entry's icon, its Patreon
# panel image and its box art) and writes them as byte arrays for library_textures.cpp.
# Needs ImageMagick's convert.  Run from the repository's root; the output is checked in.
set -eu
out=src/tabs/library/library_embedded_art.inc
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 32x32 radial-gradient:'#7fd0ff-#1a3a5c' -quality 80 -strip "$tmp/icon.jpg"
convert -size 200x200 gradient:'#f96854-#8c2f22' -fill white -draw 'circle 100,100 100,40' -strip "$tmp/patreon.png"
convert -size 600x900 gradient:'#2a3f66-#0d1422' -fill '#7fd0ff' -draw 'rectangle 60,380 540,520' -strip "$tmp/boxart.png"
{
  echo "// Made by tools/make_library_art.sh: the framework entry's icon (JPEG), Patreon image"
  echo "// (PNG, 200 x 200) and box art (PNG, 600 x 900)."
  for name in icon:jpg patreon:png boxart:png; do
    base=${name%%:*}; ext=${name#*:}
    echo "static const unsigned char k_embedded_${base} [] = {"
    od -An -v -tx1 "$tmp/$base.$ext" | sed 's/ *\([0-9a-f][0-9a-f]\)/0x\1,/g; s/^/  /'
    echo "};"
  done
} > "$out"
echo "wrote $out"
