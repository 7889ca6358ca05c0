"""python3 -m tarvelin_dask on a LocalCluster of two worker processes on loopback: the IP CSV,
cluster CSV and rows of one batch run on this machine, byte for byte; a worker killed in the
middle of its partition is replaced, the partition runs again and the result is the same.

    tarvelin_dask_test.py TARVELIN_CLI TESTDATA    (PYTHONPATH holds the package)
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CLI = None
TESTDATA = None

ADDRESSES = ["81.2.69.160", "2001:218::1", "1.128.0.1", "216.160.83.56", "89.160.20.112",
             "67.43.156.1", "175.16.199.1", "2.125.160.216", "23.32.0.1", "50.114.0.1",
             "not-an-ip", "# a comment", ""]


class Partitions(unittest.TestCase):
    def test_cut_at_line_boundaries_across_lists_and_reads(self):
        from tarvelin_dask import partitions

        folder = tempfile.mkdtemp(prefix="tarvelin-dask-parts-")
        try:
            first = os.path.join(folder, "a")
            second = os.path.join(folder, "b")
            with open(first, "wb") as f:
                f.write(b"1\n22\n333\n4444")  # the last line without its line feed
            with open(second, "wb") as f:
                f.write(b"5\n\n7\n")
            cases = [
                (1, 1, [b"1\n", b"22\n", b"333\n", b"4444\n", b"5\n", b"\n", b"7\n"]),
                (3, 2, [b"1\n22\n333\n", b"4444\n5\n\n", b"7\n"]),
                (4, 1 << 20, [b"1\n22\n333\n4444\n", b"5\n\n7\n"]),
                (100, 3, [b"1\n22\n333\n4444\n5\n\n7\n"]),
            ]
            for lines, read_size, expected in cases:
                got = list(partitions([first, second], lines, read_size=read_size))
                self.assertEqual([p.data for p in got], expected, (lines, read_size))
                self.assertEqual([p.index for p in got], list(range(len(expected))))
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class LocalDaskRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tarvelin-dask-test-")
        # The workers inherit this process's environment: the decoded views are cached here.
        os.environ["XDG_CACHE_HOME"] = os.path.join(cls.folder, "cache")
        assets = os.path.join(cls.folder, "assets")
        os.makedirs(assets)
        with open(os.path.join(assets, "tor_exit_nodes.txt"), "w") as f:
            f.write("81.2.69.160\n")
        mmdb = os.path.join(TESTDATA, "mmdb")
        cls.shared = ["--city", os.path.join(mmdb, "GeoLite2-City-Test.mmdb"),
                      "--country", os.path.join(mmdb, "GeoLite2-Country-Test.mmdb"),
                      "--asn", os.path.join(mmdb, "GeoLite2-ASN-Test.mmdb"),
                      "--assets", assets]
        cls.list = os.path.join(cls.folder, "list.txt")
        with open(cls.list, "w") as f:
            for i in range(3000):
                f.write(ADDRESSES[(i * 7 + i // 13) % len(ADDRESSES)] + "\n")
        cls.expected = {}
        names = {"csv": "ips.csv", "clusters": "clusters.csv", "rows": "rows.jsonl"}
        paths = {k: os.path.join(cls.folder, "batch-" + v) for k, v in names.items()}
        done = subprocess.run([CLI, *cls.shared, "batch", "--no-rdap", cls.list,
                               "--csv", paths["csv"], "--clusters", paths["clusters"],
                               "--rows", paths["rows"]], stderr=subprocess.PIPE, check=False)
        # The lines that are no address are refused, as the Dask run refuses them.
        assert done.returncode == 1, done.stderr
        for key, path in paths.items():
            with open(path, "rb") as f:
                cls.expected[key] = f.read()
        assert cls.expected["csv"].count(b"\n") > 2000
        assert b"KNOWN_TOR_EXIT" in cls.expected["csv"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def outputs(self, tag):
        return {k: os.path.join(self.folder, tag + "-" + k) for k in ("csv", "clusters", "rows")}

    def assert_same_as_batch(self, out):
        for key, path in out.items():
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.expected[key], key)

    def test_the_command_line_on_two_local_workers_gives_the_batch_outputs(self):
        out = self.outputs("cli")
        env = dict(os.environ)
        done = subprocess.run(
            [sys.executable, "-m", "tarvelin_dask", "--local", "2", "--cli", CLI, *self.shared,
             self.list, "--csv", out["csv"], "--clusters", out["clusters"], "--rows",
             out["rows"], "--partition-lines", "400", "--task-jobs", "1"],
            env=env, stderr=subprocess.PIPE, check=False, timeout=300)
        self.assertEqual(done.returncode, 1, done.stderr.decode()[-2000:])
        self.assertIn(b"Invalid IP: not-an-ip", done.stderr)
        self.assert_same_as_batch(out)

    def test_a_worker_killed_mid_run_is_replaced_and_the_result_is_the_same(self):
        from distributed import Client, LocalCluster

        from tarvelin_dask import RunOptions, run_list

        # The first enrich that runs kills the worker process that started it, once.
        marker = os.path.join(self.folder, "killed-once")
        wrapper = os.path.join(self.folder, "cli-that-kills-its-worker")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\n"
                    "case \" $* \" in *\" enrich \"*)\n"
                    "  if mkdir '%s' 2>/dev/null; then kill -9 \"$PPID\"; sleep 30; exit 1; fi;;\n"
                    "esac\n"
                    "exec '%s' \"$@\"\n" % (marker, CLI))
        os.chmod(wrapper, 0o755)
        out = self.outputs("killed")
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
        try:
            workers_before = set(client.scheduler_info()["workers"])
            status = run_list(client, [self.list], RunOptions(cli=wrapper, shared=self.shared,
                                                             task_jobs=1),
                              out["csv"], clusters_path=out["clusters"], rows_path=out["rows"],
                              lines_per_partition=300)
            client.wait_for_workers(2, timeout=60)
            workers_after = set(client.scheduler_info()["workers"])
        finally:
            client.close()
            cluster.close()
        self.assertTrue(os.path.isdir(marker), "no worker was killed")
        self.assertNotEqual(workers_after, workers_before, "the killed worker was not replaced")
        self.assertEqual(status, 1)
        self.assert_same_as_batch(out)


if __name__ == "__main__":
    CLI, TESTDATA = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
