"""quellix.dask on a LocalCluster of four worker processes: the files it writes are the
files sequential quellix runs write, and a bad file is reported while the rest complete."""
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BINDING = os.path.join(ROOT, "bindings", "python")
sys.path.insert(0, BINDING)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
DIRECT = os.environ.get("QUELLIX_DIRECT", os.path.join(ROOT, "build", "quellix-direct"))
QUELLIX = os.path.join(os.path.dirname(DIRECT), "quellix")

import image_files as img  # noqa: E402
import quellix  # noqa: E402
import quellix.dask  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402


def pages(count):
    """Small screened pages, gray and RGB, 8 and 16 bits, each a little different."""
    y, x = np.mgrid[0:40, 0:56].astype(np.float64)
    out = []
    for i in range(count):
        period = 4.0 + (i % 5) * 0.7
        plane = 110 + 25 * x / 56 + 40 * np.cos(2 * np.pi * (x + (i % 3) * y) / period)
        page = np.clip(plane + i, 0, 255)
        if i % 2:
            page = np.stack([page, page[::-1], page[:, ::-1]], axis=2)
        out.append(np.round(page * 257).astype(np.uint16) if i % 4 == 3 else
                   np.round(page).astype(np.uint8))
    return out


def module_loaded_here():
    """On a worker: its process id and whether the binding has loaded the module there."""
    q = sys.modules.get("quellix")
    return os.getpid(), bool(q is not None and q._lib is not None)


class DaskRoute(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="quellix-dask-")
        # The workers are new processes: they find the package and the module as we do, and
        # keep the module's preferences file in our folder.
        os.environ["PYTHONPATH"] = os.pathsep.join(
            [BINDING] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])
        os.environ["TMPDIR"] = cls.tmp.name
        cls.cluster = LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                   dashboard_address=None, local_directory=cls.tmp.name)
        cls.client = Client(cls.cluster)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        cls.tmp.cleanup()

    def test_files_match_sequential_runs_and_a_bad_file_is_reported(self):
        base = self.tmp.name
        inputs = []
        for i, page in enumerate(pages(20)):
            path = os.path.join(base, f"page{i:02d}.tif")
            img.write_plain_tiff(path, page if page.ndim == 3 else page[:, :, None])
            inputs.append(path)
        bad = os.path.join(base, "page-bad.tif")
        with open(bad, "wb") as f:
            f.write(b"II*\0 this is no image")
        inputs.insert(7, bad)
        params = dict(acceptance=75, notch_radius=4, protection=10)

        png = lambda folder, path: os.path.join(folder, os.path.basename(path)[:-3] + "png")
        sequential = os.path.join(base, "sequential")
        os.mkdir(sequential)
        for path in inputs:
            if path != bad:
                subprocess.run([QUELLIX, "-q", "--threads", "1", "--acceptance", "75",
                                "--notch-radius", "4", "--protection", "10", path,
                                png(sequential, path)], check=True)

        # PNG out: the TIFF writer stamps the time of writing into every file.
        cluster = os.path.join(base, "cluster")
        os.mkdir(cluster)
        results = quellix.dask.map_files(self.client, inputs, [png(cluster, p) for p in inputs],
                                         program=QUELLIX, **params)
        self.assertEqual([r.input for r in results], inputs)
        failed = [r for r in results if not r.ok]
        self.assertEqual([r.input for r in failed], [bad])
        self.assertEqual(failed[0].status, 4)
        self.assertIn("page-bad.tif", failed[0].message)
        self.assertFalse(os.path.exists(failed[0].output))
        # Every worker took part, and every other file is byte for byte the sequential one.
        self.assertEqual(len(self.client.scheduler_info()["workers"]), 4)
        for r in results:
            if r.ok:
                with self.subTest(r.input):
                    with open(r.output, "rb") as a, open(png(sequential, r.input), "rb") as b:
                        self.assertEqual(a.read(), b.read())

    def test_arrays_match_calls_in_this_process_and_failures_stay_their_own(self):
        arrays = pages(8)
        arrays.insert(3, np.zeros((8, 8, 2), np.uint8))  # a shape the binding refuses
        results = quellix.dask.map_arrays(self.client, arrays, acceptance=70)
        self.assertEqual([r.index for r in results], list(range(len(arrays))))
        self.assertEqual([i for i, r in enumerate(results) if not r.ok], [3])
        self.assertIn("ValueError", results[3].error)
        self.assertIn("shape", results[3].error)
        for i, r in enumerate(results):
            if r.ok:
                np.testing.assert_array_equal(r.array, quellix.remove_patterns(arrays[i], acceptance=70))
        # The module was loaded in worker processes of their own, not in this one.
        loaded = self.client.run(module_loaded_here)
        self.assertEqual(len(set(pid for pid, _ in loaded.values())), 4)
        self.assertNotIn(os.getpid(), [pid for pid, _ in loaded.values()])
        self.assertTrue(any(on for _, on in loaded.values()))

    def test_bad_arguments_are_refused_before_anything_runs(self):
        for kwargs in (dict(), dict(outputs=["a"], output_dir="d"), dict(outputs=["a", "b"]),
                       ):
            with self.subTest(kwargs), self.assertRaises(ValueError):
                quellix.dask.map_files(self.client, ["x.png"], **kwargs)
        with self.assertRaises(ValueError):
            quellix.dask.map_files(self.client, ["a/p.png", "b/p.png"], output_dir=self.tmp.name)
        # Two names of one output, through a linked folder.
        real = os.path.join(self.tmp.name, "real")
        os.makedirs(real, exist_ok=True)
        link = os.path.join(self.tmp.name, "link")
        if not os.path.islink(link):
            os.symlink(real, link)
        with self.assertRaises(ValueError):
            quellix.dask.map_files(self.client, ["x.png", "y.png"],
                                   [os.path.join(real, "o.png"), os.path.join(link, "o.png")])

    def test_a_path_starting_with_a_dash_is_a_path(self):
        folder = os.path.join(self.tmp.name, "dashes")
        os.makedirs(folder, exist_ok=True)
        img.write_plain_tiff(os.path.join(folder, "-page.tif"), pages(1)[0][:, :, None])
        self.client.run(os.chdir, folder)  # the relative names below are the workers' own
        results = quellix.dask.map_files(self.client, ["-page.tif"], ["-clean.png"], program=QUELLIX)
        self.assertTrue(results[0].ok, results[0].message)
        self.assertTrue(os.path.exists(os.path.join(folder, "-clean.png")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
