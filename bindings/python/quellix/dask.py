"""Quellix over a Dask cluster: many files or arrays filtered on the workers of a
``distributed.Client``.

    from distributed import Client
    import quellix.dask
    client = Client("tcp://scheduler.example.org:8786")
    results = quellix.dask.map_files(client, pages, output_dir="/archive/clean")
    for r in results:
        if not r.ok:
            print(r.input, r.message)

The module keeps process-wide state, so each worker process holds one module and serves one
call at a time: start the workers with one thread each (``dask-worker --nthreads 1``,
``LocalCluster(processes=True, threads_per_worker=1)``); a worker with more threads still
works, its calls simply wait for each other under `quellix.module_lock`. Parallelism comes
from the number of worker processes; the module's own threads are off by default here
(``threads=1``), and the result is bit-identical for every count.

Files go through the ``quellix`` program on the worker (the one on its PATH, or `program`),
so the outputs are the very files a sequential ``quellix IN OUT`` run writes, with the same
formats, metadata and safe writes. Arrays go through `quellix.remove_patterns` in the worker
process. A failure is reported in its own result and never stops the others.
"""
import os
import shutil
import subprocess
from dataclasses import dataclass
from typing import Any, List, Optional, Sequence, Union

__all__ = ["FileResult", "ArrayResult", "map_files", "map_arrays"]


@dataclass
class FileResult:
    """The outcome of one file.

    Attributes
    ----------
    input, output : str
        The file read and the file written (or not written, when `ok` is false).
    ok : bool
        Whether `output` was written.
    status : int or None
        The exit status of ``quellix`` (0 on success); None when it did not run.
    message : str
        What ``quellix`` said on standard error, or why the task failed.
    """
    input: str
    output: str
    ok: bool
    status: Optional[int]
    message: str


@dataclass
class ArrayResult:
    """The outcome of one array.

    Attributes
    ----------
    index : int
        Its place in the input sequence.
    array : numpy.ndarray or None
        The filtered array; None when the call failed.
    error : str
        Empty on success, else the exception's type and text.
    """
    index: int
    array: Any
    error: str

    @property
    def ok(self) -> bool:
        return not self.error


def _parameters(acceptance, notch_radius, protection, threads):
    return ["--acceptance", str(int(acceptance)), "--notch-radius", repr(float(notch_radius)),
            "--protection", repr(float(protection)), "--threads", str(int(threads))]


def _run_file(program, source, target, args):
    """On the worker: one quellix run; never raises."""
    exe = program or shutil.which("quellix")
    if not exe:
        return FileResult(source, target, False, None,
                          "no quellix program on this worker's PATH (pass program=)")
    try:
        # "--": a path that starts with "-" is a path, not an option.
        done = subprocess.run([exe, "-q", *args, "--", source, target], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              errors="replace")
    except OSError as e:
        return FileResult(source, target, False, None, f"cannot run {exe}: {e}")
    return FileResult(source, target, done.returncode == 0, done.returncode, done.stderr.strip())


def _run_array(index, array, kwargs):
    """On the worker: one remove_patterns call; never raises."""
    import quellix
    try:
        return ArrayResult(index, quellix.remove_patterns(array, **kwargs), "")
    except Exception as e:  # reported per array
        return ArrayResult(index, None, f"{type(e).__name__}: {e}")


def _gather(futures, on_error):
    """Results in submission order; a task that failed outside our function (a worker that
    died, a result that could not be sent) becomes a failed result of its own."""
    results = []
    for i, future in enumerate(futures):
        try:
            results.append(future.result())
        except Exception as e:
            results.append(on_error(i, f"{type(e).__name__}: {e}"))
    return results


PathLike = Union[str, "os.PathLike[str]"]


def map_files(client: Any, inputs: Sequence[PathLike], outputs: Optional[Sequence[PathLike]] = None,
              output_dir: Optional[PathLike] = None, acceptance: int = 60,
              notch_radius: float = 6, protection: float = 8, threads: int = 1,
              program: Optional[str] = None, extra_args: Sequence[str] = ()) -> List[FileResult]:
    """Filter image files on the cluster's workers.

    Parameters
    ----------
    client : distributed.Client
        The cluster to run on. The paths must mean the same files on every worker (a shared
        file system).
    inputs : sequence of str
        The files to read.
    outputs : sequence of str, optional
        The file to write for each input; or give `output_dir`.
    output_dir : str, optional
        Each result is written under its input's file name into this folder (made when
        missing); two inputs with the same name are refused.
    acceptance, notch_radius, protection : number, optional
        The filter's parameters (defaults 60, 6, 8), as for ``quellix``.
    threads : int, optional
        The module's threads in each run (``--threads``); 1 (default) none of its own.
    program : str, optional
        The ``quellix`` program on the workers; default the one on their PATH.
    extra_args : sequence of str, optional
        Further ``quellix`` options, the same for every file (e.g. ``["--output-format", "png"]``).

    Returns
    -------
    list of FileResult
        One per input, in the order given; ``ok`` false where that file failed.

    Raises
    ------
    ValueError
        When neither or both of `outputs` and `output_dir` are given, their lengths differ,
        or two outputs would collide (the same file, also through a symbolic link).
    """
    sources: List[str] = [os.fspath(p) for p in inputs]
    if (outputs is None) == (output_dir is None):
        raise ValueError("give either outputs or output_dir")
    if output_dir is not None:
        os.makedirs(output_dir, exist_ok=True)
        targets = [os.path.join(os.fspath(output_dir), os.path.basename(p)) for p in sources]
    else:
        assert outputs is not None
        targets = [os.fspath(p) for p in outputs]
    if len(targets) != len(sources):
        raise ValueError(f"{len(sources)} inputs but {len(targets)} outputs")
    # Resolved through links: two names of one file would both report ok with one result.
    if len({os.path.realpath(p) for p in targets}) != len(targets):
        raise ValueError("two inputs would be written to the same output")
    args = [*_parameters(acceptance, notch_radius, protection, threads), *map(str, extra_args)]
    futures = client.map(_run_file, [program] * len(sources), sources, targets,
                         [args] * len(sources), pure=False)
    return _gather(futures, lambda i, why: FileResult(sources[i], targets[i], False, None, why))


def map_arrays(client: Any, arrays: Sequence[Any], acceptance: int = 60, notch_radius: float = 6,
               protection: float = 8, threads: int = 1) -> List[ArrayResult]:
    """Filter numpy arrays on the cluster's workers with `quellix.remove_patterns`.

    Parameters
    ----------
    client : distributed.Client
        The cluster to run on; the workers need this package and the module (found as
        `quellix.module_path` says, on the worker).
    arrays : sequence of numpy.ndarray
        The images, each as `quellix.remove_patterns` takes it.
    acceptance, notch_radius, protection, threads
        As for `quellix.remove_patterns` (`threads` default 1 here).

    Returns
    -------
    list of ArrayResult
        One per array, in order; ``error`` says why where one failed.
    """
    kwargs = dict(acceptance=acceptance, notch_radius=notch_radius, protection=protection,
                  threads=threads)
    arrays = list(arrays)
    futures = client.map(_run_array, range(len(arrays)), arrays, [kwargs] * len(arrays),
                         pure=False)
    return _gather(futures, lambda i, why: ArrayResult(i, None, why))
