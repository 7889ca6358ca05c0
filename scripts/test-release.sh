#!/usr/bin/env bash
# The whole test suite once more on an optimised Release build, without sanitizers: the
# optimiser changes timing and inlining, and a run that ends within a millisecond shows what
# the slower sanitizer build hides. Builds build-release and runs every suite with ctest.
# The same build, configured for the prefix /usr and with the benchmarks, serves the
# benchmarks' smoke run (scripts/bench-smoke.sh) and the package (scripts/package.sh).
#
#   bash scripts/test-release.sh            every suite
#   bash scripts/test-release.sh REGEX      only the ctest names that match
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS="${JOBS:-$(nproc)}"

start=$(date +%s)
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARVELIN_SANITIZE=OFF -DTARVELIN_TSAN=OFF -DTARVELIN_BUILD_BENCH=ON \
  -DTARVELIN_UNITY="${TARVELIN_UNITY:-ON}" > /dev/null
cmake --build build-release -j"$JOBS"
built=$(date +%s)
cd build-release
if [ $# -gt 0 ]; then
  ctest --output-on-failure -j"$JOBS" -R "$1"
else
  ctest --output-on-failure -j"$JOBS"
fi
echo "release: built in $((built - start)) s, the suite ran in $(($(date +%s) - built)) s"
