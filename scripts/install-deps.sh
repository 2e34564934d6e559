#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing. Usage: install-deps.sh [build|test|package]
set -euo pipefail
mode=${1:-build}

packages=(cmake ninja-build g++ pkg-config git qt6-base-dev qt6-base-dev-tools libgl-dev libxcb1-dev libsqlite3-dev sqlite3 zlib1g-dev
          libxxhash-dev libpq-dev libldap-dev
          fonts-dejavu-core fonts-liberation qt6-translations-l10n)
# git gives a checkout's build the version of its commit (cmake/KelvoraVersion.cmake).
# The PostgreSQL tests start a throwaway server of their own from Debian's binaries.
if [ "$mode" = test ]; then
    # The Russian locale: the tests check that the program's texts do not follow its decimal comma.
    # systemd-analyze verifies the nightly job's units; setpriv (util-linux) runs its command line as another user.
    # The directory sync's tests start a throwaway OpenLDAP server of their own, with a certificate openssl makes.
    # clang-tidy runs the static checks of .clang-tidy over src/.
    packages+=(chromium python3 postgresql locales systemd util-linux slapd ldap-utils openssl clang-tidy)
fi
# cpack's Debian generator finds the package's dependencies with dpkg-shlibdeps and file; lintian checks the result.
if [ "$mode" = package ]; then
    packages+=(dpkg-dev file lintian)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_locale=no
if [ "$mode" = test ] && ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
    need_locale=yes
fi
[ ${#missing[@]} -eq 0 ] && [ $need_locale = no ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Need root or sudo to install: ${missing[*]} (locale ru_RU.UTF-8: $need_locale)" >&2; exit 1; }
    sudo=(sudo)
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    # The server's package would make and start a system cluster on port 5432; the tests need none, so
    # its cluster settings say so before the server is installed.
    if [[ " ${missing[*]} " == *" postgresql "* ]]; then
        "${sudo[@]}" apt-get install -y -qq postgresql-common
        conf=/etc/postgresql-common/createcluster.conf
        if grep -Eq '^[#[:space:]]*create_main_cluster' "$conf"; then
            "${sudo[@]}" sed -i -E 's/^[#[:space:]]*create_main_cluster.*/create_main_cluster = false/' "$conf"
        else
            echo 'create_main_cluster = false' | "${sudo[@]}" tee -a "$conf" >/dev/null
        fi
    fi
    # slapd's package would make and start a directory of its own; the tests need none.
    if [[ " ${missing[*]} " == *" slapd "* ]]; then
        echo "slapd slapd/no_configuration boolean true" | "${sudo[@]}" debconf-set-selections
    fi
    "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi
if [ $need_locale = yes ]; then
    echo "Generating the locale ru_RU.UTF-8"
    # Listed in locale.gen too, so a later locale-gen keeps it.
    if [ -f /etc/locale.gen ] && ! grep -q '^ru_RU.UTF-8 UTF-8' /etc/locale.gen; then
        echo 'ru_RU.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo[@]}" localedef -i ru_RU -c -f UTF-8 -A /usr/share/locale/locale.alias ru_RU.UTF-8
fi
