"""The README's Python examples run as written, from a folder holding what the repository ships."""

import os
import re
import shutil
import subprocess
import sys

import q9img

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SKIP = "<!-- the README test does not run this block"


def python_blocks():
    text = open(os.path.join(ROOT, "README.md")).read()
    blocks = []
    for match in re.finditer(r"(^[^\n]*\n)?```python\n(.*?)^```$", text, re.MULTILINE | re.DOTALL):
        if not (match.group(1) or "").startswith(SKIP):
            blocks.append(match.group(2))
    return blocks


def test_readme_python_examples_run_and_their_files_read_back(tmp_path):
    blocks = python_blocks()
    assert len(blocks) >= 2
    shutil.copytree(os.path.join(ROOT, "samples"), tmp_path / "samples")
    done = subprocess.run(
        [sys.executable, "-c", "\n".join(blocks)], cwd=tmp_path, capture_output=True, text=True, timeout=300
    )
    assert done.returncode == 0, done.stderr
    assert "1 cannot open" in done.stdout
    made = [os.path.join(folder, name) for folder, _, names in os.walk(tmp_path) for name in names]
    images = [path for path in made if "samples" not in path and os.path.splitext(path)[1] in (".gif", ".tif", ".dcx", ".fax")]
    assert len(images) >= 6
    for path in images:
        q9img.open(path)
    serial = sorted(os.listdir(tmp_path / "out-serial"))
    assert serial and serial == sorted(os.listdir(tmp_path / "out"))
