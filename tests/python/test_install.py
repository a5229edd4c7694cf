"""`make install` puts the package where the system's Python looks, finding the libraries installed beside it."""

import os
import subprocess
import sys

import pytest


def test_installed_package_reads_and_writes_with_the_installed_libraries(tmp_path):
    build = os.environ.get("Q9_BUILD_DIR")
    if not build:
        pytest.skip("Q9_BUILD_DIR does not name the build to install")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    version = "%d.%d" % sys.version_info[:2]
    sites = [prefix / "lib" / f"python{version}" / folder for folder in ("dist-packages", "site-packages")]
    site = next(s for s in sites if (s / "q9img" / "__init__.py").exists())
    sample = os.path.join(os.path.dirname(__file__), "..", "..", "samples", "sample.bmp")
    program = (
        "import sys, numpy, q9img\n"
        "image = q9img.open(sys.argv[1])\n"
        "image.convert('cmap256').save(sys.argv[2])\n"
        "print(q9img.__file__, numpy.asarray(image).shape)\n"
        "print([line.split()[-1] for line in open('/proc/self/maps') if 'libq9' in line])\n"
    )
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH", "Q9_CODEC_PATH")}
    env["PYTHONPATH"] = str(site)
    done = subprocess.run(
        [sys.executable, "-c", program, sample, str(tmp_path / "out.gif")], env=env, capture_output=True, text=True
    )
    assert done.returncode == 0, done.stderr
    where, libraries = done.stdout.splitlines()
    assert where.startswith(str(site / "q9img")) and "(128, 192, 3)" in where
    loaded = eval(libraries)  # noqa: S307 - our own program's printed list
    assert loaded and all(path.startswith(str(prefix / "lib")) for path in loaded), loaded
    assert (tmp_path / "out.gif").read_bytes()[:6] in (b"GIF87a", b"GIF89a")
