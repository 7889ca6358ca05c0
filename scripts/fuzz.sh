#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (ASan + UBSan, coverage hooks in the
# libraries) and runs each of them, one at a time, for a fixed time.
#
#   scripts/fuzz.sh                    every target, 600 s each
#   scripts/fuzz.sh rdap_decode mmdb   only those
#   FUZZ_SECONDS=60 scripts/fuzz.sh    shorter runs
#   FUZZ_BUILD_ONLY=1 scripts/fuzz.sh  build, run nothing
#
# Each target starts from its seed corpus fuzz/corpus/<t>/ (plus, for the RDAP and MaxMind DB
# targets, the shared test data and the GeoIP tests' own databases), copied into the working
# corpus build-fuzz/corpus/<t>/, which keeps growing from run to run. Crashes land in
# build-fuzz/crashes/<t>/, the log of each run in build-fuzz/logs/<t>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=build-fuzz
JOBS="${JOBS:-2}"
SECONDS_EACH="${FUZZ_SECONDS:-600}"
TESTDATA="${TARVELIN_TESTDATA:-$(realpath -m ../shared/testdata)}"
ALL_TARGETS=(rdap_decode mmdb mmdb_view mmdb_data cymru address json_text batch_list exit_list)

if [ "$#" -gt 0 ]; then
  TARGETS=("$@")
else
  TARGETS=("${ALL_TARGETS[@]}")
fi
for t in "${TARGETS[@]}"; do
  if [ ! -f "fuzz/${t}_fuzz.cpp" ]; then
    echo "fuzz: no target '$t' (known: ${ALL_TARGETS[*]})" >&2
    exit 2
  fi
done

# ---- build ----
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTARVELIN_BUILD_FUZZ=ON -DTARVELIN_BUILD_APP=OFF -DTARVELIN_BUILD_TESTS=OFF \
  -DTARVELIN_BUILD_BENCH=OFF -DTARVELIN_SANITIZE=OFF -DTARVELIN_TSAN=OFF > /dev/null
cmake --build "$BUILD" -j"$JOBS" --target "${TARGETS[@]/%/_fuzz}"
[ -n "${FUZZ_BUILD_ONLY:-}" ] && exit 0

# ---- seeds from outside the repository ----
# Text answers and databases that the repository does not hold are added to the working
# corpus at run time; only files under 100 kB, which the fuzzer mutates usefully.
extra_seeds() {
  local t="$1" dest="$2"
  case "$t" in
    rdap_decode)
      find "$TESTDATA/rdap" -name '*.json' -size -100k -exec cp -n {} "$dest/" \; 2>/dev/null || true
      ;;
    cymru)
      find "$TESTDATA/cymru" -name '*.txt' -size -100k -exec cp -n {} "$dest/" \; 2>/dev/null || true
      ;;
    mmdb | mmdb_view | mmdb_data)
      local dbs
      dbs="$(mktemp -d)"
      find "$TESTDATA/mmdb" -maxdepth 1 -name '*.mmdb' -size -100k -exec cp {} "$dbs/" \; 2>/dev/null || true
      perl tests/geo/write_test_databases.pl "$dbs" 2>/dev/null || true
      if [ "$t" != mmdb_data ]; then
        cp -n "$dbs"/*.mmdb "$dest/" 2>/dev/null || true
      else
        # The data section of each database: after the search tree and its 16 zero bytes, up
        # to the metadata marker.
        for db in "$dbs"/*.mmdb; do
          python3 - "$db" "$dest/data-$(basename "$db" .mmdb)" <<'EOF' || true
import re, subprocess, sys
db, out = sys.argv[1], sys.argv[2]
meta = subprocess.run(["mmdblookup", "--file", db, "--ip", "1.1.1.1", "--verbose"],
                      capture_output=True, text=True).stdout
nodes = re.search(r"Node count:\s+(\d+)", meta)
bits = re.search(r"Record size:\s+(\d+)", meta)
if nodes and bits:
    data = open(db, "rb").read()
    start = int(nodes.group(1)) * int(bits.group(1)) // 4 + 16
    end = data.rfind(b"\xab\xcd\xefMaxMind.com")
    if 0 < start < end:
        open(out, "wb").write(data[start:end])
EOF
        done
      fi
      rm -rf "$dbs"
      ;;
  esac
}

# ---- runs ----
mkdir -p "$BUILD/logs" "$BUILD/crashes"
summary=()
for t in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$t"
  crashes="$BUILD/crashes/$t"
  log="$BUILD/logs/$t.log"
  mkdir -p "$corpus" "$crashes"
  cp -n fuzz/corpus/"$t"/* "$corpus/" 2>/dev/null || true
  extra_seeds "$t" "$corpus"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  before="$(find "$crashes" -type f | wc -l)"
  echo "fuzz: $t for ${SECONDS_EACH} s (log $log)"
  # One process, one worker: the default. -jobs/-workers would fork a child whose output goes
  # to fuzz-<n>.log in the current folder instead of the log.
  set +e
  LSAN_OPTIONS="suppressions=$(pwd)/fuzz/lsan.supp:print_suppressions=0" \
  "$BUILD/bin/${t}_fuzz" "$corpus" "${dict[@]}" -max_total_time="$SECONDS_EACH" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$crashes/" > "$log" 2>&1 &
  pid=$!
  wait "$pid"
  rc=$?
  set -e
  # The file targets write each input under /dev/shm, named after their process.
  rm -rf /dev/shm/tarvelin-fuzz-*-"$pid" /dev/shm/tarvelin-fuzz-*-"$pid".mmdb
  after="$(find "$crashes" -type f | wc -l)"
  execs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)" || true
  secs="$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)" || true
  cov="$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)" || true
  elapsed="$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*' | tail -1)" || true
  line="$(printf '%-12s executions %-10s time %-5s s  exec/s %-7s %-22s crashes %s (exit %s)' \
    "$t" "${execs:-?}" "${elapsed:-?}" "${secs:-?}" "${cov:-cov: ?}" "$((after - before))" "$rc")"
  echo "$line"
  summary+=("$line")
done

echo
echo "fuzz summary (crash inputs in $BUILD/crashes/<target>/):"
printf '%s\n' "${summary[@]}"
