"""What the package's tests share: the command built beside the package, peer decodes, image makers."""

import ctypes
import os
import subprocess

import numpy
import pytest
from PIL import Image as PillowImage

import q9img


@pytest.fixture(scope="session")
def command():
    """The q9img command of the same build (Q9IMG_COMMAND, set by the test runner)."""
    path = os.environ.get("Q9IMG_COMMAND")
    if not path or not os.access(path, os.X_OK):
        pytest.skip("Q9IMG_COMMAND does not name the built q9img command")
    return path


@pytest.fixture(scope="session")
def stand_in():
    """The stand-in library the package's extension loaded, for its live-block count."""
    library = ctypes.CDLL("libq9win.so.0")
    library.q9win_LiveBlockCount.restype = ctypes.c_uint32
    return library


def photo(height, width, seed=1):
    """A smooth true-colour picture with some noise: every channel, many colours."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:height, 0:width]
    base = numpy.stack([x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), (x + y) * 127 // max(width + height - 2, 1)], axis=2)
    return numpy.clip(base + rng.integers(-20, 21, base.shape), 0, 255).astype(numpy.uint8)


def pillow_rgb(path):
    with PillowImage.open(path) as image:
        return numpy.asarray(image.convert("RGB"))


def magick_rgb(path):
    """ImageMagick's decode of the file, as height x width x 3."""
    ppm = subprocess.run(["convert", str(path), "-depth", "8", "ppm:-"], capture_output=True, check=True).stdout
    parts = ppm.split(maxsplit=4)
    assert parts[0] == b"P6" and parts[3] == b"255"
    width, height = int(parts[1]), int(parts[2])
    return numpy.frombuffer(parts[4][: width * height * 3], numpy.uint8).reshape(height, width, 3)


def colours(image):
    """The colours an image shows, whatever its kind, as height x width x 3."""
    pixels = numpy.asarray(image)
    if image.kind == "rgb":
        return numpy.array(pixels)
    return image.palette[pixels.astype(numpy.intp)]
