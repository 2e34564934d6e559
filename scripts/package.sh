#!/usr/bin/env bash
# Builds both packages in Release: the Debian package (the database in /var/lib/kelvora) and the
# portable archive (the database beside the program). Prints where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF)
cmake -S . -B build/release "${common[@]}" -DKELVORA_DATABASE_PATH= >/dev/null
cmake -S . -B build/deb "${common[@]}" -DKELVORA_DATABASE_PATH=/var/lib/kelvora/kelvora.mdb >/dev/null
for dir in build/release build/deb; do
    cmake --build "$dir" --parallel
    (cd "$dir" && cpack >/dev/null)
done
ls -1 "$PWD"/build/deb/packages/*.deb "$PWD"/build/release/packages/*.tar.gz
