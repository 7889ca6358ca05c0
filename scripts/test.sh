#!/usr/bin/env bash
# Installs what is missing, builds TARVELIN with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite with ctest. A sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)

# The GeoIP engine built without the MaxMind DB reader: the reader-missing behaviour.
cmake -S . -B build-test-noreader -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DTARVELIN_SANITIZE=ON -DTARVELIN_WITH_MAXMINDDB=OFF -DTARVELIN_BUILD_APP=OFF > /dev/null
if cmake --build build-test-noreader --target help | grep -q '^geo_tests'; then
  cmake --build build-test-noreader -j"$JOBS" --target geo_tests
  (cd build-test-noreader && ctest --output-on-failure -j"$JOBS" -R '^GeoIP')
fi

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DTARVELIN_SANITIZE=ON > /dev/null
cmake --build build-test -j"$JOBS"
cd build-test
ctest --output-on-failure -j"$JOBS"
