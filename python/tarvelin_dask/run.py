"""The work of python3 -m tarvelin_dask: partitions, the task each worker runs, the run."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
import warnings
from dataclasses import dataclass, field
from typing import Iterator, Optional, Sequence

# The header of the IP CSV, as batch writes it (tarvelin-cli writes the lines).
IP_CSV_HEADER = (
    b"ip,geo_country,geo_region,geo_city,lat,lon,tz,asn,asn_org,asn_country,rir_country,"
    b"best_cidr,confidence_score,confidence_rating,tor_flags\n"
)

# enrich exits 0 when all went well and 1 when a line of its partition was refused (named on
# its standard error, as batch names it); anything else is a failure of the partition.
ENRICH_DONE = (0, 1)


@dataclass
class Partition:
    index: int
    data: bytes  # whole lines, each with its line feed (the list's last may lack it)


@dataclass
class PartitionResult:
    index: int
    ip_csv: bytes
    rows: bytes
    state: bytes
    errors: str
    status: int


@dataclass
class RunOptions:
    cli: str = "tarvelin-cli"
    shared: list = field(default_factory=list)  # tarvelin-cli's shared options
    rows: bool = False
    task_jobs: int = 0  # --jobs of each enrich; 0: its default (the worker's cores)


def _nth_line_feed(data: bytes, start: int, n: int) -> int:
    """Where the n-th line feed from `start` on is, or -1 when there are fewer."""
    if data.count(b"\n", start) < n:
        return -1
    low, high = start, len(data)  # the n-th lies in [low, high)
    while high - low > 4096:
        middle = (low + high) // 2
        before = data.count(b"\n", low, middle)
        if before >= n:
            high = middle
        else:
            n -= before
            low = middle
    end = low - 1
    for _ in range(n):
        end = data.find(b"\n", end + 1)
    return end


def partitions(paths: Sequence[str], lines_per_partition: int,
               read_size: int = 1 << 22) -> Iterator[Partition]:
    """The lists' lines, in order, cut into partitions of at most that many lines."""
    index = 0
    pending = bytearray()
    lines = 0  # whole lines in `pending`
    for path in paths:
        with open(path, "rb") as source:
            while True:
                data = source.read(read_size)
                if not data:
                    break
                start = 0
                while True:
                    wanted = lines_per_partition - lines
                    end = _nth_line_feed(data, start, wanted)
                    if end < 0:
                        lines += data.count(b"\n", start)
                        pending += data[start:]
                        break
                    pending += data[start:end + 1]
                    yield Partition(index, bytes(pending))
                    index += 1
                    pending = bytearray()
                    lines = 0
                    start = end + 1
        # A list's last line without its line feed ends there, not in the next list.
        if pending and not pending.endswith(b"\n"):
            pending += b"\n"
            lines += 1
            if lines >= lines_per_partition:
                yield Partition(index, bytes(pending))
                index += 1
                pending = bytearray()
                lines = 0
    if pending:
        yield Partition(index, bytes(pending))


def enrich_partition(partition: Partition, options: RunOptions) -> PartitionResult:
    """Runs on a worker: tarvelin-cli enrich over one partition, its outputs as bytes."""
    folder = tempfile.mkdtemp(prefix="tarvelin-dask-")
    try:
        state = os.path.join(folder, "part.state")
        rows = os.path.join(folder, "part.jsonl")
        command = [options.cli, *options.shared, "enrich", "--ip-csv", "--state", state]
        if options.rows:
            command += ["--rows", rows]
        if options.task_jobs:
            command += ["--jobs", str(options.task_jobs)]
        done = subprocess.run(
            command, input=partition.data, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            check=False)
        if done.returncode not in ENRICH_DONE:
            raise RuntimeError(
                "partition %d: %s exited with %d: %s"
                % (partition.index, options.cli, done.returncode,
                   done.stderr.decode("utf-8", "replace").strip()))
        with open(state, "rb") as f:
            state_bytes = f.read()
        rows_bytes = b""
        if options.rows:
            with open(rows, "rb") as f:
                rows_bytes = f.read()
        return PartitionResult(partition.index, done.stdout, rows_bytes, state_bytes,
                               done.stderr.decode("utf-8", "replace"), done.returncode)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class _Output:
    """A file written through a temporary name in its folder, renamed when complete."""

    def __init__(self, path: str):
        self.path = path
        folder = os.path.dirname(os.path.abspath(path))
        handle, self.temporary = tempfile.mkstemp(
            prefix="." + os.path.basename(path) + ".", dir=folder)
        self.file = os.fdopen(handle, "wb")

    def write(self, data: bytes) -> None:
        self.file.write(data)

    def commit(self) -> None:
        self.file.flush()
        os.fsync(self.file.fileno())
        self.file.close()
        os.chmod(self.temporary, 0o666 & ~_umask())
        os.replace(self.temporary, self.path)

    def discard(self) -> None:
        if not self.file.closed:
            self.file.close()
        if os.path.exists(self.temporary):
            os.unlink(self.temporary)


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def run_list(client, paths: Sequence[str], options: RunOptions, csv_path: str,
             clusters_path: Optional[str] = None, rows_path: Optional[str] = None,
             summary_path: Optional[str] = None, map_path: Optional[str] = None,
             lines_per_partition: int = 250_000, window: int = 0, log=None) -> int:
    """Runs the list on the cluster of `client`; the exit status of batch for the same list."""
    from distributed import wait  # the cluster engine; imported where it is used

    options.rows = rows_path is not None
    window = window or max(2, 2 * _workers(client))
    csv_out = _Output(csv_path)
    rows_out = _Output(rows_path) if rows_path else None
    states = tempfile.mkdtemp(prefix="tarvelin-dask-states-")
    status = 0
    try:
        csv_out.write(IP_CSV_HEADER)
        state_files = []
        running = []  # futures in list order, at most `window` of them
        source = partitions(paths, lines_per_partition)

        def submit_next() -> bool:
            part = next(source, None)
            if part is None:
                return False
            # pure=False: a partition that runs again after a lost worker is the same task.
            # The partition travels in the task itself (not scattered ahead): a task whose worker
            # is lost can then run again elsewhere, which scattered data would not allow.
            with warnings.catch_warnings():
                warnings.filterwarnings("ignore", message="Large object of size")
                running.append(client.submit(enrich_partition, part, options, pure=False))
            return True

        more = True
        while more and len(running) < window:
            more = submit_next()
        while running:
            future = running.pop(0)
            wait(future)
            result = future.result()
            future.release()
            if more:
                more = submit_next()
            if result.errors and log is not None:
                log.write(result.errors)
            if result.status != 0:
                status = 1
            csv_out.write(result.ip_csv)
            if rows_out is not None:
                rows_out.write(result.rows)
            name = os.path.join(states, "%08d.state" % result.index)
            with open(name, "wb") as f:
                f.write(result.state)
            state_files.append(name)
        if not state_files:
            raise RuntimeError("the lists hold no line")
        merge = [options.cli, "merge", *state_files]
        if clusters_path:
            merge += ["--clusters", clusters_path]
        if summary_path:
            merge += ["--summary", summary_path]
        if map_path:
            merge += ["--map", map_path]
        if len(merge) > 2 + len(state_files):
            subprocess.run(merge, check=True)
        csv_out.commit()
        if rows_out is not None:
            rows_out.commit()
    except BaseException:
        csv_out.discard()
        if rows_out is not None:
            rows_out.discard()
        raise
    finally:
        shutil.rmtree(states, ignore_errors=True)
    return status


def _workers(client) -> int:
    try:
        return max(1, len(client.scheduler_info().get("workers", {})))
    except Exception:  # noqa: BLE001 - a guess for the window only
        return 1
