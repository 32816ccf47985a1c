#!/usr/bin/env bash
# Takes the README's pictures of the windows from the demo environment, on a virtual X server (Xvfb), into
# docs/screenshots/. Run it again whenever a window changes. It uses a demo folder of its own
# (build/screenshots-demo/, made afresh every time), so your own demo under build/demo/ is left alone.
#
# The pictures show paths (the script manager's folder list, the installer's file names), so the tool runs from
# the program folder a site would have, /home/beheer/ZavikMolvar, and nothing of this machine shows in them. That
# folder exists only for this run: the script runs itself in a mount namespace of its own (unshare), where /home is
# an empty memory file system holding it, with the real folders the run needs (the sources, the build, your home
# folder, where they lie under /home) mounted back at their places. Nothing is written to the real /home.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLVAR_BUILD_DIR:-"$root/build"}
out="$root/docs/screenshots"
site=/home/beheer/ZavikMolvar

if [ "${MOLVAR_SCREENSHOTS_INSIDE:-0}" != 1 ]; then
    # Packages and build first, as yourself: inside the namespace there is no package manager to call.
    MOLVAR_BUILD_DIR="$build" "$root/scripts/run.sh" --build-only
    flags=(--mount --propagation private)
    [ "$(id -u)" = 0 ] || flags+=(--user --map-root-user)
    if ! unshare "${flags[@]}" true 2>/dev/null; then
        printf 'unshare %s is not allowed here (user namespaces switched off?); no pictures taken.\n' \
            "${flags[*]}" >&2
        exit 1
    fi
    exec env MOLVAR_SCREENSHOTS_INSIDE=1 unshare "${flags[@]}" "$0" "$@"
fi

real=$(mktemp -d)
mount --rbind /home "$real"
mount -t tmpfs -o mode=755 tmpfs /home
for path in "$root" "$build" "${HOME:-}"; do
    case $path in
    /home/?*)
        mkdir -p "$path"
        mount --rbind "$real/${path#/home/}" "$path"
        ;;
    esac
done
mkdir -p "$site"

env -u DISPLAY -u WAYLAND_DISPLAY MOLVAR_HEADLESS=1 MOLVAR_SKIP_BUILD=1 MOLVAR_BUILD_DIR="$build" \
    MOLVAR_PROGRAM_DIR="$site" MOLVAR_DEMO_DIR="$build/screenshots-demo" \
    "$root/scripts/run.sh" --reset --with "$root/scripts/demo/take_screenshots.sh" "$out"
