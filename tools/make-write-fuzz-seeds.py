#!/usr/bin/env python3
"""Writes the seed inputs of the write fuzz target (fuzz/seeds/write_fuzz).

The input layout is described at the top of fuzz/write_fuzz.cpp: a 19-byte
header (kind and flags, width, height, colour count, transparent index,
resolutions, embedded offset, an extra depth code, the format plan, row
padding), then the palette and the pixels.
Usage: tools/make-write-fuzz-seeds.py [FOLDER]
"""
import os
import struct
import sys

CMAP256, COLOR16, RGB, GREY, BILEVEL = range(5)
LOOSE, TRANSPARENT, EMBEDDED, WIDE, TALL = 8, 16, 32, 64, 128
TIFF_ONLY, FAX_ONLY = 2, 9  # the plan byte: 1 + the format's place in the target's list


def header(kind, width, height, colors=0, flags=0, transparent=0, xres=2835, yres=2835, offset=0,
           extra_depth=0, plan=0, padding=0):
    return (bytes([kind | flags]) + struct.pack('<HH', width - 1, height - 1) + bytes([colors, transparent]) +
            struct.pack('<ii', xres, yres) + bytes([offset, extra_depth, plan, padding]))


RAMP = bytes(range(256))
SEEDS = {
    # 200 colours of a ramp palette in diagonal stripes, transparent, embedded writes too
    'cmap256-stripes': header(CMAP256, 13, 7, colors=199, flags=TRANSPARENT | EMBEDDED, transparent=5, offset=3) +
                       bytes((i * 37) & 255 for i in range(600)) + bytes((i % 11) * 17 for i in range(91)),
    # two colours: kept as they are by the bilevel depths
    'cmap256-two-colours': header(CMAP256, 17, 5, colors=1) + bytes([0, 0, 0, 255, 255, 255]) +
                           bytes([0, 1, 1, 0, 1, 0, 0, 1]),
    '16colour': header(COLOR16, 21, 6, flags=EMBEDDED, offset=1) + bytes((i * 53) & 255 for i in range(48)) +
                bytes(range(16)),
    'rgb-photo': header(RGB, 19, 9, xres=-5, yres=0) + bytes(((x * 13) ^ (x >> 3) * 7) & 255 for x in range(3 * 19 * 9)),
    'grey-ramp': header(GREY, 33, 4) + RAMP + bytes((i * 9) & 255 for i in range(33)),
    'grey16': header(GREY, 15, 3, colors=1, flags=EMBEDDED) + bytes(i * 17 for i in range(16)) + bytes(range(15)),
    'bilevel-white-black': header(BILEVEL, 29, 6, flags=EMBEDDED, offset=2) + bytes([255, 255, 255, 0, 0, 0]) +
                           bytes([0x5A, 0xC3, 0x0F, 0xF0]),
    'bilevel-coloured': header(BILEVEL, 10, 3) + bytes([200, 0, 0, 0, 0, 200]) + bytes([0xAA, 0x55, 0x33]),
    'loose-indices': header(CMAP256, 12, 4, colors=3, flags=LOOSE) + bytes(range(9)) + bytes([0, 1, 2, 3, 200, 255]),
    # rows padded by a whole word and by an odd number of bytes
    'rgb-padded-rows': header(RGB, 7, 5, flags=EMBEDDED, padding=4) + bytes((i * 29 + 3) & 255 for i in range(105)),
    'cmap256-odd-padding': header(CMAP256, 9, 4, colors=15, padding=3) + bytes((i * 7) & 255 for i in range(48)) +
                           bytes(range(16)),
    # grey rows alternating one literal byte and a repeat of two, wide enough to fill the strip buffer
    'tiff-packbits-worst': header(GREY, 2049, 12, flags=WIDE, plan=TIFF_ONLY) + RAMP + bytes([7, 200, 200]),
    # a busy page at a standard fax width
    'fax-alternating': header(BILEVEL, 1728, 20, flags=WIDE, plan=FAX_ONLY) + bytes([0, 0, 0, 255, 255, 255]) +
                       bytes([0x55]),
    'unknown-depth': header(RGB, 3, 3, extra_depth=7) + bytes(range(27)),
}

folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..', 'fuzz', 'seeds',
                                                                'write_fuzz')
os.makedirs(folder, exist_ok=True)
for name, data in SEEDS.items():
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)
