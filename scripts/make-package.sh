#!/usr/bin/env bash
# Makes the Debian package molvar-kit_<version>_<arch>.deb from a built tree and prints its path.
# Usage: scripts/make-package.sh [BUILD-DIR]   (default: build; configured and built when it is missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}

if [ ! -f "$build/CPackConfig.cmake" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$build" --parallel "$(nproc)" --target MolvarSQL MolvarUpdater molvar-admin verinfo molvar-release \
    molvar_sound >&2
rm -f "$build"/package/molvar-kit_*.deb
(cd "$build" && cpack --config CPackConfig.cmake >&2)
ls "$build"/package/molvar-kit_*.deb
