"""The Python package against its peers, in one run, as ratios.

    PYTHONPATH=build/bench/python python3 bench/python_package.py WORKLOAD_DIR [Q9IMG_COMMAND]

1. Opening the 12-megapixel photo (BMP and JPEG) into a NumPy array:
   numpy.asarray(q9img.open(path)) against Pillow's
   numpy.asarray(PIL.Image.open(path)); the best of several runs each,
   ours / Pillow (below 1: ours is faster; the target is 0.7 or less).
2. 500 small BMP files (320 x 240 pieces of the photo, made into
   WORKLOAD_DIR/python-small) to GIF
   with q9img.batch.convert: the serial loop (processes=1) against a
   LocalCluster of 4 worker processes, once counting the cluster's start
   and, taking turns with the serial loop, on a cluster already running;
   serial / cluster (the target is 3 or more).  Against the command's own batch (`convert IN... -d OUTDIR
   -j 4`) when the command has one.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from PIL import Image as PillowImage

import q9img
from q9img import batch


def best_of(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return min(times)


def opening(path, runs=7):
    # Both read the whole file and decode it into an array; the arrays agree.
    ours = numpy.asarray(q9img.open(path))
    theirs = numpy.asarray(PillowImage.open(path))
    assert ours.shape == theirs.shape and numpy.array_equal(ours, theirs), path
    del ours, theirs
    q9 = best_of(runs, lambda: numpy.asarray(q9img.open(path)))
    pillow = best_of(runs, lambda: numpy.asarray(PillowImage.open(path)))
    return q9, pillow


def small_files(workloads, count=500):
    folder = os.path.join(workloads, "python-small")
    paths = [os.path.join(folder, f"small{i:03}.bmp") for i in range(count)]
    if not all(os.path.exists(p) for p in paths):
        os.makedirs(folder, exist_ok=True)
        photo = numpy.asarray(PillowImage.open(os.path.join(workloads, "photo.ppm")))
        for i, path in enumerate(paths):
            top, left = (i * 37) % (photo.shape[0] - 240), (i * 53) % (photo.shape[1] - 320)
            PillowImage.fromarray(photo[top : top + 240, left : left + 320]).save(path)
    return paths


def main():
    workloads = sys.argv[1]
    command = sys.argv[2] if len(sys.argv) > 2 else None
    print(f"python {sys.version.split()[0]}, numpy {numpy.__version__}, Pillow {PillowImage.__version__}, "
          f"{os.cpu_count()} processors, load average {os.getloadavg()[0]:.1f}")

    for name in ("photo.bmp", "photo.jpg"):
        q9, pillow = opening(os.path.join(workloads, name))
        print(
            f"open {name} into an array: q9img {q9 * 1000:.1f} ms, Pillow {pillow * 1000:.1f} ms, "
            f"ratio {q9 / pillow:.2f} (target <= 0.7)"
        )

    paths = small_files(workloads)
    scratch = tempfile.mkdtemp(prefix="q9img-bench-")
    try:

        def run(out, **how):
            results = batch.convert(paths, os.path.join(scratch, out), "gif", **how)
            assert all(r.ok for r in results), [r for r in results if not r.ok][:3]

        with_start = best_of(1, lambda: run("cluster-start", processes=4))
        # The cluster batch.convert starts for itself, kept running.  The
        # serial loop and the cluster take turns, so that both meet the same
        # state of the machine (each file is written whole and synced, and
        # the syncs cost more while the disk is still busy with earlier writes).
        serial = running = float("inf")
        with batch.local_cluster(4) as client:
            run("warm-up", client=client)
            for _ in range(3):
                serial = min(serial, best_of(1, lambda: run("serial", processes=1)))
                running = min(running, best_of(1, lambda: run("cluster", client=client)))
        same = all(
            open(os.path.join(scratch, "serial", n), "rb").read() == open(os.path.join(scratch, "cluster", n), "rb").read()
            for n in os.listdir(os.path.join(scratch, "serial"))
        )
        print(f"500 BMP to GIF, serial loop: {serial:.2f} s")
        print(f"500 BMP to GIF, LocalCluster of 4 counting its start: {with_start:.2f} s, serial / cluster {serial / with_start:.2f}")
        print(
            f"500 BMP to GIF, LocalCluster of 4 already running: {running:.2f} s, "
            f"serial / cluster {serial / running:.2f} (target >= 3)"
        )
        print(f"cluster outputs byte for byte the serial ones: {same}")
        help_text = ""
        if command:
            help_text = subprocess.run([command, "convert", "--help"], capture_output=True, text=True).stdout
        if command and re.search(r"(^|\s)-j[ ,]", help_text) and re.search(r"(^|\s)-d[ ,]", help_text):
            out = os.path.join(scratch, "command")
            os.makedirs(out)
            start = time.perf_counter()
            done = subprocess.run([command, "convert", *paths, "-d", out, "--format", "gif", "-j", "4"], capture_output=True, text=True)
            command_time = time.perf_counter() - start
            if done.returncode != 0:
                print(f"500 BMP to GIF, the command's -j 4 failed: {done.stderr.strip()[:300]}")
            else:
                print(f"500 BMP to GIF, the command's -j 4: {command_time:.2f} s, command / running cluster {command_time / running:.2f}")
        else:
            print("500 BMP to GIF, the command's -j 4: the command has no batch conversion (-d OUTDIR -j N) to compare")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
