#!/usr/bin/env bash
# Installs, from Debian 12's own archive, everything Tarvello needs to build,
# run and test. Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools
    qt6-image-formats-plugins
    qcoro-qt6-dev libgl1-mesa-dev
    zlib1g-dev libglib2.0-dev libcurl4-openssl-dev libsqlite3-dev libbenchmark-dev libicu-dev
    libchafa-dev libgdk-pixbuf-2.0-dev
    libmicrohttpd-dev libsystemd-dev systemd
    xvfb xauth curl parallel dbus-daemon libxcb1-dev
    wordnet-base fortunes fortunes-min imagemagick dpkg-dev
    lintian desktop-file-utils appstream
)

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
else
    sudo=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
