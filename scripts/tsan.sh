#!/usr/bin/env bash
# ThreadSanitizer run of the tests whose work crosses threads: the GeoIP lock under reloads
# during lookups, the task frame and its ordered handover to the UI thread, the ordered pool of
# worker threads, batch runs (with several worker threads, and with Reload in the middle), the
# reading threads of diff, and the Batch tab's evidence export and comparison on their workers.
# Builds build-tsan (Debug, -O1) and runs those suites with ctest; a data race fails the run.
# Not part of the test command (a second full build); CI runs it.
#
#   bash scripts/tsan.sh            the suites below
#   bash scripts/tsan.sh REGEX      other ctest names
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"
SUITES="${1:-^(GeoIPConcurrency|GeoIPReload|GeoIPReloadPaths|GeoIPEngine|TaskFrame|BatchRun|OrderedPool|Jobs/OrderedPoolJobs|BatchTab|GeoIPTab|DatabasesTab|WhoTab|ExportReport|AnalysisTab|WorldMapView|RunReader|RunDiff|WindowEvidence)\.}"

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DTARVELIN_TSAN=ON -DTARVELIN_SANITIZE=OFF -DTARVELIN_BUILD_BENCH=OFF \
  -DTARVELIN_UNITY="${TARVELIN_UNITY:-ON}" > /dev/null
cmake --build build-tsan -j"$JOBS" --target geo_tests app_tests export_tests
cd build-tsan
start=$(date +%s)
ctest --output-on-failure -j"$JOBS" -R "$SUITES"
echo "tsan: the suites ran in $(($(date +%s) - start)) s"
