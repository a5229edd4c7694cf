"""Builds the extension against the q9img library: an installed one (pkg-config q9img), else this source tree's build.

    pip install --no-build-isolation ./python     # Debian: in a venv, or --break-system-packages

Q9IMG_BUILD names a build folder of this tree (default: build); pybind11's
headers come from Debian's pybind11-dev, so nothing is fetched.
"""

import os
import shlex
import subprocess

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def library_flags():
    try:
        cflags = subprocess.run(["pkg-config", "--cflags", "q9img"], capture_output=True, text=True, check=True).stdout
        libs = subprocess.run(["pkg-config", "--libs-only-L", "q9img"], capture_output=True, text=True, check=True).stdout
        include = [f[2:] for f in shlex.split(cflags) if f.startswith("-I")]
        library = [f[2:] for f in shlex.split(libs) if f.startswith("-L")]
        return include, library
    except (OSError, subprocess.CalledProcessError):
        build = os.environ.get("Q9IMG_BUILD", os.path.join(here, "..", "build"))
        library = os.path.abspath(os.path.join(build, "lib"))
        if not os.path.exists(os.path.join(library, "libq9img.so")):
            raise SystemExit(f"no installed q9img (pkg-config q9img) and no library in {library}: run make build first")
        return [os.path.abspath(os.path.join(here, "..", "include"))], [library]


include_dirs, library_dirs = library_flags()
setup(
    ext_modules=[
        Extension(
            "q9img._q9img",
            ["src/q9img_module.cpp"],
            include_dirs=include_dirs,
            library_dirs=library_dirs,
            runtime_library_dirs=library_dirs,
            libraries=["q9img", "q9win"],
            extra_compile_args=["-std=c++17", "-fvisibility=hidden"],
            language="c++",
        )
    ]
)
