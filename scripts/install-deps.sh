#!/usr/bin/env bash
# Installs everything the build, the tests and the local demo need on a Debian 12 machine.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format
    clang libclang-rt-14-dev
    qt6-base-dev qt6-multimedia-dev qt6-translations-l10n libxcb1-dev
    unixodbc unixodbc-dev tdsodbc freetds-bin
    libcurl4-openssl-dev libsodium-dev zlib1g-dev curl
    libgtest-dev libgmock-dev
    python3 python3-pyftpdlib python3-openssl
    curl openssl coreutils
    xvfb xauth fonts-dejavu-core xdotool xclip desktop-file-utils
    dpkg-dev file lintian
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
