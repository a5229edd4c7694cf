#!/usr/bin/env python3
"""Writes the seed inputs of the write fuzz target (fuzz/seeds/write_fuzz) and
its regression inputs (tests/fuzz-regressions/write_fuzz).

The input layout is described at the top of fuzz/write_fuzz.cpp: a 19-byte
header (kind and flags, width, height, colour count, transparent index,
resolutions, embedded offset, the depth, the format, row padding), then the
palette and the pixels.  Each input is one write, in one format at one depth.
Usage: tools/make-write-fuzz-seeds.py [SEED_FOLDER [REGRESSION_FOLDER]]
"""
import os
import struct
import sys

CMAP256, COLOR16, RGB, GREY, BILEVEL = range(5)
LOOSE, TRANSPARENT, EMBEDDED, WIDE, TALL = 8, 16, 32, 64, 128
# The target's lists: byte 17 is a place in FORMATS, byte 16 one in DEPTHS.
FORMATS = ['tga', 'tif', 'pcx', 'gif', 'bmp', 'dib', 'dcx', 'jpg', 'fax', 'png']
DEPTHS = ['gray4', 'gray8', 'gray8-packbits', 'cmap256', 'cmap16', 'rgb16', 'rgb24', 'bw', 'bw-g3', 'bw-g4', 'asis']
RAW_DEPTH = 0x80  # byte 16 with bit 7 set: the low bits are a depth code as they are


def header(kind, width, height, fmt, depth, colors=0, flags=0, transparent=0, xres=2835, yres=2835, offset=0,
           padding=0):
    depth_byte = depth if isinstance(depth, int) else DEPTHS.index(depth)
    return (bytes([kind | flags]) + struct.pack('<HH', width - 1, height - 1) + bytes([colors, transparent]) +
            struct.pack('<ii', xres, yres) + bytes([offset, depth_byte, FORMATS.index(fmt), padding]))


RAMP = bytes(range(256))
STRIPES = bytes((i * 37) & 255 for i in range(600)) + bytes((i % 11) * 17 for i in range(91))
PHOTO = bytes(((x * 13) ^ (x >> 3) * 7) & 255 for x in range(3 * 19 * 9))
SEEDS = {
    # 200 colours of a ramp palette in diagonal stripes, transparent, embedded writes too
    'cmap256-stripes': header(CMAP256, 13, 7, 'gif', 'cmap256', colors=199, flags=TRANSPARENT | EMBEDDED,
                              transparent=5, offset=3) + STRIPES,
    'cmap256-stripes-png': header(CMAP256, 13, 7, 'png', 'asis', colors=199, flags=TRANSPARENT | EMBEDDED,
                                  transparent=5, offset=3) + STRIPES,
    'cmap256-stripes-tiff-16colour': header(CMAP256, 13, 7, 'tif', 'cmap16', colors=199) + STRIPES,
    # two colours: kept as they are by the bilevel depths
    'cmap256-two-colours': header(CMAP256, 17, 5, 'pcx', 'bw', colors=1) + bytes([0, 0, 0, 255, 255, 255]) +
                           bytes([0, 1, 1, 0, 1, 0, 0, 1]),
    'cmap256-two-colours-png': header(CMAP256, 17, 5, 'png', 'bw', colors=1) + bytes([0, 0, 0, 255, 255, 255]) +
                               bytes([0, 1, 1, 0, 1, 0, 0, 1]),
    '16colour': header(COLOR16, 21, 6, 'bmp', 'cmap16', flags=EMBEDDED, offset=1) +
                bytes((i * 53) & 255 for i in range(48)) + bytes(range(16)),
    '16colour-png': header(COLOR16, 21, 6, 'png', 'asis') + bytes((i * 53) & 255 for i in range(48)) +
                    bytes(range(16)),
    'rgb-photo': header(RGB, 19, 9, 'jpg', 'rgb24', xres=-5, yres=0) + PHOTO,
    'rgb-photo-png': header(RGB, 19, 9, 'png', 'rgb24', flags=EMBEDDED, offset=9) + PHOTO,
    'rgb-photo-targa16': header(RGB, 19, 9, 'tga', 'rgb16') + PHOTO,
    'rgb-photo-256': header(RGB, 19, 9, 'dcx', 'cmap256') + PHOTO,
    'grey-ramp': header(GREY, 33, 4, 'tif', 'gray4') + RAMP + bytes((i * 9) & 255 for i in range(33)),
    'grey-ramp-png4': header(GREY, 33, 4, 'png', 'gray4') + RAMP + bytes((i * 9) & 255 for i in range(33)),
    'grey16': header(GREY, 15, 3, 'tga', 'gray8', colors=1, flags=EMBEDDED) + bytes(i * 17 for i in range(16)) +
              bytes(range(15)),
    'grey16-png': header(GREY, 15, 3, 'png', 'asis', colors=1, flags=TRANSPARENT, transparent=4) +
                  bytes(i * 17 for i in range(16)) + bytes(range(15)),
    'bilevel-white-black': header(BILEVEL, 29, 6, 'tif', 'bw-g4', flags=EMBEDDED, offset=2) +
                           bytes([255, 255, 255, 0, 0, 0]) + bytes([0x5A, 0xC3, 0x0F, 0xF0]),
    'bilevel-black-white-png': header(BILEVEL, 29, 6, 'png', 'asis', flags=EMBEDDED, offset=2) +
                               bytes([0, 0, 0, 255, 255, 255]) + bytes([0x5A, 0xC3, 0x0F, 0xF0]),
    'bilevel-coloured': header(BILEVEL, 10, 3, 'dib', 'asis') + bytes([200, 0, 0, 0, 0, 200]) +
                        bytes([0xAA, 0x55, 0x33]),
    'bilevel-coloured-png': header(BILEVEL, 10, 3, 'png', 'bw') + bytes([200, 0, 0, 0, 0, 200]) +
                            bytes([0xAA, 0x55, 0x33]),
    'loose-indices': header(CMAP256, 12, 4, 'bmp', 'cmap256', colors=3, flags=LOOSE) + bytes(range(9)) +
                     bytes([0, 1, 2, 3, 200, 255]),
    'loose-indices-png': header(CMAP256, 12, 4, 'png', 'asis', colors=3, flags=LOOSE) + bytes(range(9)) +
                         bytes([0, 1, 2, 3, 200, 255]),
    # rows padded by a whole word and by an odd number of bytes
    'rgb-padded-rows': header(RGB, 7, 5, 'tga', 'asis', flags=EMBEDDED, padding=4) +
                       bytes((i * 29 + 3) & 255 for i in range(105)),
    'cmap256-odd-padding': header(CMAP256, 9, 4, 'png', 'cmap256', colors=15, padding=3) +
                           bytes((i * 7) & 255 for i in range(48)) + bytes(range(16)),
    # grey rows alternating one literal byte and a repeat of two, wide enough to fill the strip buffer
    'tiff-packbits-worst': header(GREY, 2049, 12, 'tif', 'gray8-packbits', flags=WIDE) + RAMP + bytes([7, 200, 200]),
    # a busy page at a standard fax width
    'fax-alternating': header(BILEVEL, 1728, 20, 'fax', 'bw', flags=WIDE) + bytes([0, 0, 0, 255, 255, 255]) +
                       bytes([0x55]),
    'unknown-depth': header(RGB, 3, 3, 'png', RAW_DEPTH | 7) + bytes(range(27)),
}

# Inputs that once broke the target, in the layout above.
REGRESSIONS = {
    # JPEG rows padded otherwise than the codec's
    'jpeg-rows-padded-past-the-codec-row': header(RGB, 13, 5, 'jpg', 'rgb24', flags=EMBEDDED, transparent=100,
                                                  padding=4) + bytes((5 + i * 37) & 255 for i in range(400)),
    # the PackBits strip buffer's old bound
    'tiff-packbits-strip-overrun': SEEDS['tiff-packbits-worst'],
}

here = os.path.dirname(__file__)
folders = [
    sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, '..', 'fuzz', 'seeds', 'write_fuzz'),
    sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, '..', 'tests', 'fuzz-regressions', 'write_fuzz'),
]
for folder, inputs in zip(folders, (SEEDS, REGRESSIONS)):
    os.makedirs(folder, exist_ok=True)
    for name, data in inputs.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
