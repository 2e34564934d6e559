#!/usr/bin/env bash
# Installs the Debian package on this machine and tries it as an administrator would: the nightly job
# on a folder of Squid logs, run as its own user with the service's command line (systemctl where
# systemd runs), four times; the units verified; lintian; then purge, which must leave the data, the
# backups and the user. It changes the machine (a package, a user, /var/lib/kelvora): run it as root on a
# test machine. Usage: check-package.sh [PACKAGE.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "${1:-$(ls -1 build/deb/packages/kelvora_*.deb | tail -1)}")
[ "$(id -u)" -eq 0 ] || { echo "check-package.sh: run as root" >&2; exit 1; }
exec 9>/tmp/kelvora-package.lock
flock 9

fail() { echo "check-package.sh: FAILED: $*" >&2; exit 1; }
mode() { stat -c '%U:%G %a' "$1"; }
if dpkg-query -W kelvora >/dev/null 2>&1; then
    fail "kelvora is installed already; this script installs and purges it"
fi
for stale in /var/lib/kelvora /var/backups/kelvora /etc/kelvora; do
    [ ! -e "$stale" ] || fail "$stale exists; this script needs a machine without the package's data"
done

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
getent passwd kelvora | grep -q ':/nonexistent:' || fail "no system user kelvora"
id -nG kelvora | grep -qw kelvora || fail "kelvora is not in the group kelvora"
[ "$(mode /var/lib/kelvora)" = "root:kelvora 2770" ] || fail "/var/lib/kelvora: $(mode /var/lib/kelvora)"
[ "$(mode /var/lib/kelvora/kelvora.mdb)" = "root:kelvora 660" ] || fail "database: $(mode /var/lib/kelvora/kelvora.mdb)"
[ "$(mode /var/backups/kelvora)" = "root:kelvora 2770" ] || fail "/var/backups/kelvora: $(mode /var/backups/kelvora)"
[ "$(mode /etc/kelvora/kelvora.conf)" = "root:kelvora 640" ] || fail "configuration: $(mode /etc/kelvora/kelvora.conf)"
grep -qx /etc/kelvora/kelvora.conf /var/lib/dpkg/info/kelvora.conffiles || fail "kelvora.conf is no conffile"
[ ! -e /etc/systemd/system/timers.target.wants/kelvora-nightly.timer ] || fail "the timer is enabled"
[ ! -e /etc/systemd/system/timers.target.wants/kelvora-import.timer ] || fail "the import timer is enabled"
systemd-analyze verify --man=no /lib/systemd/system/kelvora-nightly.service /lib/systemd/system/kelvora-nightly.timer \
    /lib/systemd/system/kelvora-import.service /lib/systemd/system/kelvora-import.timer \
    2>&1 | tee /tmp/kelvora-verify.txt
[ ! -s /tmp/kelvora-verify.txt ] || fail "systemd-analyze verify complained"
man -w kelvora >/dev/null || fail "no manual page"
[ -f /usr/share/doc/kelvora/README.Debian ] || fail "no README.Debian"

# Squid's logs as Debian's squid leaves them: 0640 proxy:proxy in a folder of the group.
logs=$(mktemp -d /tmp/kelvora-squid.XXXXXX)
now=$(date +%s)
line() { printf '%d.123 %6d 10.0.0.%d TCP_MISS/200 %d GET http://%s/ %s DIRECT/192.0.2.1 text/html\n' "$1" 120 "$2" "$3" "$4" "$5"; }
{ line $((now - 3*86400)) 5 1000 a.example ivanov; line $((now - 3*86400 + 60)) 6 2000 b.example -; } | gzip -9n >"$logs/access.log.2.gz"
line $((now - 2*86400)) 5 300 a.example ivanov >"$logs/access.log.1"
line $((now - 86400)) 7 45 c.example petrov >"$logs/access.log"
echo "2026/01/01 02:30:00 kid1| Starting Squid Cache version 5.7" >"$logs/cache.log"
touch -d '-3 days' "$logs/access.log.2.gz"; touch -d '-2 days' "$logs/access.log.1"; touch -d '-1 hour' "$logs/access.log"
chown -R proxy:proxy "$logs"; chmod 0750 "$logs"; chmod 0640 "$logs"/*
chmod 0755 "$(dirname "$logs")"
sed -i "s|^#logs = .*|logs = $logs|; s|^keep-backups = .*|keep-backups = 2|" /etc/kelvora/kelvora.conf

# The service's command line and user as the unit says, with the drop-in's SupplementaryGroups=proxy.
unit=/lib/systemd/system/kelvora-nightly.service
command=$(sed -n 's/^ExecStart=//p' "$unit")
user=$(sed -n 's/^User=//p' "$unit")
run() {
    if [ -d /run/systemd/system ]; then
        mkdir -p /etc/systemd/system/kelvora-nightly.service.d
        printf '[Service]\nSupplementaryGroups=proxy\n' >/etc/systemd/system/kelvora-nightly.service.d/logs.conf
        systemctl daemon-reload
        systemctl start kelvora-nightly.service
        journalctl -u kelvora-nightly.service -n 3 -o cat
    else
        # shellcheck disable=SC2086
        (umask 0007 && setpriv --reuid="$user" --regid="$user" --groups=kelvora,proxy -- $command)
    fi
}
out=$(run) || fail "the first run: $out"
echo "$out"
grep -q 'импортировано 3' <<<"$out" || fail "the logs were not imported"
grep -q 'формат не распознан: cache.log' <<<"$out" || fail "cache.log was not named"
rows=$(sqlite3 /var/lib/kelvora/kelvora.mdb 'SELECT SUM(recv) FROM Traf')
[ "$rows" = 3345 ] || fail "received bytes $rows, expected 3345"
for i in 1 2 3; do
    sleep 1
    out=$(run) || fail "run $((i + 1)): $out"
    grep -q 'импортировано 0, пропущено (уже импортированы) 3' <<<"$out" || fail "run $((i + 1)) imported again: $out"
done
[ "$(sqlite3 /var/lib/kelvora/kelvora.mdb 'SELECT SUM(recv) FROM Traf')" = 3345 ] || fail "counted twice"
backups=$(ls /var/backups/kelvora/kelvora-*.mdb | wc -l)
[ "$backups" -eq 2 ] || fail "$backups backups kept, expected 2"
for b in /var/backups/kelvora/kelvora-*.mdb; do
    [ "$(mode "$b")" = "kelvora:kelvora 440" ] || fail "$b: $(mode "$b")"
    [ "$(sqlite3 "$b" 'PRAGMA integrity_check')" = ok ] || fail "$b is not whole"
done
# A member of the group uses the program without root; anyone else is told to join it.
setpriv --reuid=nobody --regid=kelvora --clear-groups -- /usr/bin/kelvora users >/dev/null || fail "the group cannot list users"
if err=$(setpriv --reuid=nobody --regid=nogroup --clear-groups -- /usr/bin/kelvora users 2>&1); then
    fail "a user outside the group listed users"
else
    [ $? -eq 1 ] || fail "a user outside the group: exit status other than 1"
fi
grep -q 'Нет доступа к файлу настроек /etc/kelvora/kelvora.conf: нужно состоять в группе kelvora' <<<"$err" \
    || fail "a user outside the group was told: $err"

# A reinstall (as an upgrade does) keeps the administrator's configuration, its group and the data byte for byte.
cp /var/lib/kelvora/kelvora.mdb /tmp/kelvora-before-reinstall.mdb
DEBIAN_FRONTEND=noninteractive apt-get install --reinstall -y -qq "$deb" >/dev/null
cmp -s /var/lib/kelvora/kelvora.mdb /tmp/kelvora-before-reinstall.mdb || fail "the reinstall changed the database"
rm -f /tmp/kelvora-before-reinstall.mdb
grep -qx "logs = $logs" /etc/kelvora/kelvora.conf || fail "the reinstall lost the administrator's configuration"
[ "$(mode /etc/kelvora/kelvora.conf)" = "root:kelvora 640" ] || fail "configuration after the reinstall: $(mode /etc/kelvora/kelvora.conf)"
[ ! -e /etc/systemd/system/timers.target.wants/kelvora-nightly.timer ] || fail "the reinstall enabled the timer"

lintian --fail-on error "$deb" || fail "lintian found errors"

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq kelvora >/dev/null
[ -f /var/lib/kelvora/kelvora.mdb ] || fail "purge removed the database"
[ "$(ls /var/backups/kelvora/kelvora-*.mdb | wc -l)" -eq 2 ] || fail "purge removed the backups"
getent passwd kelvora >/dev/null || fail "purge removed the user"
rm -rf "$logs" /etc/systemd/system/kelvora-nightly.service.d
echo "check-package.sh: the package installs, runs its nightly job and purges as it should"
