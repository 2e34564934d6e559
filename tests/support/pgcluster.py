#!/usr/bin/env python3
"""The throwaway PostgreSQL server of one test run: pgcluster.py start|stop|crash|restart FOLDER.

start makes a new cluster in FOLDER (removing what an interrupted run left there), listening on a Unix
socket in FOLDER and on no TCP port, with one superuser `kelvora` trusted on that socket; the folder is
the owner's alone, so only the test run (and root) can reach it. Run as root, the server runs as
`nobody`, since PostgreSQL refuses to run as root. stop stops it and removes FOLDER. Any failure exits
non-zero with the server's log, so the tests that need the server fail instead of passing silently.
crash stops the server at once (as a crash does, leaving its folder) and restart starts it again; a test
does so only to a server of its own, never to the run's."""
import glob
import os
import re
import shutil
import subprocess
import sys

SOCKET_LIMIT = 107  # sun_path less its terminating zero


def find_bin():
    def version(path):
        m = re.search(r"/postgresql/(\d+)(?:\.(\d+))?/bin", path)
        return (int(m.group(1)), int(m.group(2) or 0)) if m else (0, 0)

    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"), key=version)
    if found:
        return os.path.dirname(found[-1])
    initdb = shutil.which("initdb")
    if initdb:
        return os.path.dirname(initdb)
    sys.exit("pgcluster: no initdb under /usr/lib/postgresql/*/bin (install the postgresql package)")


def as_server_user():
    """The user the server runs as, and a preexec function that becomes it (None: the current one)."""
    if not hasattr(os, "geteuid") or os.geteuid() != 0:
        return None, None
    import pwd

    nobody = pwd.getpwnam("nobody")

    def become():
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)

    return nobody, become


def run(args, folder, become, log=None):
    result = subprocess.run(args, cwd=folder, preexec_fn=become, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, env=dict(os.environ, LC_ALL="C", LANG="C"))
    if result.returncode != 0:
        sys.stderr.write(result.stdout)
        if log and os.path.exists(log):
            sys.stderr.write(open(log, encoding="utf-8", errors="replace").read())
        sys.exit(f"pgcluster: {' '.join(args)} failed with status {result.returncode}")
    return result.stdout


def stop(folder, bindir, become, mode="fast"):
    data = os.path.join(folder, "data")
    if os.path.exists(os.path.join(data, "postmaster.pid")):
        run([os.path.join(bindir, "pg_ctl"), "stop", "-D", data, "-m", mode, "-w", "-t", "60"], folder, become)
    shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(folder):
        sys.exit(f"pgcluster: could not remove {folder}")


def start(folder, bindir, user, become):
    if os.path.exists(folder):
        stop(folder, bindir, become, mode="immediate")
    socket = os.path.join(folder, ".s.PGSQL.5432")
    if len(socket.encode()) >= SOCKET_LIMIT:
        sys.exit(f"pgcluster: the socket path {socket} is too long for a Unix socket")
    os.makedirs(folder, mode=0o700)
    os.chmod(folder, 0o700)
    if user:
        os.chown(folder, user.pw_uid, user.pw_gid)
    data = os.path.join(folder, "data")
    log = os.path.join(folder, "server.log")
    run([os.path.join(bindir, "initdb"), "-D", data, "-U", "kelvora", "--auth=trust", "-E", "UTF8",
         "--locale=C", "--no-sync"], folder, become)
    # Durability is of no use to a throwaway server; speed is.
    with open(os.path.join(data, "postgresql.auto.conf"), "a", encoding="utf-8") as conf:
        conf.write(f"listen_addresses = ''\n"
                   f"unix_socket_directories = '{folder}'\n"
                   f"unix_socket_permissions = 0700\n"
                   f"port = 5432\n"
                   f"max_connections = 300\n"
                   f"fsync = off\n"
                   f"synchronous_commit = off\n"
                   f"full_page_writes = off\n")
    run([os.path.join(bindir, "pg_ctl"), "start", "-D", data, "-l", log, "-w", "-t", "60"], folder, become, log)
    run([os.path.join(bindir, "psql"), "-h", folder, "-U", "kelvora", "-d", "postgres", "-Atc", "SELECT 1"],
        folder, become, log)
    print(f"pgcluster: server of {bindir} running on {socket}")


def crash(folder, bindir, become):
    run([os.path.join(bindir, "pg_ctl"), "stop", "-D", os.path.join(folder, "data"), "-m", "immediate", "-w", "-t",
         "60"], folder, become)


def restart(folder, bindir, become):
    log = os.path.join(folder, "server.log")
    run([os.path.join(bindir, "pg_ctl"), "start", "-D", os.path.join(folder, "data"), "-l", log, "-w", "-t", "60"],
        folder, become, log)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop", "crash", "restart"):
        sys.exit("usage: pgcluster.py start|stop|crash|restart FOLDER")
    folder = os.path.abspath(sys.argv[2])
    bindir = find_bin()
    user, become = as_server_user()
    if sys.argv[1] == "start":
        start(folder, bindir, user, become)
    elif sys.argv[1] == "crash":
        crash(folder, bindir, become)
    elif sys.argv[1] == "restart":
        restart(folder, bindir, become)
    else:
        stop(folder, bindir, become)
        print(f"pgcluster: stopped and removed {folder}")


main()
