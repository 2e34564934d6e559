#!/usr/bin/env bash
# Builds the program in Release and starts it. Without a display it shows the program at work
# instead: it imports the bundled sample logs into a new database in a temporary folder (never
# the administrator's kelvora.mdb) and writes both reports for the samples' whole period.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVORA_TESTS=OFF -DKELVORA_BENCH=OFF >/dev/null
cmake --build build/release --parallel
bin=build/release/bin/kelvora

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "$(uname -s)" != Linux ]; then
    exec "$bin" "$@"
fi

echo "Нет графического дисплея: показываю работу программы из командной строки на примерах логов."
demo=$(mktemp -d "${TMPDIR:-/tmp}/kelvora-demo.XXXXXX")
db="$demo/kelvora.mdb"
shopt -s nullglob
logs=(samples/*.log)
[ ${#logs[@]} -gt 0 ] || { echo "В папке samples нет логов." >&2; exit 1; }
"$bin" import --create --database "$db" "${logs[@]}"
# The samples' first and last day, in calendar order (days are stored as MM/DD/YY).
read -r first last < <(sqlite3 -separator ' ' "$db" "
    WITH d AS (SELECT (CASE WHEN substr(dt, 7, 2) < '69' THEN '20' ELSE '19' END) || substr(dt, 7, 2) || '-' ||
                      substr(dt, 1, 2) || '-' || substr(dt, 4, 2) AS day FROM Traf)
    SELECT min(day), max(day) FROM d;")
"$bin" report --database "$db" --from "$first" --to "$last" --all-users --out "$demo"
users=$(sqlite3 "$db" "SELECT COUNT(*) FROM Users;")
rows=$(sqlite3 "$db" "SELECT COUNT(*) FROM Traf;")
echo "Итог: логов — ${#logs[@]}, пользователей — $users, строк траффика — $rows, период с $first по $last; база $db"
