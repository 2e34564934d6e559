#!/usr/bin/env bash
# Builds both packages in Release: the Debian package (the database in /var/lib/kelvora) and the
# portable archive (the database beside the program). Prints where they are.
# With --check it only checks the version (below) and prints it.
#
# A package's version must grow, or no archive offers it for newer: a snapshot's version must be above
# the newest entry of packaging/changelog (raise VERSION after a release), and a release's build (the
# commit tagged v<VERSION>) must be that entry itself (each release gets its entry).
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(cmake -P cmake/KelvoraVersion.cmake)
newest=$(sed -n '1s/^kelvora (\([^)]*\)).*/\1/p' packaging/changelog)
[ -n "$newest" ] || { echo "package.sh: packaging/changelog does not begin with an entry of kelvora" >&2; exit 1; }
if [ "$version" != "$newest" ]; then
    if ! dpkg --compare-versions "$version" gt "$newest"; then
        echo "package.sh: version $version is not above $newest, the newest entry of packaging/changelog:" \
             "raise VERSION above it" >&2
        exit 1
    fi
    case "$version" in
    *~git*) ;;
    *) echo "package.sh: release $version has no entry in packaging/changelog: add one above $newest" >&2
       exit 1 ;;
    esac
fi
if [ "${1:-}" = --check ]; then
    echo "$version"
    exit 0
fi
scripts/install-deps.sh package
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF)
cmake -S . -B build/release "${common[@]}" -DKELVORA_DATABASE_PATH= >/dev/null
cmake -S . -B build/deb "${common[@]}" -DKELVORA_DATABASE_PATH=/var/lib/kelvora/kelvora.mdb >/dev/null
for dir in build/release build/deb; do
    cmake --build "$dir" --parallel
    (cd "$dir" && cpack >/dev/null)
done
ls -1 "$PWD"/build/deb/packages/*.deb "$PWD"/build/release/packages/*.tar.gz
