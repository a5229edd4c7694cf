"""Drawing an image on a screen of a chosen depth, in a process of its own.

The library learns the screen's depth when it starts (``Q9_DISPLAY_BITS``),
and an 8-bit screen's system palette remembers what was drawn before; so each
drawing starts a fresh interpreter with the screen asked for, in memory
(``Q9_SCREEN=memory``), hands it the image by pickle on standard input and
takes back what the window shows on standard output.
"""

import os
import pickle
import subprocess
import sys

from ._errors import Error


def render(image, screen, share_mode, palette_mode, method256, method16, zoom):
    checks = (
        ("screen", screen, (4, 8, 24)),
        ("share_mode", share_mode, (None, 1, 2, 3)),
        ("palette_mode", palette_mode, (None, 1, 3, 4)),
        ("method256", method256, (None, 1, 3, 5)),
        ("method16", method16, (None, 1, 3, 4, 5)),
    )
    for name, value, allowed in checks:
        if value not in allowed:
            raise ValueError(f"{name} is one of {', '.join(str(a) for a in allowed)}, not {value!r}")
    zoom = int(zoom)
    if not 1 <= zoom <= 32767 or image.width * zoom > 32768 or image.height * zoom > 32768:
        raise ValueError("the zoomed image must fit a window of 32768 x 32768 pixels")
    settings = (share_mode or 0, palette_mode or 0, method256 or 0, method16 or 0, zoom)
    package_parent = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    env = dict(os.environ, Q9_DISPLAY_BITS=str(screen), Q9_SCREEN="memory")
    env["PYTHONPATH"] = os.pathsep.join(p for p in (package_parent, env.get("PYTHONPATH")) if p)
    done = subprocess.run(
        [sys.executable, "-m", "q9img._screen"],
        input=pickle.dumps((image, settings)),
        capture_output=True,
        env=env,
        check=False,
    )
    if done.returncode != 0:
        raise RuntimeError(f"the drawing process failed: {done.stderr.decode(errors='replace').strip()}")
    outcome = pickle.loads(done.stdout)
    if outcome[0] == "error":
        raise Error(outcome[1], outcome[2])
    return outcome[1]


def _draw():
    image, settings = pickle.load(sys.stdin.buffer)
    try:
        outcome = ("shot", image._render_here(*settings))
    except Error as error:
        outcome = ("error", error.code, error.reason)
    pickle.dump(outcome, sys.stdout.buffer)


if __name__ == "__main__":
    _draw()
