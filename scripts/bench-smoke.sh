#!/usr/bin/env bash
# The benchmarks' smoke run: every benchmark program of a build folder (built with
# -DTARVELIN_BUILD_BENCH=ON, as scripts/test-release.sh does) runs once on the shared test
# databases with the shortest timing, so that a benchmark that no longer builds or runs fails
# CI. The figures it prints mean nothing; scripts/bench.sh measures on the full-size databases.
#
#   bash scripts/bench-smoke.sh [BUILD_DIR]     default build-release
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${1:-build-release}"
JOBS="${JOBS:-$(nproc)}"
TESTDATA="${TARVELIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}"
CITY="$TESTDATA/mmdb/GeoLite2-City-Test.mmdb"
COUNTRY="$TESTDATA/mmdb/GeoLite2-Country-Test.mmdb"
[ -f "$CITY" ] || { echo "bench-smoke: no $CITY (set TARVELIN_TESTDATA)" >&2; exit 1; }

cmake --build "$BUILD" -j"$JOBS" --target benches

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# A small address list: addresses the City test database holds, and some it does not.
python3 bench/geo_lookup.py addresses 2000 7 "$WORK/addresses.txt"

export TARVELIN_TESTDATA="$TESTDATA" TARVELIN_BENCH_CITY="$CITY" TARVELIN_BENCH_COUNTRY="$COUNTRY"
export TARVELIN_BENCH_FLAT_CITY="$CITY" TARVELIN_BENCH_ADDRESSES="$WORK/addresses.txt"
export QT_QPA_PLATFORM=offscreen TMPDIR="$WORK"
ran=0
failed=0
for program in "$BUILD"/bench/*_bench; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  if "$program" --help 2>&1 | grep -q -- '--benchmark_min_time'; then
    args=(--benchmark_min_time=0.01 --benchmark_repetitions=1)
  else
    args=(2000)
  fi
  echo "== bench-smoke: $name ${args[*]}"
  if timeout 300 "$program" "${args[@]}" > "$WORK/$name.txt" 2>&1; then
    tail -n 3 "$WORK/$name.txt"
  else
    cat "$WORK/$name.txt"
    echo "bench-smoke: $name FAILED" >&2
    failed=$((failed + 1))
  fi
  ran=$((ran + 1))
done
# The benchmarks of the command-line program, on short lists: NAME and its arguments after
# the program and the City database.
cli_bench() {
  local name=$1
  shift
  echo "== bench-smoke: $name"
  [ -x "$BUILD/bin/tarvelin-cli" ] || return 0
  if XDG_CACHE_HOME="$WORK/xdg" timeout 300 /usr/bin/python3 "bench/$name.py" \
    "$(pwd)/$BUILD/bin/tarvelin-cli" "$CITY" "$@" > "$WORK/$name.txt" 2>&1; then
    tail -n 3 "$WORK/$name.txt"
  else
    cat "$WORK/$name.txt"
    echo "bench-smoke: $name FAILED" >&2
    failed=$((failed + 1))
  fi
  ran=$((ran + 1))
}
# Lists beyond one machine: threads, enrich's memory and the Dask run.
cli_bench scale_bench "$WORK/scale" 20000 40000
# diff of two runs against the batch.
cli_bench diff_bench "$WORK/diff" 20000 2
echo "bench-smoke: $ran programs ran, $failed of them failed"
[ "$failed" -eq 0 ] && [ "$ran" -gt 0 ]
