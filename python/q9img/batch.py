"""Converting many files at once on a Dask cluster.

    from q9img import batch
    results = batch.convert(paths, "out", "gif", operations=[("scale", 320, 240)])
    failed = [r for r in results if not r.ok]

One task per file, mapped over a ``dask.distributed`` client: each worker
process reads, edits and writes its files with the library of its own
process.  Without a client a LocalCluster of worker processes is started for
the call and closed after it; ``processes=1`` converts in this process, one
file after the other, and writes the same bytes.  A file that fails gives its
error in its result and never stops the others; a worker that dies costs the
files it held a retry on another worker (the scheduler's own), and since
every output is made whole beside its name and takes the name only then, a
file is either there whole or not there.

A cluster beyond this machine is a client of its scheduler:

    from dask.distributed import Client
    batch.convert(paths, "/shared/out", "tif", client=Client("tcp://scheduler:8786"))

The workers there must import q9img and see the input and output paths.
"""

import contextlib
import dataclasses
import functools
import os
import re

# Operations a batch may name, with what each expects: the Image method of
# the same name is called with the arguments given.
OPERATIONS = ("crop", "flip", "rotate", "scale", "convert", "adjust")


@dataclasses.dataclass(frozen=True)
class Result:
    """What became of one input: its output path, or the error code and reason."""

    input: str
    output: str
    code: int = 0
    reason: str = ""

    @property
    def ok(self):
        return self.code == 0


def _check_operation(operation):
    if callable(operation):
        return operation
    if isinstance(operation, str):
        operation = (operation,)
    operation = tuple(operation)
    if not operation or operation[0] not in OPERATIONS:
        raise ValueError(f"an operation is a callable or (name, *arguments), name one of {', '.join(OPERATIONS)}")
    return operation


def _apply(image, operation):
    if callable(operation):
        return operation(image)
    name, *arguments = operation
    keywords = arguments.pop() if arguments and isinstance(arguments[-1], dict) else {}
    return getattr(image, name)(*arguments, **keywords)


def _output_extension(format_code):
    import q9img

    return q9img.FORMAT_NAMES[format_code]


def convert_one(path, output, format, operations=(), depth=None, quality=None, jpeg="rgb", dither=True):
    """Converts one file; the task each worker runs.  Returns a Result, never raises for the file's own failures."""
    import q9img

    try:
        os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
        image = q9img.open(path, jpeg=jpeg)
        for operation in operations:
            image = _apply(image, operation)
        image.save(output, format, depth, quality=quality, dither=dither)
    except q9img.Error as error:
        return Result(path, output, error.code, error.reason)
    except OSError as error:
        return Result(path, output, 1, f"cannot create the output folder: {error.strerror}")
    except (ValueError, TypeError) as error:
        # An operation that does not fit this image (a crop outside it, a
        # kind it refuses): the file's failure, reported as the command does.
        return Result(path, output, 3, str(error))
    except Exception as error:  # noqa: BLE001 - a caller's operation failing is that file's failure too
        return Result(path, output, 65535, f"{type(error).__name__}: {error}")
    return Result(path, output)


# The name the library's safe write gives the file it makes beside OUT:
# ".OUT." twelve letters and digits ".tmp".
def _partial_names(output):
    folder, name = os.path.split(output)
    return folder or ".", re.compile(r"\." + re.escape(name) + r"\.[A-Za-z0-9]{12}\.tmp\Z")


def _remove_partial_files(outputs):
    """Files a write left beside its output when its worker was killed in the middle."""
    by_folder = {}
    for output in outputs:
        folder, pattern = _partial_names(output)
        by_folder.setdefault(folder, []).append(pattern)
    for folder, patterns in by_folder.items():
        try:
            names = os.listdir(folder)
        except OSError:
            continue
        for name in names:
            if name.startswith(".") and any(p.match(name) for p in patterns):
                try:
                    os.unlink(os.path.join(folder, name))
                except OSError:
                    pass


def _batch_keys(count):
    # The scheduler places a batch by its task group, which it names after the
    # keys' words: a group shared with an earlier batch on the same client
    # carries that batch's counts, and then one worker is given half as much
    # again as the rest.  A word of its own (letters only, which the naming
    # keeps) gives each batch a group of its own, placed evenly.
    # (From the system's randomness: a caller's seeded random sequence is left as it was.)
    word = "".join("ghijklmnopqrstuvwxyz"[b % 20] for b in os.urandom(10))
    return [f"q9img-convert-{word}-{i}" for i in range(count)]


def _run_on(client, jobs, settings):
    from dask.distributed import wait

    # The settings travel with the function, not as arguments the
    # scheduler would look into for tasks.
    task = functools.partial(convert_one, **settings)
    futures = client.map(
        task, [path for path, _ in jobs], [output for _, output in jobs], key=_batch_keys(len(jobs)), pure=False, retries=0
    )
    wait(futures)
    # The results of the tasks that finished in one gathering; a task lost
    # for good (the workers that took it kept dying) is that file's failure.
    finished = [i for i, future in enumerate(futures) if future.status == "finished"]
    results = [None] * len(jobs)
    for i, result in zip(finished, client.gather([futures[i] for i in finished])):
        results[i] = result
    for i, future in enumerate(futures):
        if results[i] is None:
            try:
                results[i] = future.result()
            except Exception as error:  # noqa: BLE001 - whatever the scheduler gave up with
                results[i] = Result(jobs[i][0], jobs[i][1], 65535, f"the task was lost: {type(error).__name__}: {error}")
    return results


@contextlib.contextmanager
def local_cluster(workers):
    """A LocalCluster of ``workers`` processes set up as ``convert`` starts its own, and a client of it.

    One thread a worker, as the library is one lock per process.  Every task
    is a root task of the same size, so the workers are given them all at
    once rather than one more as each finishes.  And the workers keep the C
    library's own memory behaviour: Dask starts its workers with
    MALLOC_TRIM_THRESHOLD_ set, which also fixes the size above which each
    allocation is a fresh mapping of the kernel's, so that every conversion
    takes page faults for its image and working tables again (a small photo
    to GIF took a third longer).  A threshold already in the environment is
    kept.

        with batch.local_cluster(4) as client:
            batch.convert(paths, "out", "gif", client=client)
    """
    import dask
    from dask.distributed import Client, LocalCluster

    environment = dict(dask.config.get("distributed.nanny.pre-spawn-environ", {}))
    if "MALLOC_TRIM_THRESHOLD_" not in os.environ:
        environment.pop("MALLOC_TRIM_THRESHOLD_", None)
    settings = {
        "distributed.scheduler.worker-saturation": float("inf"),
        "distributed.nanny.pre-spawn-environ": environment,
    }
    with dask.config.set(settings), LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=":0"
    ) as cluster, Client(cluster) as client:
        yield client


def convert(
    paths,
    out_dir,
    format,
    operations=(),
    client=None,
    *,
    processes=None,
    depth=None,
    quality=None,
    jpeg="rgb",
    dither=True,
):
    """Converts each path into out_dir/STEM.EXT in the format given; returns one Result per path, in order.

    ``operations`` run in order on each image: callables taking and returning
    an Image, or ``(name, *arguments)`` tuples calling that Image method
    ("crop", "flip", "rotate", "scale", "convert", "adjust"; a dict as the
    last argument gives keywords).  ``depth``, ``quality``, ``dither`` are
    those of ``Image.save``, ``jpeg`` that of ``q9img.open``.  ``client``: a
    ``dask.distributed.Client``; without one, ``processes`` worker processes
    on this machine (default: one per processor), 1 meaning this process.
    """
    import q9img

    format_code = q9img._named(q9img.FORMATS, format, "format")
    if format_code in (12, 13):
        raise ValueError(f"{format} files can be read but not written")
    operations = [_check_operation(operation) for operation in operations]
    out_dir = os.fspath(out_dir)
    extension = _output_extension(format_code)
    # OUT_DIR/STEM.EXT, as the command's batch names them; an input whose
    # output an earlier one takes is not converted.
    jobs, refused, taken = [], {}, set()
    for path in paths:
        path = os.fspath(path)
        stem = os.path.splitext(os.path.basename(path))[0]
        output = os.path.join(out_dir, f"{stem}.{extension}")
        if output in taken:
            refused[len(jobs)] = Result(path, output, 1, f"{output} is the output of an earlier input too; not converted")
        taken.add(output)
        jobs.append((path, output))
    os.makedirs(out_dir, exist_ok=True)
    settings = dict(format=format_code, operations=operations, depth=depth, quality=quality, jpeg=jpeg, dither=dither)
    work = [job for i, job in enumerate(jobs) if i not in refused]

    def in_order(done):
        done = iter(done)
        return [refused[i] if i in refused else next(done) for i in range(len(jobs))]

    try:
        if client is None and processes == 1:
            return in_order([convert_one(path, output, **settings) for path, output in work])
        if client is not None:
            return in_order(_run_on(client, work, settings))
        workers = processes or min(os.cpu_count() or 1, max(1, len(work)))
        with local_cluster(workers) as own:
            return in_order(_run_on(own, work, settings))
    finally:
        _remove_partial_files([output for _, output in work])
