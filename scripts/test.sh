#!/usr/bin/env bash
# Installs what is missing, builds TARVELIN with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole test suite with ctest. A sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

JOBS=$(nproc)
# Unity builds (several sources compiled as one) unless TARVELIN_UNITY=OFF: a cold build in
# about half the time, at the price of rebuilding a group when one of its files changes.
UNITY="${TARVELIN_UNITY:-ON}"

# The GeoIP engine built without the MaxMind DB reader: the reader-missing behaviour. Only the
# GeoIP library and its tests, unoptimised and without debug information: what it checks is
# which answers the engine gives without a reader.
cmake -S . -B build-test-noreader -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" \
  -DTARVELIN_SANITIZE=OFF -DTARVELIN_WITH_MAXMINDDB=OFF -DTARVELIN_BUILD_APP=OFF \
  -DTARVELIN_UNITY="$UNITY" > /dev/null
if cmake --build build-test-noreader --target help | grep -q '^geo_tests'; then
  cmake --build build-test-noreader -j"$JOBS" --target geo_tests
  (cd build-test-noreader && ctest --output-on-failure -j"$JOBS" -R '^GeoIP')
fi

# Line tables are all the debug information a sanitizer's report needs for its stack traces.
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
  -DTARVELIN_SANITIZE=ON -DTARVELIN_UNITY="$UNITY" > /dev/null
cmake --build build-test -j"$JOBS"
cd build-test
ctest --output-on-failure -j"$JOBS"
