#!/usr/bin/env bash
# Renders data/app-icon.svg into data/app.ico: seven PNG images (16, 24, 32,
# 48, 64, 128 and 256 px, 32-bit RGBA). ImageMagick's ICO writer stores the
# small sizes as bitmaps, so the container is written here and every entry
# holds a PNG. Needs rsvg-convert (librsvg2-bin), ImageMagick and python3.
set -euo pipefail
cd "$(dirname "$0")/.."
src=${1:-data/app-icon.svg} out=${2:-data/app.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  rsvg-convert -w "$s" -h "$s" "$src" -o "$work/raw-$s.png"
  # PNG32: always RGBA, and no time stamps so that the file is reproducible.
  /usr/bin/convert "$work/raw-$s.png" -strip -define png:exclude-chunks=date,time "PNG32:$work/$s.png"
done

python3 - "$out" "${sizes[@]/#/$work/}" <<'PY'
import struct, sys
out, files = sys.argv[1], [f + ".png" for f in sys.argv[2:]]
images = [open(f, "rb").read() for f in files]
entries, offset = [], 6 + 16 * len(images)
for data in images:
    w, h = struct.unpack(">II", data[16:24])
    # Width and height 256 are written as 0; planes 1, 32 bits per pixel.
    entries.append(struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(data), offset))
    offset += len(data)
with open(out, "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, len(images)))
    f.write(b"".join(entries))
    f.write(b"".join(images))
PY
echo "wrote $out"
