#!/usr/bin/env python3
"""`tarvelin-cli diff` of two runs against the batch that made one of them, whole processes
measured back to back in one run (scripts/bench.sh runs it on the full-size City database,
scripts/bench-smoke.sh on the test databases with a short list):

  - batch: `tarvelin-cli --no-rdap --city CITY batch LIST --rows rows.jsonl --csv ip.csv
    --jobs JOBS` over LINES pseudo-random IPv4 lines (a first run builds the decoded view's
    cache, as every later batch finds it);
  - diff: `tarvelin-cli diff --jobs JOBS rows.jsonl changed.jsonl` (the table to /dev/null),
    the second run being the first with one row in 50 given another rating, one in 1000 gone
    and as many new addresses in their place; and the same two runs as IP CSVs.

  diff_bench.py CLI CITY_DB WORK_DIR [LINES [JOBS]]    (defaults 1000000 and 2)

Run it pinned to the cores it may use (taskset -c ...), with JOBS the number of those cores.
Each side runs three times, taking turns, so that a burst of other work on the machine falls
on both; the fastest processor time (user + system of the process) and the fastest wall time
of each count. Goal: the diff of the rows takes at most the batch's time.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from scale_bench import cpu_mhz, write_list  # noqa: E402


def timed(command):
    """(processor seconds, wall seconds, exit status) of one run of `command`."""
    before = os.times()
    start = time.monotonic()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = os.times()
    cpu = (after.children_user - before.children_user + after.children_system -
           before.children_system)
    if done.returncode not in (0, 1):
        sys.stderr.write(done.stderr.decode(errors="replace"))
    return cpu, wall, done.returncode


def changed_lines(source, target, header):
    """The second run: every 50th line with another rating, every 1000th a new address."""
    with open(source, encoding="utf-8", newline="") as old, \
            open(target + ".part", "w", encoding="utf-8", newline="") as out:
        number = 0
        for line in old:
            if header and number == 0 and line.startswith("ip,"):
                out.write(line)
                header = False
                continue
            number += 1
            if number % 1000 == 0:
                ip = "198.18.%d.%d" % (number // 256000, (number // 1000) % 256)
                if line.startswith("{"):
                    out.write('{"ip":"%s","geo_country":"","asn":null,"asn_org":"",'
                              '"asn_country":"","rir_country":"","best_cidr":"","lat":null,'
                              '"lon":null,"confidence_rating":"LOW","tor_flags":[],'
                              '"registry_status":"not asked","registry_fetched_at":null}\n' % ip)
                else:
                    out.write(ip + ",,,,,,,,,,,,0.0,LOW,\n")
                continue
            if number % 50 == 0:
                line = line.replace('"confidence_rating":"', '"confidence_rating":"X', 1)
                for rating in (",LOW,", ",MEDIUM,", ",HIGH,"):
                    line = line.replace(rating, ",X" + rating[1:], 1)
            out.write(line)
    os.replace(target + ".part", target)


def main(argv):
    if len(argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    cli, city, work = argv[1], argv[2], argv[3]
    lines = int(argv[4]) if len(argv) > 4 else 1_000_000
    jobs = argv[5] if len(argv) > 5 else "2"
    os.makedirs(work, exist_ok=True)
    print("diff: %d processors (this process may use %d), cpu MHz %s, load %s" % (
        os.cpu_count(), len(os.sched_getaffinity(0)), cpu_mhz(),
        " ".join(open("/proc/loadavg").read().split()[:3])))

    listed = os.path.join(work, "list-%d.txt" % lines)
    write_list(listed, lines, 20240131)
    rows = os.path.join(work, "rows.jsonl")
    ip_csv = os.path.join(work, "ip.csv")
    batch = [cli, "--no-rdap", "--city", city, "batch", listed, "--rows", rows, "--csv", ip_csv,
             "--jobs", jobs]
    if timed(batch)[2] != 0:
        print("diff: the batch failed", file=sys.stderr)
        return 1
    changed_rows = os.path.join(work, "changed.rows.jsonl")
    changed_csv = os.path.join(work, "changed.csv")
    changed_lines(rows, changed_rows, False)
    changed_lines(ip_csv, changed_csv, True)
    # The diff reads on as many threads as the batch works on (a build before --jobs existed
    # for diff reads on one).
    help_text = subprocess.run([cli, "diff", "--help"], capture_output=True, text=True).stdout
    threads = ["--jobs", jobs] if "--jobs" in help_text else []
    row_diff = [cli, "diff"] + threads + [rows, changed_rows]
    csv_diff = [cli, "diff"] + threads + [ip_csv, changed_csv]

    figures = {"batch": [], "rows": [], "csv": []}
    for _ in range(3):
        for name, command, status in (("batch", batch, 0), ("rows", row_diff, 1),
                                      ("csv", csv_diff, 1)):
            cpu, wall, code = timed(command)
            if code != status:
                print("diff: %s ended with status %d" % (" ".join(command), code),
                      file=sys.stderr)
                return 1
            figures[name].append((cpu, wall))
    best = {name: (min(c for c, _ in runs), min(w for _, w in runs))
            for name, runs in figures.items()}
    print("diff: load after %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    print()
    print("%-60s %10s %10s" % ("%d list lines, --jobs %s" % (lines, jobs), "cpu s", "wall s"))
    labels = (("batch", "batch --no-rdap --rows --csv"),
              ("rows", "diff of two rows files"),
              ("csv", "diff of two IP CSVs"))
    for name, label in labels:
        print("%-60s %10.2f %10.2f" % (label, best[name][0], best[name][1]))
    print()
    for name, label in labels[1:]:
        for i, clock in ((0, "cpu"), (1, "wall")):
            ratio = best[name][i] / best["batch"][i]
            print("%-60s %9.2fx  goal <= 1.0x  %s" % ("%s / batch (%s)" % (label, clock), ratio,
                                                       "met" if ratio <= 1.0 else "MISSED"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
