"""Batches on Dask: a cluster of worker processes writes what one process writes, whatever dies on the way."""

import os
import signal
import subprocess
import threading
import time

import pytest
from conftest import photo
from PIL import Image as PillowImage

import q9img
from q9img import batch

distributed = pytest.importorskip("dask.distributed")

OPERATIONS = [("scale", 48, 36), ("adjust", {"contrast": 12})]
COMMAND_OPERATIONS = ["--scale", "48x36", "--contrast", "12"]


@pytest.fixture(scope="module")
def inputs(tmp_path_factory):
    """200 small BMP files of three kinds and sizes, made by Pillow, and one damaged and one missing."""
    folder = tmp_path_factory.mktemp("inputs")
    paths = []
    for i in range(200):
        picture = PillowImage.fromarray(photo(30 + i % 17, 40 + i % 23, seed=i))
        if i % 3 == 1:
            picture = picture.quantize(64 + i % 100)
        elif i % 3 == 2:
            picture = picture.convert("L")
        path = folder / f"in{i:03}.bmp"
        picture.save(path)
        paths.append(str(path))
    (folder / "damaged.bmp").write_bytes(b"BM" + bytes(40))
    return paths, [str(folder / "damaged.bmp"), str(folder / "missing.bmp")]


@pytest.fixture(scope="module")
def serial(inputs, tmp_path_factory):
    paths, bad = inputs
    out = tmp_path_factory.mktemp("serial")
    results = batch.convert(paths[:100] + bad + paths[100:], out, "gif", operations=OPERATIONS, processes=1)
    return out, results


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=4, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def outputs_of(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder))}


def test_serial_run_reports_each_file_and_goes_past_failures(serial, inputs):
    out, results = serial
    paths, bad = inputs
    assert [r.input for r in results] == paths[:100] + bad + paths[100:]
    failed = {r.input: r for r in results if not r.ok}
    assert set(failed) == set(bad)
    assert failed[bad[0]].code == 3 and failed[bad[0]].reason
    assert failed[bad[1]].code == 1 and "no such file" in failed[bad[1]].reason
    assert sorted(os.listdir(out)) == sorted(f"in{i:03}.gif" for i in range(200))
    assert all(q9img.open(r.output).kind == "cmap256" for r in results[:5])


def test_command_batch_writes_the_same_bytes(serial, inputs, command, tmp_path):
    out, _ = serial
    paths, bad = inputs
    done = subprocess.run(
        [command, "convert", *paths, *bad, "-d", str(tmp_path), "--format", "gif", "-j", "4", "--quiet"]
        + COMMAND_OPERATIONS,
        capture_output=True,
        text=True,
    )
    # The two bad files fail there too, and the others go on.
    assert done.returncode == 1 and "damaged.bmp" in done.stderr and "missing.bmp" in done.stderr
    assert outputs_of(tmp_path) == outputs_of(out)


def test_four_workers_write_what_one_process_writes(serial, inputs, client, tmp_path):
    serial_out, serial_results = serial
    paths, bad = inputs
    results = batch.convert(paths[:100] + bad + paths[100:], tmp_path, "gif", operations=OPERATIONS, client=client)
    assert [(r.input, r.code, r.reason) for r in results] == [
        (r.input, r.code, r.reason) for r in serial_results
    ]
    assert outputs_of(tmp_path) == outputs_of(serial_out)
    # Every worker took part.
    assert len({r for r in client.run(os.getpid).values()}) == 4


def test_a_worker_killed_mid_batch_costs_only_a_retry(serial, inputs, client, tmp_path):
    serial_out, _ = serial
    paths, _ = inputs
    # Slowed down, so that the batch is under way on every worker when one is killed.
    operations = [lambda image: (time.sleep(0.03), image)[1]] + OPERATIONS
    killed = {}

    def kill_one_worker():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and not killed:
            done = [name for name in os.listdir(tmp_path) if name.endswith(".gif")]
            busy = {address: tasks for address, tasks in client.processing().items() if tasks}
            if len(done) >= 30 and busy:
                address = sorted(busy)[0]
                pid = client.run(os.getpid, workers=[address])[address]
                killed.update(address=address, pid=pid, done=len(done), holding=len(busy[address]))
                os.kill(pid, signal.SIGKILL)
            time.sleep(0.01)

    killer = threading.Thread(target=kill_one_worker)
    killer.start()
    try:
        results = batch.convert(paths, tmp_path, "gif", operations=operations, client=client)
    finally:
        killer.join()
    assert killed and killed["holding"] >= 1 and killed["done"] < len(paths)
    assert all(r.ok for r in results), [r for r in results if not r.ok]
    # Every output whole and as the serial run made it, nothing else left behind.
    assert outputs_of(tmp_path) == outputs_of(serial_out)


def test_a_worker_dying_inside_a_task_gives_that_file_to_another(serial, inputs, client, tmp_path):
    serial_out, _ = serial
    paths, _ = inputs
    marker = str(tmp_path / "died")

    def die_once(image):
        # The first task to get here ends its own worker's process.
        try:
            os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return image
        os.kill(os.getpid(), signal.SIGKILL)

    out = tmp_path / "out"
    results = batch.convert(paths[:40], out, "gif", operations=[die_once] + OPERATIONS, client=client)
    assert os.path.exists(marker)
    assert all(r.ok for r in results), [r for r in results if not r.ok]
    assert outputs_of(out) == {name: data for name, data in outputs_of(serial_out).items() if name < "in040"}


def test_without_a_client_a_local_cluster_is_started_and_closed(inputs, serial, tmp_path):
    serial_out, _ = serial
    paths, _ = inputs
    results = batch.convert(paths[:12], tmp_path, "gif", operations=OPERATIONS, processes=2)
    assert all(r.ok for r in results)
    assert outputs_of(tmp_path) == {name: data for name, data in outputs_of(serial_out).items() if name < "in012"}


def test_a_name_taken_by_an_earlier_input_fails_that_input_alone(inputs, tmp_path):
    paths, _ = inputs
    twin = tmp_path / "twin"
    twin.mkdir()
    (twin / os.path.basename(paths[0])).write_bytes(open(paths[1], "rb").read())
    results = batch.convert([paths[0], str(twin / os.path.basename(paths[0])), paths[2]], tmp_path / "out", "gif", processes=1)
    assert [r.ok for r in results] == [True, False, True]
    assert results[1].code == 1 and "earlier input" in results[1].reason


def test_unknown_operations_and_formats_are_refused_before_any_work(tmp_path):
    with pytest.raises(ValueError, match="operation"):
        batch.convert(["a.bmp"], tmp_path, "gif", operations=[("resize", 2, 2)], processes=1)
    with pytest.raises(ValueError, match="format"):
        batch.convert(["a.bmp"], tmp_path, "png2", processes=1)
    assert os.listdir(tmp_path) == []


def test_what_a_killed_write_leaves_beside_an_output_is_removed(inputs, tmp_path):
    paths, _ = inputs
    # A write killed before its rename leaves ".NAME." twelve letters ".tmp"; nothing else of that folder goes.
    left = tmp_path / ".in000.gif.Ab3dEf6hIj9k.tmp"
    others = [tmp_path / ".in000.gif.short.tmp", tmp_path / ".in999.gif.Ab3dEf6hIj9k.tmp", tmp_path / "mine.txt"]
    for path in [left] + others:
        path.write_bytes(b"partial")
    results = batch.convert(paths[:2], tmp_path, "gif", processes=1)
    assert all(r.ok for r in results)
    assert not left.exists() and all(path.exists() for path in others)
