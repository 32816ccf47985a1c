#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test, as many at once as there are cores (tests that
# cannot share the machine are marked RUN_SERIAL or RESOURCE_LOCK). Usage: scripts/test.sh [ctest args...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLVAR_BUILD_DIR:-"$root/build"}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
cd "$build"
ctest --parallel "$(nproc)" --output-on-failure --timeout 600 "$@"
