"""Images from Python: pixels against the peers' decodes, lent without a copy, round trips, errors, threads."""

import ctypes
import gc
import os
import pickle
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy
import pytest
from conftest import colours, magick_rgb, photo, pillow_rgb
from PIL import Image as PillowImage

import q9img

# Files ImageMagick makes from one picture (97 pixels wide: every row padded),
# and the kind the library holds each as.  Its run-length BMP rows run past
# the row's end (netpbm refuses them too, as we do), so its BMP files here
# are uncompressed.
# fmt: off
PEER_FILES = [
    ("rgb.bmp",      ["BMP3:{out}"],                                    "rgb"),
    ("palette.bmp",  ["-colors", "200", "-type", "Palette", "-compress", "none", "BMP3:{out}"], "cmap256"),
    ("sixteen.bmp",  ["-colors", "16", "-type", "Palette", "-depth", "4", "BMP3:{out}"], None),
    ("grey.bmp",     ["-colorspace", "gray", "-type", "Palette", "-compress", "none", "BMP3:{out}"], None),
    ("picture.gif",  ["-colors", "256", "{out}"],                       "cmap256"),
    ("plain.tif",    ["-compress", "none", "{out}"],                    "rgb"),
    ("lzw.tif",      ["-compress", "lzw", "{out}"],                     "rgb"),
    ("grey.tif",     ["-colorspace", "gray", "-compress", "rle", "{out}"], "gray"),
    ("fax.tif",      ["-threshold", "50%", "-type", "bilevel", "-compress", "group4", "{out}"], "bw"),
    ("picture.pcx",  ["{out}"],                                         None),
    ("picture.tga",  ["{out}"],                                         "rgb"),
    ("picture.jpg",  ["-quality", "85", "{out}"],                       "rgb"),
]
# fmt: on


@pytest.fixture(scope="module")
def peer_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("peer")
    source = folder / "source.ppm"
    PillowImage.fromarray(photo(61, 97)).save(source)
    made = {}
    for name, arguments, kind in PEER_FILES:
        out = folder / name
        subprocess.run(["convert", str(source)] + [a.format(out=out) for a in arguments], check=True)
        made[name] = (out, kind)
    return made


@pytest.mark.parametrize("name", [entry[0] for entry in PEER_FILES])
def test_pixels_equal_pillow_and_imagemagick_decodes(peer_files, name):
    path, kind = peer_files[name]
    image = q9img.open(path)
    if kind:
        assert image.kind == kind
    ours = colours(image)
    assert ours.shape == (61, 97, 3)
    numpy.testing.assert_array_equal(ours, pillow_rgb(path))
    # ImageMagick writes a Targa file's rows top row first but labels it
    # bottom row first, and reads it back the same way; Pillow and netpbm
    # read the label, as we do.
    if not name.endswith(".tga"):
        numpy.testing.assert_array_equal(ours, magick_rgb(path))


def test_arrays_are_the_image_own_pixels_without_a_copy(tmp_path):
    picture = photo(5, 7)
    image = q9img.Image.from_array(picture)
    pixels = numpy.asarray(image)
    assert pixels.shape == (5, 7, 3) and pixels.dtype == numpy.uint8
    # Rows of 7 x 3 bytes padded to 24, blue-green-red read backwards.
    assert pixels.strides == (24, 3, -1)
    numpy.testing.assert_array_equal(pixels, picture)
    assert numpy.shares_memory(pixels, numpy.asarray(image))
    # Writing the array writes the image.
    pixels[0, 0] = (1, 2, 3)
    image.save(tmp_path / "changed.bmp")
    assert tuple(pillow_rgb(tmp_path / "changed.bmp")[0, 0]) == (1, 2, 3)
    assert tuple(numpy.asarray(image.copy())[0, 0]) == (1, 2, 3)

    indexed = image.convert("cmap256")
    indices = numpy.asarray(indexed)
    assert indices.shape == (5, 7) and indices.strides == (8, 1)
    assert numpy.shares_memory(indices, numpy.asarray(indexed))

    # A consumer that needs contiguous memory is refused rather than misled.
    assert not memoryview(image).contiguous and memoryview(q9img.Image.from_array(photo(2, 8)[:, :, 0])).contiguous
    get_buffer = ctypes.pythonapi.PyObject_GetBuffer
    get_buffer.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_int]
    view = ctypes.create_string_buffer(256)
    PYBUF_C_CONTIGUOUS = 0x38
    with pytest.raises(BufferError, match="not contiguous"):
        get_buffer(image, ctypes.addressof(view), PYBUF_C_CONTIGUOUS)

    bilevel = q9img.Image.from_array(numpy.eye(9, 11, dtype=bool))
    bits = numpy.asarray(bilevel)
    assert bits.dtype == numpy.bool_ and not bits.flags.writeable
    numpy.testing.assert_array_equal(bits, numpy.eye(9, 11, dtype=bool))


def test_lent_pixels_keep_the_image_and_everything_is_freed(stand_in):
    gc.collect()
    before = stand_in.q9win_LiveBlockCount()
    image = q9img.Image.from_array(photo(40, 30))
    pixels = numpy.asarray(image)
    del image
    gc.collect()
    # The array holds the image: its pixels stay readable.
    numpy.testing.assert_array_equal(pixels, photo(40, 30))
    assert stand_in.q9win_LiveBlockCount() == before + 2
    del pixels
    gc.collect()
    assert stand_in.q9win_LiveBlockCount() == before


# Every kind from an array, written in formats that hold it, read back.
# fmt: off
ROUND_TRIPS = [
    ("rgb",     "bmp", None), ("rgb", "tif", None), ("rgb", "tga", None), ("rgb", "pcx", None),
    ("cmap256", "bmp", None), ("cmap256", "gif", None), ("cmap256", "tif", None), ("cmap256", "pcx", None),
    ("cmap256", "tga", None),
    ("16color", "bmp", None), ("16color", "pcx", None),
    ("gray",    "bmp", None), ("gray", "tif", "gray8"), ("gray", "tif", "gray8-packbits"), ("gray", "tga", None),
    ("bw",      "bmp", None), ("bw", "pcx", None), ("bw", "tif", "bw"), ("bw", "tif", "bw-g3"),
    ("bw",      "tif", "bw-g4"), ("bw", "fax", None), ("bw", "dcx", None),
]
# fmt: on


def array_of(kind, rng):
    height, width = 23, 37
    if kind == "rgb":
        return photo(height, width), None
    if kind == "bw":
        return rng.integers(0, 2, (height, width)).astype(bool), None
    if kind == "gray":
        return rng.integers(0, 256, (height, width), dtype=numpy.uint8), None
    count = 16 if kind == "16color" else 256
    palette = rng.integers(0, 256, (count, 3), dtype=numpy.uint8)
    return rng.integers(0, count, (height, width), dtype=numpy.uint8), palette


@pytest.mark.parametrize("kind,format,depth", ROUND_TRIPS)
def test_every_kind_round_trips_through_a_file(tmp_path, kind, format, depth):
    pixels, palette = array_of(kind, numpy.random.default_rng(len(kind) * 7 + len(format)))
    image = q9img.Image.from_array(pixels, palette, kind)
    assert image.kind == kind and (image.height, image.width) == pixels.shape[:2]
    numpy.testing.assert_array_equal(numpy.asarray(image), pixels)
    if palette is not None:
        numpy.testing.assert_array_equal(image.palette[: len(palette)], palette)
    path = tmp_path / f"image.{format}"
    image.save(path, depth=depth)
    back = q9img.open(path)
    if format == "fax":
        # A fax page is 1728 pixels wide, the image at its left, white beyond.
        assert back.width == 1728
        back = back.crop((0, 0, image.width, image.height))
    numpy.testing.assert_array_equal(colours(back), colours(image))
    # Pickling goes through the array and back.
    numpy.testing.assert_array_equal(colours(pickle.loads(pickle.dumps(image))), colours(image))


def test_writes_follow_the_command_byte_for_byte(tmp_path, command):
    source = tmp_path / "source.bmp"
    q9img.Image.from_array(photo(30, 41)).save(source)
    image = q9img.open(source)
    # fmt: off
    cases = [
        ("a.gif", [], {}),
        ("b.tif", ["--depth", "bw-g4"], {"depth": "bw-g4"}),
        ("c.jpg", ["--quality", "40"], {"quality": 40}),
        ("d.bmp", ["--depth", "cmap256", "--dither", "none"], {"depth": "cmap256", "dither": False}),
        ("e.pcx", ["--to", "16"], None),
    ]
    # fmt: on
    for name, options, keywords in cases:
        subprocess.run([command, "convert", str(source), str(tmp_path / ("cli-" + name))] + options, check=True)
        ours = image.convert("16color") if keywords is None else image
        ours.save(tmp_path / name, **(keywords or {}))
        assert (tmp_path / name).read_bytes() == (tmp_path / ("cli-" + name)).read_bytes(), name


def test_operations_match_the_command(tmp_path, command):
    source = tmp_path / "source.bmp"
    q9img.Image.from_array(photo(40, 50)).save(source)
    options = ["--crop", "3,4,45,38", "--rotate", "3", "--flip-lr", "--scale", "20x30", "--hue", "40",
               "--contrast", "15", "--negative", "--to", "256", "--dither", "none"]  # fmt: skip
    subprocess.run([command, "convert", str(source), str(tmp_path / "cli.bmp")] + options, check=True)
    image = q9img.open(source).crop((3, 4, 45, 38)).rotate(-1).flip("lr").scale(20, 30)
    image = image.adjust(hue=40, contrast=15, negative=True).convert("256", dither=False)
    image.save(tmp_path / "ours.bmp")
    assert (tmp_path / "ours.bmp").read_bytes() == (tmp_path / "cli.bmp").read_bytes()


def test_in_place_changes_only_when_asked():
    image = q9img.Image.from_array(photo(6, 8))
    before = numpy.array(image)
    flipped = image.flip("tb")
    numpy.testing.assert_array_equal(numpy.asarray(image), before)
    numpy.testing.assert_array_equal(numpy.asarray(flipped), before[::-1])
    assert image.flip("lr", inplace=True) is image
    numpy.testing.assert_array_equal(numpy.asarray(image), before[:, ::-1])


def test_info_gives_what_the_command_prints_from_the_headers(peer_files, command, tmp_path):
    for name in ("rgb.bmp", "grey.tif", "fax.tif", "picture.gif", "sixteen.bmp"):
        path = peer_files[name][0]
        printed = subprocess.run([command, "info", str(path)], capture_output=True, text=True, check=True).stdout
        expected = dict(line.split("=", 1) for line in printed.splitlines())
        facts = q9img.info(path)
        assert len(facts.pop("all_pages")) == 1
        assert {key: str(value) if value is not None else "none" for key, value in facts.items()} == expected
    # A file whose pixels are cut off is still described, and every page of a TIFF file.
    cut = tmp_path / "cut.bmp"
    cut.write_bytes(peer_files["rgb.bmp"][0].read_bytes()[:200])
    assert q9img.info(cut)["width"] == q9img.open(peer_files["rgb.bmp"][0]).width
    pages = tmp_path / "pages.tif"
    for width in (8, 16, 24):
        subprocess.run([command, "convert", str(peer_files["rgb.bmp"][0]), str(pages), "--append", "--scale",
                        f"{width}x4"], check=True, capture_output=True)
    facts = q9img.info(pages)
    assert facts["pages"] == 3 and [page["width"] for page in facts["all_pages"]] == [8, 16, 24]
    assert q9img.open(pages, page=2).width == 24


# fmt: off
FAILURES = [
    ("missing.bmp", None,                     1, "no such file"),
    ("short.bmp",   b"BM" + bytes(20),        3, ""),
    ("wrong.gif",   b"GIF89a" + bytes(3),     3, "GIF screen descriptor"),
    ("word.tif",    b"II*\x00" + bytes(4),    65535, "TIFF directory"),
    ("name.xyz",    b"anything",              3, "unknown extension"),
]
# fmt: on


@pytest.mark.parametrize("name,contents,code,words", FAILURES)
def test_read_failures_carry_code_and_reason(tmp_path, name, contents, code, words):
    path = tmp_path / name
    if contents is not None:
        path.write_bytes(contents)
    with pytest.raises(q9img.Error) as raised:
        q9img.open(path)
    assert raised.value.code == code
    assert raised.value.reason and words in raised.value.reason
    assert raised.value.path == str(path) and str(path) in str(raised.value)
    again = pickle.loads(pickle.dumps(raised.value))
    assert (again.code, again.reason) == (raised.value.code, raised.value.reason)


def test_write_and_edit_failures_carry_code_and_reason(tmp_path):
    image = q9img.Image.from_array(photo(8, 8))
    os.symlink(tmp_path / "elsewhere.bmp", tmp_path / "link.bmp")
    with pytest.raises(q9img.Error) as raised:
        image.save(tmp_path / "link.bmp")
    assert raised.value.code == 1 and "symbolic link" in raised.value.reason
    assert not (tmp_path / "elsewhere.bmp").exists()
    with pytest.raises(q9img.Error) as raised:
        image.save(tmp_path / "a.gif", depth="rgb24")
    assert raised.value.code == 3
    with pytest.raises(q9img.Error) as raised:
        image.convert("16color").adjust(hue=30)
    assert raised.value.code == 3 and "16-colour" in raised.value.reason
    with pytest.raises(q9img.Error) as raised:
        image.crop((100, 100, 120, 120))
    assert raised.value.code == 10
    with pytest.raises(q9img.Error) as raised:
        image.save(tmp_path / "a.gd1")
    assert raised.value.code == 3


def test_threads_reading_different_files_get_their_own_pixels(tmp_path):
    expected = {}
    for i in range(12):
        picture = photo(50 + 13 * i, 40 + 7 * i, seed=i)
        image = q9img.Image.from_array(picture)
        kind = ("rgb", "cmap256", "gray", "bw")[i % 4]
        if kind != "rgb":
            image = image.convert(kind)
        path = tmp_path / f"f{i}.{('bmp', 'gif', 'tif', 'pcx')[i % 4]}"
        image.save(path)
        expected[path] = colours(q9img.open(path))
    start = threading.Barrier(8)

    def read_all(offset):
        start.wait()
        wrong = []
        paths = list(expected)
        for k in range(60):
            path = paths[(offset + k) % len(paths)]
            image = q9img.open(path)
            # Conversions and editing in between, on other threads' files.
            if k % 5 == 0:
                image.scale(30, 20).convert("rgb")
            if not numpy.array_equal(colours(image), expected[path]):
                wrong.append(path)
        return wrong

    with ThreadPoolExecutor(8) as pool:
        outcomes = list(pool.map(read_all, range(8)))
    assert outcomes == [[]] * 8


def test_render_shows_what_the_command_renders(tmp_path, command):
    source = tmp_path / "source.bmp"
    image = q9img.Image.from_array(photo(30, 45))
    image.save(source)
    for screen, extra, keywords in [(8, [], {}), (4, [], {}), (8, ["--share-mode", "3"], {"share_mode": 3})]:
        shot = tmp_path / "shot.bmp"
        env = dict(os.environ, Q9_SCREEN="memory")
        subprocess.run([command, "render", str(source), "-o", str(shot), "--screen", str(screen)] + extra, env=env, check=True)
        numpy.testing.assert_array_equal(image.render(screen=screen, **keywords), pillow_rgb(shot))
    numpy.testing.assert_array_equal(image.render(screen=24), numpy.asarray(image))
    assert image.render(screen=24, zoom=2).shape == (60, 90, 3)


def test_other_threads_run_while_the_library_works():
    image = q9img.Image.from_array(photo(1500, 2000))
    looping = threading.Event()
    finished = threading.Event()
    took = []

    def quantize():
        looping.wait()
        start = time.monotonic()
        image.convert("cmap256")
        took.append(time.monotonic() - start)
        finished.set()

    worker = threading.Thread(target=quantize)
    worker.start()
    # The conversion starts while this loop runs; were the interpreter's
    # lock held through it, the loop would stand still for all of it.
    stamps = [time.monotonic()]
    looping.set()
    while not finished.is_set():
        stamps.append(time.monotonic())
    worker.join()
    longest_pause = max(b - a for a, b in zip(stamps, stamps[1:]))
    assert took[0] > 0.03 and longest_pause < took[0] / 2, (took, longest_pause, len(stamps))


def test_png_saves_every_kind_at_the_level_asked_as_the_command_does(tmp_path, command):
    source = q9img.Image.from_array(photo(40, 30))
    for kind in ("rgb", "cmap256", "gray", "bw"):
        image = source if kind == "rgb" else source.convert(kind)
        ours = tmp_path / f"{kind}.png"
        image.save(ours, level=9)
        back = q9img.open(ours)
        assert back.kind == image.kind
        numpy.testing.assert_array_equal(numpy.asarray(back), numpy.asarray(image))
        assert q9img.info(ours)["compression"] == "deflate"
    bmp, cli, fast = tmp_path / "photo.bmp", tmp_path / "cli.png", tmp_path / "fast.png"
    source.save(bmp)
    subprocess.run([command, "convert", str(bmp), str(cli), "--level", "9"], check=True, capture_output=True)
    assert (tmp_path / "rgb.png").read_bytes() == cli.read_bytes()
    source.save(fast, level=1)
    assert fast.read_bytes() != cli.read_bytes()
    with pytest.raises(ValueError):
        source.save(tmp_path / "bad.png", level=10)
