#!/usr/bin/env python3
"""The throwaway OpenLDAP server of one test run: slapd.py start|stop FOLDER.

start makes FOLDER anew (stopping what an interrupted run left there): a certificate authority and a
server certificate for localhost and 127.0.0.1 made for this run (and a second authority that signed
nothing, for a refused certificate), a configuration with a schema like Active Directory's
(sAMAccountName, department, groups whose members get memberOf from the memberof overlay) and a size
limit of 500 entries that paged searches go past, and a directory of its own: ou=small with 200 people
in three groups, ou=large with 1,500 people, and cn=sync, an ordinary entry to bind as (its password in
FOLDER/sync.password). The server listens on a Unix socket in FOLDER and on loopback ports, both written
to FOLDER/uris as lines "ldapi URI", "ldap URI", "ldaps URI". stop stops it and removes FOLDER. Any
failure exits non-zero with what the tools said, so the tests that need the server fail."""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.parse

SUFFIX = "dc=example,dc=test"
ADMIN = "cn=admin," + SUFFIX
ADMIN_PW = "admin-only-for-this-test-run"
SYNC_PW = "sync-pass-for-this-test-run"
GROUPS = ["Бухгалтерия", "Склад", "Отдел продаж"]
DEPARTMENTS = ["Финансы", "Логистика", "Продажи", "ИТ"]


def run(args, stdin=None, env=None):
    result = subprocess.run(args, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=dict(os.environ, **(env or {})))
    if result.returncode != 0:
        sys.stderr.write(result.stdout[-4000:])
        sys.exit(f"slapd.py: {' '.join(args[:3])} ... failed with status {result.returncode}")
    return result.stdout


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def certificates(folder):
    def ca(name, cn):
        run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", f"/CN={cn}",
             "-keyout", os.path.join(folder, name + ".key"), "-out", os.path.join(folder, name + ".pem")])

    ca("ca", "Kelvora test CA")
    ca("other-ca", "Kelvora other CA")
    key, csr, pem = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", key, "-out", csr])
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "x509", "-req", "-in", csr, "-CA", os.path.join(folder, "ca.pem"), "-CAkey",
         os.path.join(folder, "ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", pem])


def config(folder):
    return f"""dn: cn=config
objectClass: olcGlobal
cn: config
olcPidFile: {folder}/slapd.pid
olcTLSCertificateFile: {folder}/server.pem
olcTLSCertificateKeyFile: {folder}/server.key
olcTLSCACertificateFile: {folder}/ca.pem

dn: cn=module{{0}},cn=config
objectClass: olcModuleList
cn: module{{0}}
olcModulePath: /usr/lib/ldap
olcModuleLoad: back_mdb
olcModuleLoad: memberof

dn: cn=schema,cn=config
objectClass: olcSchemaConfig
cn: schema

include: file:///etc/ldap/schema/core.ldif

include: file:///etc/ldap/schema/cosine.ldif

include: file:///etc/ldap/schema/inetorgperson.ldif

dn: cn=adlike,cn=schema,cn=config
objectClass: olcSchemaConfig
cn: adlike
olcAttributeTypes: ( 1.3.6.1.4.1.4203.666.11.900.1 NAME 'sAMAccountName' EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
olcAttributeTypes: ( 1.3.6.1.4.1.4203.666.11.900.2 NAME 'department' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
olcObjectClasses: ( 1.3.6.1.4.1.4203.666.11.900.3 NAME 'adUser' SUP inetOrgPerson STRUCTURAL MAY ( sAMAccountName $ department ) )

dn: olcDatabase={{-1}}frontend,cn=config
objectClass: olcDatabaseConfig
objectClass: olcFrontendConfig
olcDatabase: {{-1}}frontend

dn: olcDatabase={{0}}config,cn=config
objectClass: olcDatabaseConfig
olcDatabase: {{0}}config
olcRootDN: cn=config

dn: olcDatabase={{1}}mdb,cn=config
objectClass: olcDatabaseConfig
objectClass: olcMdbConfig
olcDatabase: {{1}}mdb
olcDbDirectory: {folder}/db
olcDbMaxSize: 268435456
olcSuffix: {SUFFIX}
olcRootDN: {ADMIN}
olcRootPW: {ADMIN_PW}
olcSizeLimit: size.soft=500 size.hard=500 size.prtotal=unlimited
olcAccess: {{0}}to attrs=userPassword by self read by anonymous auth by * none
olcAccess: {{1}}to * by * read

dn: olcOverlay={{0}}memberof,olcDatabase={{1}}mdb,cn=config
objectClass: olcOverlayConfig
objectClass: olcMemberOf
olcOverlay: {{0}}memberof
olcMemberOfRefInt: TRUE
"""


def person(ou, i):
    login = f"{ou[0]}user{i:04d}"
    return (f"dn: cn={login},ou={ou},{SUFFIX}\nobjectClass: adUser\ncn: {login}\nsn: Фамилия{i}\n"
            f"sAMAccountName: {login}\nuid: {login}\ndisplayName: Сотрудник {ou} №{i}\n"
            f"department: {DEPARTMENTS[i % len(DEPARTMENTS)]}\n\n")


def directory():
    out = [f"dn: {SUFFIX}\nobjectClass: dcObject\nobjectClass: organization\ndc: example\no: Example\n\n",
           f"dn: cn=sync,{SUFFIX}\nobjectClass: person\ncn: sync\nsn: sync\nuserPassword: {SYNC_PW}\n\n"]
    for ou, count in (("small", 200), ("large", 1500)):
        out.append(f"dn: ou={ou},{SUFFIX}\nobjectClass: organizationalUnit\nou: {ou}\n\n")
        out.extend(person(ou, i) for i in range(count))
    out.append(f"dn: ou=groups,{SUFFIX}\nobjectClass: organizationalUnit\nou: groups\n\n")
    for g, name in enumerate(GROUPS):
        # A group's name that a DN must escape: the sync takes it from the parsed DN, not the text.
        cn = name + (", главный" if g == 2 else "")
        escaped = cn.replace(",", "\\,")
        members = "".join(f"member: cn=suser{i:04d},ou=small,{SUFFIX}\n" for i in range(200) if i % 3 == g)
        out.append(f"dn: cn={escaped},ou=groups,{SUFFIX}\nobjectClass: groupOfNames\ncn: {cn}\n{members}\n")
    return "".join(out)


def stop(folder):
    pidfile = os.path.join(folder, "slapd.pid")
    if os.path.exists(pidfile):
        try:
            pid = int(open(pidfile).read().strip())
            os.kill(pid, signal.SIGTERM)
            for _ in range(100):
                os.kill(pid, 0)
                time.sleep(0.1)
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(folder):
        sys.exit(f"slapd.py: could not remove {folder}")


def start(folder):
    slapd = shutil.which("slapd") or "/usr/sbin/slapd"
    if not os.path.exists(slapd):
        sys.exit("slapd.py: no slapd (install the slapd package)")
    if os.path.exists(folder):
        stop(folder)
    os.makedirs(os.path.join(folder, "db"), mode=0o700)
    os.makedirs(os.path.join(folder, "slapd.d"), mode=0o700)
    os.chmod(folder, 0o700)
    certificates(folder)
    run(["slapadd", "-n0", "-F", os.path.join(folder, "slapd.d")], stdin=config(folder))
    sock = os.path.join(folder, "ldapi")
    ldapi = "ldapi://" + urllib.parse.quote(sock, safe="")
    ldap = f"ldap://127.0.0.1:{free_port()}/"
    ldaps = f"ldaps://127.0.0.1:{free_port()}/"
    run([slapd, "-F", os.path.join(folder, "slapd.d"), "-h", f"{ldapi} {ldap} {ldaps}"])
    for _ in range(100):
        if os.path.exists(sock):
            break
        time.sleep(0.1)
    run(["ldapadd", "-x", "-H", ldapi, "-D", ADMIN, "-w", ADMIN_PW], stdin=directory())
    with open(os.path.join(folder, "sync.password"), "w") as f:
        f.write(SYNC_PW + "\n")
    os.chmod(os.path.join(folder, "sync.password"), 0o600)
    with open(os.path.join(folder, "uris"), "w") as f:
        f.write(f"ldapi {ldapi}\nldap {ldap}\nldaps {ldaps}\n")
    print(f"slapd.py: running on {ldapi} {ldap} {ldaps}")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: slapd.py start|stop FOLDER")
    folder = os.path.abspath(sys.argv[2])
    if sys.argv[1] == "start":
        start(folder)
    else:
        stop(folder)
        print(f"slapd.py: stopped and removed {folder}")


main()
