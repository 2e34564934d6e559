#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing. Usage: install-deps.sh [build|test|package]
set -euo pipefail
mode=${1:-build}

packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libsqlite3-dev sqlite3 zlib1g-dev
          libxxhash-dev
          fonts-dejavu-core fonts-liberation qt6-translations-l10n)
if [ "$mode" = test ]; then
    packages+=(chromium python3)
fi
# cpack's Debian generator finds the package's dependencies with dpkg-shlibdeps and file; lintian checks the result.
if [ "$mode" = package ]; then
    packages+=(dpkg-dev file lintian)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq "${missing[@]}"
