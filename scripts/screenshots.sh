#!/usr/bin/env bash
# Takes the README's pictures of the windows from the demo environment, on a virtual X server (Xvfb), into
# docs/screenshots/. Run it again whenever a window changes. It uses a demo folder of its own
# (build/screenshots-demo/, made afresh every time), so your own demo under build/demo/ is left alone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/docs/screenshots"
env -u DISPLAY -u WAYLAND_DISPLAY MOLVAR_HEADLESS=1 \
    MOLVAR_DEMO_DIR="${MOLVAR_BUILD_DIR:-$root/build}/screenshots-demo" \
    "$root/scripts/run.sh" --reset --with "$root/scripts/demo/take_screenshots.sh" "$out"
