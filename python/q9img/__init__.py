"""q9img from Python: images read, edited and written by the q9img library.

    import numpy, q9img
    image = q9img.open("photo.bmp")
    pixels = numpy.asarray(image)        # the image's own pixels, no copy
    small = image.scale(640, 480).convert("cmap256")
    small.save("small.gif")

Pixels.  ``numpy.asarray(image)`` lends the image's pixel block itself, rows
top-down: an RGB image as height x width x 3 uint8 in red, green, blue order
(the block holds blue, green, red, so the last axis has stride -1 and each
row keeps its padding: the array is a view, not C-contiguous); 256-colour,
16-colour and grey images as height x width uint8 palette indices.  Those
views are writable, and writing them changes the image.  Bilevel images keep
8 pixels a byte, so they are lent as a read-only height x width bool copy
(True: palette index 1).  ``Image.from_array`` copies the other way.

Threads.  The library keeps process-wide state and is not reentrant, so every
call into it holds one lock of this module: reads, writes, conversions,
editing and drawing run one at a time in a process, each with the
interpreter's lock released, so other threads keep running Python and NumPy
meanwhile.  Work on several files at once is spread over processes
(``q9img.batch``).
"""

import os

import numpy

from . import _q9img
from ._errors import Error
from ._q9img import Image

__all__ = ["Error", "Image", "open", "info", "KINDS", "FORMATS", "DEPTHS"]

KINDS = {"cmap256": 1, "16color": 3, "rgb": 4, "gray": 5, "bw": 8}
KIND_NAMES = {code: name for name, code in KINDS.items()}

# The first name of a code is the one reported.
FORMATS = {
    "tga": 1, "tif": 2, "pcx": 3, "gif": 4, "bmp": 5, "dib": 6, "dcx": 8,
    "jpg": 10, "fax": 11, "fif": 12, "gd1": 13, "png": 14,
}  # fmt: skip
FORMAT_NAMES = {code: name for name, code in reversed(list(FORMATS.items()))}

DEPTHS = {
    "gray4": 1, "gray8": 2, "gray8-packbits": 3, "cmap256": 11, "cmap16": 12, "rgb16": 21, "rgb24": 22,
    "bw": 31, "bw-g3": 32, "bw-g4": 33, "asis": 41,
}  # fmt: skip
DEPTH_NAMES = {code: name for name, code in DEPTHS.items()}

# The library's extension table, in its search order: the first three
# letters after the last dot, in upper case.
_EXTENSIONS = [
    ("TGA", 1), ("WIN", 1), ("PCX", 3), ("DCX", 8), ("BMP", 5), ("DIB", 6),
    ("GIF", 4), ("TIF", 2), ("FAX", 11), ("JPG", 10), ("GD1", 13), ("FIF", 12), ("PNG", 14),
]  # fmt: skip

# The depth written when none is asked for, by format and kind (cmap256,
# 16color, rgb, gray, bw): the image's own kind where the format holds it,
# else the nearest the format's writer takes -- as the command writes.
_DEFAULT_DEPTHS = {
    5: (41, 12, 41, 41, 31),  # BMP: "asis" would widen 16-colour and bilevel images
    6: (41, 12, 41, 41, 31),
    1: (11, 11, 22, 2, 2),  # Targa: mapped, grey, true colour
    2: (11, 11, 22, 2, 31),  # TIFF: each kind's own variant
    3: (11, 12, 22, 11, 31),  # PCX has no grey layout
    8: (11, 12, 22, 11, 31),
    4: (11, 11, 11, 11, 11),  # GIF: palette images only
    10: (41, 41, 41, 41, 41),
    11: (31, 31, 31, 31, 31),  # fax: always bilevel
    14: (41, 41, 41, 41, 41),  # PNG keeps every kind as it is
}
_KIND_COLUMNS = {1: 0, 3: 1, 4: 2, 5: 3, 8: 4}

_JPEG_READS = {"rgb": 41, "palette": 42, "gray": 43}

_FORMAT_DCX = 8
_FORMAT_TIF = 2
_FORMAT_FAX = 11
_FORMAT_GD1 = 13


def _named(table, value, what):
    """A code from a name or a number of the table."""
    if isinstance(value, str):
        code = table.get(value.lower())
        if code is None and value.isdigit() and int(value) in table.values():
            code = int(value)
    else:
        code = int(value) if int(value) in table.values() else None
    if code is None:
        raise ValueError(f"unknown {what} {value!r}: one of {', '.join(table)}")
    return code


def format_for_path(path):
    """The format code the library reads or writes a path as, by its extension; 0 when none."""
    name = os.path.basename(os.fspath(path))
    stem, dot, extension = name.rpartition(".")
    if not dot:
        return 0
    extension = extension[:3].upper()
    for known, code in _EXTENSIONS:
        if extension == known:
            return code
    return 0


def _extension_problem(path):
    name = os.path.basename(os.fspath(path))
    if "." not in name:
        return "no extension to tell the format by"
    return f"unknown extension '.{name.rpartition('.')[2]}'"


def _read(path, page, jpeg):
    path = os.fspath(path)
    if jpeg not in _JPEG_READS:
        raise ValueError(f"jpeg= expects one of {', '.join(_JPEG_READS)}, not {jpeg!r}")
    if page < 0 or page > 1022:
        raise ValueError("page counts from 0 to 1022")
    code = format_for_path(path)
    if code == 0:
        raise Error(3, _extension_problem(path), path)
    if page and code not in (_FORMAT_DCX, _FORMAT_TIF):
        raise ValueError("only TIFF and DCX files hold more than one page to read")
    try:
        return _q9img._read(path, _q9img._PAGE_READ if page else 0, page, _JPEG_READS[jpeg]), code
    except Error as error:
        raise Error(error.code, error.reason, path) from None


def open(path, page=0, *, jpeg="rgb"):  # noqa: A001 - the package's verb, as with other image packages
    """Reads an image: the format from the extension, page N of a DCX file.

    JPEG files are read as true colour unless ``jpeg`` says ``"palette"``
    (the library's 256 colours) or ``"gray"``.  Raises ``q9img.Error``.
    """
    (image, _), _ = _read(path, page, jpeg)
    return image


_COMPRESSION_NAMES = {
    0: "unknown", 1: "none", 2: "rle", 3: "rle4", 4: "rle8", 5: "bitfields", 6: "packbits", 7: "lzw",
    8: "deflate", 9: "ccitt-rle", 10: "group3", 11: "group4", 12: "jpeg", 13: "jpeg-progressive",
}
_RESOLUTION_UNITS = {0: "none", 1: "dpi", 2: "dpcm", 3: "ppm", 4: "aspect"}


def _hundredths(value):
    whole, part = divmod(value, 100)
    if part == 0:
        return str(whole)
    return f"{whole}.{part // 10}" if part % 10 == 0 else f"{whole}.{part:02d}"


def _page_facts(page):
    transparent = page["transparent_color"]
    compression = page["compression"]
    return {
        "page": page["page"],
        "width": page["width"],
        "height": page["height"],
        "depth": DEPTH_NAMES.get(page["depth"], "other") if page["depth"] else "other",
        "compression": _COMPRESSION_NAMES.get(compression, f"other ({page['file_compression']})"),
        "bits": page["bits"],
        "kind": KIND_NAMES.get(page["kind"], "unsupported") if page["kind"] else "unsupported",
        "colors": page["colors"],
        "xres": _hundredths(page["xres"]),
        "yres": _hundredths(page["yres"]),
        "resunit": _RESOLUTION_UNITS.get(page["resunit"], str(page["resunit"])),
        "transparent": "#%06x" % (transparent & 0xFFFFFF) if page["has_transparency"] else None,
    }


def info(path):
    """What a file holds, read from its headers without decoding pixels: the
    command's ``info`` facts, as a dict.

    Keys: file, format, pages, then the first page's page, width, height,
    depth (the file's own sample layout: "rgb24" for a colour JPEG,
    "bw-g4" for a Group 4 page), compression, bits, kind, colors, xres,
    yres (as the file gives them), resunit, transparent (``"#rrggbb"`` or
    None); ``all_pages`` holds those facts for every page.  Raw fax pages and
    GD1 files, whose headers the library does not inspect, are read to
    learn them.
    """
    path = os.fspath(path)
    if format_for_path(path) == 0:
        raise Error(3, _extension_problem(path), path)
    try:
        pages = _q9img._inspect_pages(path)
    except Error as error:
        if format_for_path(path) not in (_FORMAT_FAX, _FORMAT_GD1):
            raise Error(error.code, error.reason, path) from None
        return _decoded_info(path)
    facts = [_page_facts(page) for page in pages]
    result = {"file": path, "format": FORMAT_NAMES.get(pages[0]["format"], str(pages[0]["format"])),
              "pages": pages[0]["pages"]}
    result.update(facts[0])
    result["all_pages"] = facts
    return result


def _decoded_info(path):
    (image, last_read), code = _read(path, 0, "rgb")
    transparent = image.transparent
    facts = {
        "page": 0, "width": image.width, "height": image.height, "depth": "bw" if code == _FORMAT_FAX else
        DEPTH_NAMES.get(last_read & 0xFF, str(last_read & 0xFF)), "compression": "unknown", "bits": image.bits,
        "kind": image.kind, "colors": image.colors, "xres": str(image.resolution[0]),
        "yres": str(image.resolution[1]), "resunit": "none",
        "transparent": None if transparent is None else "#%02x%02x%02x" % transparent,
    }
    result = {"file": path, "format": FORMAT_NAMES.get(code, str(code)), "pages": 1}
    result.update(facts)
    result["all_pages"] = [facts]
    return result


# ---- methods of Image beyond the extension's own ---------------------------------


def _kind(self):
    return KIND_NAMES.get(self._kind, str(self._kind))


def _repr(self):
    return f"<q9img.Image {self.kind} {self.width}x{self.height}>"


def _save(self, path, format=None, depth=None, *, quality=None, level=None, dither=True):
    """Writes the image: the format from the extension unless ``format`` names it.

    ``depth`` (a name or code: gray4, gray8, gray8-packbits, cmap256, cmap16,
    rgb16, rgb24, bw, bw-g3, bw-g4, asis) defaults to the image's own kind
    where the format holds it, else the nearest the format takes.
    ``quality`` is the JPEG quality (2 to 100), ``level`` the PNG deflate
    level (1 fastest to 9 smallest; default the library's); ``dither=False`` reduces true
    colour to 256 colours without error diffusion.  The file is made whole
    beside the path and takes its name only then.  A DCX write appends a page
    and returns its index; other writes return None.
    """
    path = os.fspath(path)
    code = _named(FORMATS, format, "format") if format is not None else format_for_path(path)
    if code == 0:
        raise ValueError(f"{path}: {_extension_problem(path)} (give format=)")
    if code in (12, 13):
        raise Error(3, f"{FORMAT_NAMES[code]} files can be read but not written", path)
    if depth is None:
        depth_code = _DEFAULT_DEPTHS[code][_KIND_COLUMNS[self._kind]]
    else:
        depth_code = _named(DEPTHS, depth, "depth")
    if quality is not None and not 2 <= int(quality) <= 100:
        raise ValueError("quality runs from 2 (smallest) to 100 (best)")
    if level is not None and not 1 <= int(level) <= 9:
        raise ValueError("level runs from 1 (fastest) to 9 (smallest)")
    try:
        return self._write(path, (code << 8) | depth_code, int(quality or 0), 3 if dither else 0, int(level or 0))
    except Error as error:
        raise Error(error.code, error.reason, path) from None


_CONVERT_COLOURS = {"cmap256": 256, "16color": 16, "bw": 2}


def _convert(self, kind, dither=True, colors=None):
    """A new image of the kind: cmap256 (also "256"), 16color ("16"), rgb, gray or bw.

    256 colours come from true colour through the library's octree quantizer
    (at most 236 colours), with error diffusion unless ``dither=False``; the
    16-colour and bilevel conversions always diffuse.  ``colors`` may repeat
    the kind's count (256, 16, 2); the library chooses no other.
    """
    kind = {"256": "cmap256", "16": "16color"}.get(str(kind), kind)
    if kind not in KINDS:
        raise ValueError(f"unknown kind {kind!r}: one of {', '.join(KINDS)}")
    if colors is not None and colors != _CONVERT_COLOURS.get(kind):
        raise ValueError(f"a {kind} image has {_CONVERT_COLOURS.get(kind, 'no fixed number of')} colours, not {colors}")
    if not dither and kind in ("16color", "bw"):
        raise ValueError("the 16-colour and bilevel conversions always diffuse the error")
    return self._convert(KINDS[kind], 3 if dither else 0)


def _crop(self, box):
    """A new image of the rectangle (left, top, right, bottom), right and bottom exclusive, clipped to the image."""
    left, top, right, bottom = (int(v) for v in box)
    if right <= left or bottom <= top:
        raise ValueError("a crop box is (left, top, right, bottom) with right > left and bottom > top")
    return self._crop(left, top, right, bottom)


def _flip(self, direction="lr", *, inplace=False):
    """Mirrored left to right ("lr") or top to bottom ("tb"): a new image, or this one with inplace=True."""
    if direction not in ("lr", "tb"):
        raise ValueError("flip direction is 'lr' or 'tb'")
    target = self if inplace else self.copy()
    target._flip(direction == "lr")
    return target


def _rotate(self, turns=1):
    """A new image turned by quarter turns clockwise (negative: anticlockwise)."""
    turns = int(turns) % 4
    if turns and self._kind == KINDS["bw"] and (self.width < 8 or self.height < 8):
        raise ValueError("a bilevel image turns in blocks of 8 x 8 pixels: convert this one to gray first")
    image = self
    for _ in range(turns):
        image = image._rotate()
    return image if turns else self.copy()


def _scale(self, width, height, *, fast=False):
    """A new image of width x height: area-averaged and interpolated, or the nearest pixel with fast=True."""
    width, height = int(width), int(height)
    if not (1 <= width <= 65535 and 1 <= height <= 65535):
        raise ValueError("scale to 1 to 65535 pixels each way")
    return self._scale(width, height, bool(fast))


def _adjust(self, *, hue=0, saturation=0, brightness=0, contrast=0, negative=False, inplace=False):
    """Tone and colour: in this order hue (degrees), saturation and brightness
    (-255 to 255), contrast (-127 to 127), negative.  A new image, or this one
    with inplace=True.  Hue, saturation and brightness refuse 16-colour and
    bilevel images."""
    if not -255 <= saturation <= 255 or not -255 <= brightness <= 255:
        raise ValueError("saturation and brightness shift by -255 to 255")
    if not -127 <= contrast <= 127:
        raise ValueError("contrast runs from -127 to 127")
    target = self if inplace else self.copy()
    for what, value in (("hue", int(hue) % 360), ("saturation", saturation), ("brightness", brightness)):
        if value:
            target._tone(what, int(value))
    if contrast:
        target._tone("contrast", int(contrast))
    if negative:
        target._tone("negative", 0)
    return target


def _render(self, screen=8, share_mode=None, palette_mode=None, method256=None, method16=None, zoom=1):
    """What a screen of 4, 8 or 24 bits shows of the image, as height x width x 3 red, green, blue.

    The library sees its screen when it starts, so the drawing runs in a
    fresh process of its own with that screen (and the display settings
    given: share mode 1 to 3, 256-colour palette mode 1, 3 or 4, methods,
    zoom), and every call shows the image as the first one drawn there.
    """
    from . import _screen

    return _screen.render(self, screen, share_mode, palette_mode, method256, method16, zoom)


def _reduce(self):
    palette = self.palette
    if self._kind == KINDS["16color"] and palette is not None:
        palette = palette[:16]
    elif self._kind in (KINDS["cmap256"], KINDS["gray"]) and palette is not None and len(palette) < 256:
        # Pixels of a file may point past its colours: they stay black.
        palette = numpy.concatenate([palette, numpy.zeros((256 - len(palette), 3), numpy.uint8)])
    return (_restore, (self.kind, numpy.array(self), palette, self.resolution))


def _restore(kind, pixels, palette, resolution):
    image = from_array(pixels, palette, kind)
    image.resolution = resolution
    return image


_GREY_RAMP = numpy.repeat(numpy.arange(256, dtype=numpy.uint8)[:, None], 3, axis=1)
_BILEVEL = numpy.array([[0, 0, 0], [255, 255, 255]], dtype=numpy.uint8)
_standard16 = []


def _standard_16_colours():
    """The library's standard 16-colour palette, as its 16-colour conversion gives it."""
    if not _standard16:
        seed = _q9img._from_dib(bytes(4), 1, 1, 24, numpy.zeros((0, 3), numpy.uint8))
        _standard16.append(seed._convert(KINDS["16color"], 3).palette[:16].copy())
    return _standard16[0]


def _rows(packed, stride):
    """Rows padded to the bitmap's stride, as bytes."""
    height, width = packed.shape
    padded = numpy.zeros((height, stride), numpy.uint8)
    padded[:, :width] = packed
    return padded.tobytes()


def from_array(array, palette=None, kind=None):
    """A new image holding a copy of the array's pixels.

    height x width x 3 uint8 (red, green, blue) makes an RGB image;
    height x width bool a bilevel one (palette: black, white unless given);
    height x width uint8 a grey image (without a palette), or with ``kind``
    "cmap256" (a palette of up to 256 colours, N x 3 uint8, needed) or
    "16color" (indices below 16; the standard 16 colours unless given) or
    "bw" (0 and 1).  A grey image always holds the 256-level ramp: a palette
    given with kind "gray" maps each index to the grey level of its colour.
    """
    pixels = numpy.asarray(array)
    if kind is None:
        if pixels.ndim == 3:
            kind = "rgb"
        elif pixels.dtype == numpy.bool_:
            kind = "bw"
        else:
            kind = "gray" if palette is None else "cmap256"
    kind = {"256": "cmap256", "16": "16color"}.get(str(kind), kind)
    if kind not in KINDS:
        raise ValueError(f"unknown kind {kind!r}: one of {', '.join(KINDS)}")
    if pixels.ndim != (3 if kind == "rgb" else 2) or (kind == "rgb" and pixels.shape[2] != 3):
        raise ValueError(f"a {kind} image comes from a height x width{' x 3' if kind == 'rgb' else ''} array")
    height, width = pixels.shape[:2]
    if height < 1 or width < 1:
        raise ValueError("an image is at least 1 x 1 pixels")
    if pixels.dtype == numpy.bool_:
        pixels = pixels.astype(numpy.uint8)
    if pixels.dtype != numpy.uint8:
        raise ValueError(f"pixels are uint8 (or bool for a bilevel image), not {pixels.dtype}")
    if palette is not None:
        palette = numpy.asarray(palette)
        if palette.ndim != 2 or palette.shape[1] != 3 or not 1 <= len(palette) <= 256:
            raise ValueError("a palette is N x 3 red, green, blue, N from 1 to 256")
        if palette.dtype != numpy.uint8:
            if palette.min() < 0 or palette.max() > 255:
                raise ValueError("palette colours run from 0 to 255")
            palette = palette.astype(numpy.uint8)
    limits = {"16color": 16, "bw": 2}
    if kind in limits and palette is not None and len(palette) > limits[kind]:
        raise ValueError(f"a {kind} image has at most {limits[kind]} colours")
    if kind == "rgb":
        if palette is not None:
            raise ValueError("an RGB image has no palette")
        bgr = pixels[:, :, ::-1].reshape(height, width * 3)
        return _q9img._from_dib(_rows(bgr, (width * 24 + 31) // 32 * 4), width, height, 24, numpy.zeros((0, 3), numpy.uint8))
    if palette is None:
        if kind == "cmap256":
            raise ValueError("a 256-colour image needs its palette")
        palette = {"16color": None, "gray": _GREY_RAMP, "bw": _BILEVEL}[kind]
        if palette is None:
            palette = _standard_16_colours()
    if int(pixels.max()) >= len(palette):
        raise ValueError(f"the pixels index {int(pixels.max()) + 1} colours; the palette has {len(palette)}")
    if kind == "bw":
        packed = numpy.packbits(pixels.astype(bool), axis=1)
        return _q9img._from_dib(_rows(packed, (width + 31) // 32 * 4), width, height, 1, palette)
    if kind == "16color":
        even = pixels if width % 2 == 0 else numpy.pad(pixels, ((0, 0), (0, 1)))
        packed = (even[:, 0::2] << 4) | even[:, 1::2]
        return _q9img._from_dib(_rows(packed, (width * 4 + 31) // 32 * 4), width, height, 4, palette)
    image = _q9img._from_dib(_rows(pixels, (width + 3) // 4 * 4), width, height, 8, palette)
    if kind == "gray":
        image = image._convert(KINDS["gray"], 3)
    return image


Image.kind = property(_kind, doc="the image kind: cmap256, 16color, rgb, gray or bw")
Image.__repr__ = _repr
Image.save = _save
Image.convert = _convert
Image.crop = _crop
Image.flip = _flip
Image.rotate = _rotate
Image.scale = _scale
Image.adjust = _adjust
Image.render = _render
Image.__reduce__ = _reduce
Image.from_array = staticmethod(from_array)
