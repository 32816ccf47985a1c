#!/usr/bin/env bash
# Installs everything the build, the tests and the local demo need on a Debian 12 machine: Debian's packages, then
# the Node.js clients of the tests (tests/support/node/: tedious, at the versions its package-lock.json pins) into
# tests/support/node/node_modules/, so the tests run offline afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    clang libclang-rt-14-dev
    qt6-base-dev qt6-multimedia-dev qt6-translations-l10n libxcb1-dev
    unixodbc unixodbc-dev tdsodbc freetds-bin
    libcurl4-openssl-dev libsodium-dev zlib1g-dev curl libssl-dev
    libgtest-dev libgmock-dev
    python3 python3-pyftpdlib python3-openssl
    curl openssl coreutils
    xvfb xauth fonts-dejavu-core xdotool xclip desktop-file-utils
    dpkg-dev file lintian
    ansible-core python3-pytest python3-pytest-mock python3-pytest-xdist python3-pytest-forked python3-mock
    pycodestyle pylint yamllint python3-voluptuous
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm: Debian's, unless the machine already has a Node.js with its own npm (a build of Node.js that
# brings npm conflicts with Debian's npm package).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The Node.js clients, exactly as locked; done again only when the lock file has changed since.
node_dir="$root/tests/support/node"
stamp="$node_dir/node_modules/.installed-package-lock.json"
if ! cmp -s "$node_dir/package-lock.json" "$stamp"; then
    (cd "$node_dir" && npm ci --omit=dev --no-audit --no-fund --loglevel=error)
    cp "$node_dir/package-lock.json" "$stamp"
fi
