"""Run tarvelin-cli enrich over a list on a Dask cluster.

The list is cut into partitions at line boundaries; each partition runs
``tarvelin-cli enrich --ip-csv --state`` on a worker (TARVELIN installed there, with the
same databases at the same paths); the client writes the IP CSV lines (and the batch rows)
in list order and merges the partitions' states with ``tarvelin-cli merge``, which gives
the cluster CSV, summary and map of one batch run over the whole list.
"""

from tarvelin_dask.run import (  # noqa: F401
    Partition,
    RunOptions,
    enrich_partition,
    partitions,
    run_list,
)
