#!/usr/bin/env bash
# Makes the standard benchmark workloads into ${1:-/tmp/wl}: a seeded 4000x3000 photo-like image and a rendered
# 2550x3300 text page, in the formats the peers and the library read. Needs imagemagick, netpbm, libtiff-tools,
# libjpeg-turbo-progs and python3. The same seeds everywhere, so figures from different runs compare.
set -eu
out=${1:-/tmp/wl}; mkdir -p "$out"; cd "$out"
[[ -f photo.ppm ]] || convert -seed 7 -size 1000x750 plasma:fractal -blur 0x2 -resize 4000x3000 -depth 8 photo.ppm
[[ -f photo.pgm ]] || ppmtopgm photo.ppm > photo.pgm
if [[ ! -f page.pbm ]]; then
  python3 - <<'PY'
import random, subprocess
random.seed(3)
words = "the quick brown fox jumps over lazy dog image library palette quantizer dither raster group fax compression strip offset".split()
args = ["convert", "-size", "2550x3300", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "34", "-fill", "black"]
y = 200
for i in range(70):
    args += ["-annotate", "+150+%d" % y, " ".join(random.choice(words) for _ in range(random.randint(8, 14)))]
    y += 44
args += ["-threshold", "50%", "page.pbm"]
subprocess.run(args, check=True)
PY
fi
[[ -f page_raw.tif ]] || pnmtotiff page.pbm > page_raw.tif
[[ -f page_g4.tif ]] || tiffcp -c g4 page_raw.tif page_g4.tif
[[ -f page_g3.tif ]] || tiffcp -c g3:1d:fill page_raw.tif page_g3.tif
[[ -f photo_raw.tif ]] || pnmtotiff photo.ppm > photo_raw.tif
[[ -f photo_lzwp.tif ]] || tiffcp -c lzw:2 photo_raw.tif photo_lzwp.tif
[[ -f photo_zipp.tif ]] || tiffcp -c zip:2 photo_raw.tif photo_zipp.tif
[[ -f photo_tiles.tif ]] || tiffcp -c lzw -t -w 256 -l 256 photo_raw.tif photo_tiles.tif
[[ -f photo16.tif ]] || convert photo.ppm -depth 16 -compress none photo16.tif
[[ -f photo256.gif ]] || convert photo.ppm -colors 256 photo256.gif
[[ -f photo.bmp ]] || convert photo.ppm BMP3:photo.bmp
[[ -f photo_gray.bmp ]] || convert photo.pgm -type Palette BMP3:photo_gray.bmp
[[ -f page.bmp ]] || convert page.pbm -type Bilevel BMP3:page.bmp
[[ -f photo.jpg ]] || cjpeg -quality 75 -outfile photo.jpg photo.ppm
[[ -f photo.png ]] || pnmtopng photo.ppm > photo.png
ls -la "$out"
