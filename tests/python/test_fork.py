"""os.fork while another thread is inside the module: the child must be able to call it."""
import hashlib
import os
import pickle
import signal
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bindings", "python"))
import quellix  # noqa: E402

HANG_LIMIT = 20  # seconds: a child still running by then is hung, not slow


def halftone(side, seed):
    y, x = np.mgrid[0:side, 0:side]
    rng = np.random.default_rng(seed)
    dots = 127 + 80 * np.sin(x * 0.9) * np.sin(y * 0.9)
    return np.clip(dots + rng.normal(0, 10, (side, side)), 0, 255).astype(np.uint8)


def in_module_call(thread):
    """Whether the thread is in the binding's foreign call (it has let go of the GIL there)."""
    frame = sys._current_frames().get(thread.ident)
    while frame is not None:
        if frame.f_code.co_name in ("_run", "analyse") and frame.f_code.co_filename.startswith(
                os.path.join(ROOT, "bindings")):
            return True
        frame = frame.f_back
    return False


def digest(array):
    return hashlib.sha256(np.ascontiguousarray(array).tobytes()).hexdigest()


def run_in_child(call):
    """Forks now; the child makes the call and sends back its result's digest (small enough
    for the pipe's buffer), or what it raised."""
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read)
        try:
            out = ("ok", digest(call()))
        except BaseException as e:  # the parent reports it
            out = ("raised", repr(e))
        with os.fdopen(write, "wb") as f:
            pickle.dump(out, f)
        os._exit(0)
    os.close(write)
    deadline = time.monotonic() + HANG_LIMIT
    while os.waitpid(pid, os.WNOHANG) == (0, 0):
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(read)
            return ("hung", None)
        time.sleep(0.05)
    with os.fdopen(read, "rb") as f:
        data = f.read()
    return pickle.loads(data) if data else ("died", None)


class ForkDuringCall(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="quellix-fork-")
        os.environ["TMPDIR"] = self.tmp.name  # the module's preferences go there

    def tearDown(self):
        self.tmp.cleanup()

    def test_child_calls_the_module_while_the_parent_thread_is_inside(self):
        small = halftone(96, 1)
        cases = [
            ("remove_patterns", lambda: quellix.remove_patterns(small)),
            ("analyse", lambda: quellix.analyse(small)["mask"]),
        ]
        big = halftone(2048, 2)
        expected_big = None
        for name, call in cases:
            with self.subTest(call=name):
                done = {}
                worker = threading.Thread(
                    target=lambda: done.setdefault("r", quellix.remove_patterns(big, threads=1)))
                worker.start()
                while not in_module_call(worker) and worker.is_alive():
                    time.sleep(0.001)
                self.assertTrue(worker.is_alive(), "the call ended before the fork")
                kind, result = run_in_child(call)
                worker.join()
                self.assertEqual(kind, "ok", result)
                self.assertEqual(result, digest(call()), "the child's result differs from the parent's")
                # The parent's own call, under way at the fork, is whole.
                if expected_big is None:
                    expected_big = quellix.remove_patterns(big, threads=1)
                self.assertTrue(np.array_equal(done["r"], expected_big))


if __name__ == "__main__":
    unittest.main()
