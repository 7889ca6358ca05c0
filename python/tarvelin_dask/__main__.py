"""python3 -m tarvelin_dask: a list run on a Dask cluster, with the outputs of batch."""

from __future__ import annotations

import argparse
import sys

from tarvelin_dask.run import RunOptions, run_list


def _arguments(argv):
    p = argparse.ArgumentParser(
        prog="python3 -m tarvelin_dask",
        description="tarvelin-cli batch over address lists on a Dask cluster: the lists are "
        "cut into partitions at line boundaries, each runs `tarvelin-cli enrich` on a worker, "
        "the IP CSV (and rows) come back in list order and the partitions' states merge into "
        "the cluster CSV, summary and map of one batch run.")
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="tcp://HOST:8786",
                       help="the address of a running Dask scheduler")
    where.add_argument("--local", metavar="N", type=int,
                       help="a cluster of N worker processes on this machine (loopback)")
    p.add_argument("--cli", default="tarvelin-cli",
                   help="tarvelin-cli on the workers and here (default: tarvelin-cli on PATH)")
    shared = p.add_argument_group("tarvelin-cli's shared options (the same paths on every "
                                  "worker)")
    shared.add_argument("--city")
    shared.add_argument("--country")
    shared.add_argument("--asn")
    shared.add_argument("--assets")
    shared.add_argument("--no-rdap", action="store_true",
                        help="accepted for batch's sake; the workers never ask the registries")
    p.add_argument("lists", nargs="+", metavar="LIST", help="address lists, in order")
    p.add_argument("--csv", required=True, metavar="OUT", help="the IP CSV")
    p.add_argument("--clusters", metavar="OUT", help="the ASN cluster CSV")
    p.add_argument("--rows", metavar="OUT", help="the batch rows as JSON Lines")
    p.add_argument("--summary", metavar="OUT", help="the summary text")
    p.add_argument("--map", metavar="OUT", help="the world map as SVG")
    p.add_argument("--partition-lines", type=int, default=250_000, metavar="N",
                   help="lines per partition (default 250000)")
    p.add_argument("--task-jobs", type=int, default=0, metavar="N",
                   help="threads of each enrich (default: the worker machine's cores)")
    return p.parse_args(argv)


def main(argv=None) -> int:
    args = _arguments(sys.argv[1:] if argv is None else argv)
    if args.partition_lines < 1:
        print("tarvelin_dask: --partition-lines must be at least 1", file=sys.stderr)
        return 2
    shared = []
    for name in ("city", "country", "asn", "assets"):
        value = getattr(args, name)
        if value:
            shared += ["--" + name, value]
    options = RunOptions(cli=args.cli, shared=shared, task_jobs=args.task_jobs)

    from distributed import Client, LocalCluster

    cluster = None
    if args.local is not None:
        # Loopback only; no dashboard.
        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                               host="127.0.0.1", dashboard_address=None)
        client = Client(cluster)
    else:
        client = Client(args.scheduler)
    try:
        return run_list(client, args.lists, options, args.csv, clusters_path=args.clusters,
                        rows_path=args.rows, summary_path=args.summary, map_path=args.map,
                        lines_per_partition=args.partition_lines, log=sys.stderr)
    except Exception as failure:  # noqa: BLE001 - one line for the user, as tarvelin-cli does
        print("tarvelin_dask: %s" % failure, file=sys.stderr)
        return 1
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    sys.exit(main())
