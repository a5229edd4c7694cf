#!/usr/bin/env bash
# Makes the small TIFF, BMP and PNG files that seed the fuzz targets with
# each variant the readers take beyond the third-party corpus (Deflate,
# tiles, planes, BigTIFF, 2- and 16-bit samples, alpha, CMYK, YCbCr; 16- and
# 32-bit BMP with and without bit fields; PNG in every colour type and bit
# depth, interlaced, with tRNS and pHYs) into tests/corpus/tiff/seeds,
# tests/corpus/bmp/seeds and tests/corpus/png/seeds.  The files are
# committed; run this again only to change them.  Needs libtiff-tools,
# imagemagick, netpbm and python3.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tiff=$root/tests/corpus/tiff/seeds
bmp=$root/tests/corpus/bmp/seeds
png=$root/tests/corpus/png/seeds
mkdir -p "$tiff" "$bmp" "$png"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert -seed 5 -size 24x18 plasma:fractal -depth 8 photo.ppm
convert photo.ppm -colorspace gray grey.pgm
convert photo.ppm -depth 16 -compress none rgb16.tif
convert grey.pgm -depth 16 -compress none grey16.tif
convert photo.ppm -compress none rgb.tif
convert grey.pgm -compress none grey.tif
convert photo.ppm -alpha on -channel A -fx 'i/w' +channel -compress none rgba.tif
convert grey.pgm -alpha on -channel A -fx 'j/h' +channel -compress none greya.tif
convert photo.ppm -colorspace CMYK -compress none cmyk.tif
convert grey.pgm -depth 2 -compress none grey2.tif
convert grey.pgm -threshold 50% -depth 1 -compress none bilevel.tif

tiffcp -c zip:2 grey16.tif "$tiff/grey16-deflate-predictor.tif"
tiffcp -B -c lzw:2 rgb16.tif "$tiff/rgb16-msb-lzw-predictor.tif"
tiffcp -t -w 16 -l 16 -c lzw rgba.tif "$tiff/rgba-lzw-tiles.tif"
tiffcp -p separate -c zip:2 rgb.tif "$tiff/rgb-planes-deflate-predictor.tif"
tiffcp -p separate -B greya.tif "$tiff/grey-alpha-planes-msb.tif"
tiffcp -8 -t -w 16 -l 16 -c packbits rgb.tif "$tiff/rgb-bigtiff-packbits-tiles.tif"
tiffcp -8 -B -c zip grey.tif "$tiff/grey-bigtiff-msb-deflate.tif"
tiffcp -c zip grey2.tif "$tiff/grey2-deflate.tif"
tiffcp -c zip cmyk.tif "$tiff/cmyk-deflate.tif"
tiffcp -t -w 32 -l 16 -c g4 bilevel.tif "$tiff/bilevel-g4-tiles.tif"
tiffcp -8 -c g3:1d:fill bilevel.tif "$tiff/bilevel-bigtiff-g3.tif"
convert photo.ppm -colorspace YCbCr -compress lzw "$tiff/ycbcr-lzw.tif"

# Subsampled YCbCr, which tiffcp cannot copy and ImageMagick does not
# write: blocks of luma samples, then Cb and Cr, from the photo.
python3 - "$tiff" <<'PY'
import struct, sys, zlib
w, h = 24, 18
data = open("photo.ppm", "rb").read().split(b"\n", 3)[3]
def ycc(x, y):
    r, g, b = data[(y * w + x) * 3:(y * w + x) * 3 + 3]
    return (0.299 * r + 0.587 * g + 0.114 * b, -0.1687 * r - 0.3313 * g + 0.5 * b + 128, 0.5 * r - 0.4187 * g - 0.0813 * b + 128)
def clamp(v): return max(0, min(255, int(round(v))))
def blocks(sx, sy):
    out = bytearray()
    for by in range(0, h, sy):
        for bx in range(0, w, sx):
            cells = [(min(bx + dx, w - 1), min(by + dy, h - 1)) for dy in range(sy) for dx in range(sx)]
            values = [ycc(x, y) for x, y in cells]
            out += bytes(clamp(v[0]) for v in values)
            out += bytes([clamp(sum(v[1] for v in values) / len(values)), clamp(sum(v[2] for v in values) / len(values))])
    return bytes(out)
def tiff(path, sx, sy, compression):
    strip = blocks(sx, sy)
    if compression == 8: strip = zlib.compress(strip)
    if len(strip) % 2: strip += b"\0"  # the values after it start on a word
    entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 3, None), (259, 3, 1, compression), (262, 3, 1, 6),
               (273, 4, 1, None), (277, 3, 1, 3), (278, 3, 1, h), (279, 4, 1, len(strip)), (530, 3, 2, sx | sy << 16)]
    bits_at = 8 + len(strip)
    ifd = bits_at + 6
    out = bytearray(b"II*\0" + struct.pack("<I", ifd)) + strip + struct.pack("<3H", 8, 8, 8)
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258: value = bits_at
        if tag == 273: value = 8
        out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    open(path, "wb").write(out)
tiff(sys.argv[1] + "/ycbcr-2x2-deflate.tif", 2, 2, 8)
tiff(sys.argv[1] + "/ycbcr-4x2.tif", 4, 2, 1)
PY

convert photo.ppm -define bmp:subtype=RGB565 "$bmp/rgb565-v5.bmp"
convert photo.ppm -define bmp:subtype=RGB555 "$bmp/rgb555-v5.bmp"
convert rgba.tif -define bmp3:alpha=true BMP3:"$bmp/rgba-bmp3.bmp"
convert rgba.tif BMP:"$bmp/rgba-v5.bmp"
convert rgba.tif -define bmp:subtype=ARGB4444 "$bmp/argb4444-v5.bmp"
# PNG: netpbm's pnmtopng and ImageMagick, each colour type and depth, some
# interlaced; 16-bit samples whose low bytes vary, so that no tool can keep
# them in 8 bits.
python3 - <<'PY'
w, h = 24, 18
rgb = open("photo.ppm", "rb").read().split(b"\n", 3)[3]
def wide(samples): return b"".join(bytes([v, (v * 7 + i) & 255]) for i, v in enumerate(samples))
grey = [(rgb[3 * i] * 77 + rgb[3 * i + 1] * 150 + rgb[3 * i + 2] * 29) >> 8 for i in range(w * h)]
open("grey16.pgm", "wb").write(b"P5 %d %d 65535\n" % (w, h) + wide(grey))
open("rgb16.ppm", "wb").write(b"P6 %d %d 65535\n" % (w, h) + wide(rgb))
PY
convert bilevel.tif bilevel.pbm
pnmtopng bilevel.pbm > "$png/grey1.png"
pnmdepth 3 grey.pgm | pnmtopng -interlace > "$png/grey2-interlaced.png"
pnmdepth 15 grey.pgm | pnmtopng -transparent =rgb:88/88/88 > "$png/grey4-trns.png"
pnmtopng -size "2835 2835 1" grey.pgm > "$png/grey8-phys.png"
pnmtopng -interlace grey16.pgm > "$png/grey16-interlaced.png"
pnmtopng -force -alpha grey.pgm grey.pgm > "$png/grey-alpha8.png"
pnmtopng -force -alpha grey16.pgm grey16.pgm > "$png/grey-alpha16.png"
pnmtopng photo.ppm > "$png/rgb8.png"
pnmtopng -interlace rgb16.ppm > "$png/rgb16-interlaced.png"
pnmtopng -alpha grey.pgm photo.ppm > "$png/rgba8.png"
pnmtopng -alpha grey16.pgm rgb16.ppm > "$png/rgba16.png"
pnmquant 2 photo.ppm 2>/dev/null | pnmtopng > "$png/palette1.png"
pnmquant 4 photo.ppm 2>/dev/null | pnmtopng -interlace > "$png/palette2-interlaced.png"
pnmquant 16 photo.ppm 2>/dev/null | pnmtopng > "$png/palette4.png"
convert photo.ppm -colors 200 -interlace PNG PNG8:"$png/palette8-interlaced.png"
convert rgba.tif -colors 64 PNG8:"$png/palette8-trns.png"
ls -l "$tiff" "$bmp" "$png"
