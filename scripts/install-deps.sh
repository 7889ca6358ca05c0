#!/usr/bin/env bash
# Installs the Debian packages that TARVELIN needs to build, run, test and benchmark.
# Idempotent: packages already present are skipped; the package lists are refreshed only
# when something is missing.
# The benchmark script also needs npm (present with the machine's Node.js) to fetch the
# full-size databases.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config mold clang-format
  qt6-base-dev qt6-qpa-plugins qt6-svg-dev
  libmaxminddb-dev libcurl4-openssl-dev libc-ares-dev libssl-dev
  # the registry cache: SQLite for one analyst, PostgreSQL (libpq) for a team
  libsqlite3-dev libpq-dev
  nlohmann-json3-dev libicu-dev libcli11-dev
  fonts-dejavu-core
  # run: the registry step asks the system whois command
  whois xdg-utils
  # tests
  googletest libgtest-dev libgmock-dev libcpp-httplib-dev dnsmasq-base
  libmaxmind-db-writer-perl openssl xvfb xauth locales
  python3-jsonschema
  # the team cache's tests run a real PostgreSQL server on loopback
  postgresql
  # lists beyond one machine: python/tarvelin_dask on Dask's distributed scheduler
  python3-distributed
  # benchmarks
  libbenchmark-dev python3 python3-maxminddb
  # packaging: the Debian package (CPack with dpkg-shlibdeps), its validators, and the
  # package test (the installed window driven on a virtual display, the manual pages read)
  dpkg-dev file lintian desktop-file-utils appstream man-db xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
