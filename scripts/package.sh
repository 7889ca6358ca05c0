#!/usr/bin/env bash
# Builds the Debian package of both programs with CPack from the Release build (build-release,
# configured for the prefix /usr) and prints the package's path on the last line.
#
#   bash scripts/package.sh
#   sudo apt-get install ./build-release/tarvelin_*.deb
#
# The build folder is reused when it exists (its other settings are kept); BUILD_DIR names
# another one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2

JOBS="${JOBS:-$(nproc)}"
BUILD="${BUILD_DIR:-build-release}"

if [ -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr > /dev/null
else
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DTARVELIN_SANITIZE=OFF -DTARVELIN_TSAN=OFF -DTARVELIN_BUILD_BENCH=OFF > /dev/null
fi
if grep -q '^TARVELIN_SANITIZE:BOOL=ON\|^TARVELIN_TSAN:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  echo "package: $BUILD is a sanitizer build; name a Release build folder with BUILD_DIR" >&2
  exit 1
fi
# CPack builds what the installation needs before it installs into its staging folder.
cmake --build "$BUILD" -j"$JOBS" --target tarvelin tarvelin-cli tarvelin_packaging_files >&2

rm -f "$BUILD"/tarvelin_*.deb
(cd "$BUILD" && cpack -G DEB > cpack.log) || { cat "$BUILD/cpack.log" >&2; exit 1; }
deb=$(ls "$BUILD"/tarvelin_*.deb)
echo "package: $(basename "$deb"), \
$(stat -c %s "$deb") bytes, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB" >&2
realpath "$deb"
