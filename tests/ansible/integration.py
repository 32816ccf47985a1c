#!/usr/bin/python3
"""The collection's site-setup playbook run with ansible-playbook over three sites on this machine.

    integration.py SOURCE-DIR MOLVAR-ADMIN MOLVAR-DEMO-SEED WORK-DIR

Each site is an inventory host with ansible_connection=local and a folder, settings file and SQL Server stand-in of
its own (its model database holds the demo's site tables at version 4.2.7, so a database the site creates has
them); the sites share one script server (pyftpdlib) that offers the demo's upgrade scripts. The settings files
hold no password: the playbook hands each site's passwords to the modules from the inventory.

What it shows, in this order:
  1. --check --diff before anything ran: every site would change, and nothing changes (every file of the sites and
     of the servers, the databases among them, byte for byte);
  2. the first run (-vvvv) changes every site: the database made, the transfer file applied, the VAT number, the
     business type, the version 4.3.0; no password shows in the process list, sampled all through the run, nor in
     the -vvvv output;
  3. the second run changes nothing (changed=0 on every host);
  4. with one site's stand-in stopped, that site fails, the other two finish, ansible-playbook ends with exit 2.
"""

import hashlib
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import threading
import time

PYTHON = "/usr/bin/python3"
SITES = ("site1", "site2", "site3")
RECAP = re.compile(r"^(\S+)\s+:\s+ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)", re.M)

failures = []
passes = []


def check(condition, what, detail=""):
    print("%s %s" % ("PASS" if condition else "FAIL", what))
    (passes if condition else failures).append(what)
    if not condition and detail:
        print(detail if len(detail) < 20000 else detail[-20000:])
    return condition


class Peer:
    """A Python test peer that says "PORT <n>" when it listens and ends when its stdin closes."""

    def __init__(self, argv, env, log):
        self.log = open(log, "w")
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log,
                                        env=env, text=True)
        self.port = None
        for line in self.process.stdout:
            if line.startswith("PORT "):
                self.port = int(line.split()[1])
                break
        if self.port is None:
            raise RuntimeError("%s did not start; see %s" % (argv[1], log))

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def xml_escape(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&apos;"))


def write_settings(path, elements):
    """A settings file in the tool's own layout, owner-only."""
    lines = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<Configuration>", "  <Hoofdscherm>",
             "    <FormVersion>0</FormVersion>"]
    lines += ["    <%s>%s</%s>" % (name, xml_escape(value), name) for name, value in elements]
    lines += ["  </Hoofdscherm>", "</Configuration>", ""]
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "wb") as handle:
        handle.write("\r\n".join(lines).encode("iso-8859-1"))


def snapshot(*folders):
    """Every file under the folders with its bytes' digest (and every folder), to compare byte for byte."""
    state = {}
    for top in folders:
        for folder, dirs, names in os.walk(top):
            dirs.sort()
            state[folder] = "folder"
            for name in sorted(names):
                path = os.path.join(folder, name)
                with open(path, "rb") as handle:
                    state[path] = hashlib.sha256(handle.read()).hexdigest()
    return state


class ProcessSampler(threading.Thread):
    """Reads the command line of every process on the machine, over and over, while a run lasts: the process list
    as any user of the machine sees it."""

    def __init__(self, secrets_to_find):
        super().__init__(daemon=True)
        self.secrets = [s.encode() for s in secrets_to_find]
        self.stop = threading.Event()
        self.samples = 0
        self.admin_seen = 0
        self.leaks = []

    def run(self):
        while not self.stop.is_set():
            self.samples += 1
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % entry, "rb") as handle:
                        cmdline = handle.read()
                except OSError:
                    continue
                if b"molvar-admin" in cmdline and b"--settings" in cmdline:
                    self.admin_seen += 1
                for secret in self.secrets:
                    if secret in cmdline:
                        self.leaks.append(cmdline.replace(b"\0", b" ").decode(errors="replace"))
            time.sleep(0.005)


def main():
    root, admin, seed, work = (os.path.abspath(a) for a in sys.argv[1:5])
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(work, mode=0o700)
    for sub in ("sites", "servers", "logs", "ansible/local", "ansible/remote", "ansible/home", "ftp", "key"):
        os.makedirs(os.path.join(work, sub), mode=0o700)
    env = dict(os.environ)
    for name in ("MOLVAR_SQL_PASSWORD", "MOLVAR_FTP_PASSWORD", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(name, None)
    env["MOLVAR_PROTECTION_KEY"] = os.path.join(work, "key", "protection.key")
    support = os.path.join(root, "tests", "support")
    peers = []
    try:
        ftp_password = "ftp-" + secrets.token_hex(10)
        for script in ("4-2-8.sql", "4-2-9.sql", "4-3-0.sql"):
            shutil.copy(os.path.join(root, "scripts", "demo", "scripts", script), os.path.join(work, "ftp"))
        ftp = Peer([PYTHON, os.path.join(support, "ftp_server.py"), "--root", os.path.join(work, "ftp"),
                    "--user", "scripts", "--stdin-lifeline"], dict(env, FTP_PASSWORD=ftp_password),
                   os.path.join(work, "logs", "ftp.log"))
        peers.append(ftp)

        sites = {}
        for number, name in enumerate(SITES, start=1):
            folder = os.path.join(work, "sites", name)
            data = os.path.join(work, "servers", name)
            os.makedirs(os.path.join(folder, "Databases"), mode=0o700)
            os.makedirs(data, mode=0o700)
            password = "sql-%d-%s" % (number, secrets.token_hex(10))
            standin = Peer([PYTHON, os.path.join(support, "sqlserver_standin.py"), "--data-dir", data, "--user", "sa",
                            "--stdin-lifeline"], dict(env, STANDIN_PASSWORD=password),
                           os.path.join(work, "logs", name + "-standin.log"))
            peers.append(standin)
            server = "127.0.0.1,%d" % standin.port
            # The model database holds the site's tables: every database created on this server starts as its copy.
            subprocess.run([seed, "--server", server, "--user", "sa", "--database", "model", "--script",
                            os.path.join(root, "scripts", "demo", "site_database.sql"), "--existing"],
                           env=dict(env, MOLVAR_DEMO_PASSWORD=password), check=True, stdout=subprocess.DEVNULL)
            zos = str(20 + number)
            settings = os.path.join(folder, "MolvarSQLServer.xml")
            location = os.path.join(folder, "Databases")
            write_settings(settings, [("P_SQLSERVER_Text", server), ("P_INLOGNAAM_Text", "sa"),
                                      ("P_DATABASE_Text", "master"), ("P_ZOSID_Text", zos),
                                      ("LocatieDatabase_Text", location),
                                      ("P_FTPSERVER_Text", "127.0.0.1:%d" % ftp.port),
                                      ("P_FTPINLOGNAAM_Text", "scripts"), ("P_FTPTLS_Checked", "FALSE")])
            # The transfer file: the same server and login, the site database as the settings' database, a pincode
            # and the VAT number; no password (the playbook hands it over).
            transfer = os.path.join(folder, "site.zmd")
            pincode = "PIN-%s" % secrets.token_hex(4)
            lines = ["P_SQLSERVER=" + server, "P_INLOGNAAM=sa", "P_PASWOORD=", "P_DATABASE=MOLVAR_" + zos,
                     "P_ZOSID=" + zos, "P_PINCODE=" + pincode, "LocatieDatabase=" + location,
                     "BTWnummer=NL0000%s01B01" % zos]
            fd = os.open(transfer, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "wb") as handle:
                handle.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))
            sites[name] = dict(standin=standin, password=password, settings=settings, zos=zos, pincode=pincode,
                               transfer=transfer, vat="NL%s.777.B%02d" % (zos, number))

        inventory = os.path.join(work, "inventory.ini")
        with open(inventory, "w") as handle:
            handle.write("[molvar_sites]\n")
            for name, site in sites.items():
                handle.write("%s molvar_settings=%s molvar_sql_password=%s molvar_transfer_file=%s "
                             "molvar_vat_number=%s\n" % (name, site["settings"], site["password"], site["transfer"],
                                                         site["vat"]))
            handle.write("\n[molvar_sites:vars]\nansible_connection=local\nansible_python_interpreter=%s\n"
                         "molvar_admin=%s\nmolvar_ftp_password=%s\nmolvar_business_type=taxi\n"
                         % (PYTHON, admin, ftp_password))
        os.chmod(inventory, 0o600)

        playbook = os.path.join(root, "ansible", "ansible_collections", "zavik", "molvar", "docs", "site-setup.yml")
        ansible_env = dict(env, ANSIBLE_COLLECTIONS_PATH=os.path.join(root, "ansible"), ANSIBLE_NOCOLOR="1",
                           ANSIBLE_FORCE_COLOR="0", ANSIBLE_HOME=os.path.join(work, "ansible", "home"),
                           ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible", "local"),
                           ANSIBLE_REMOTE_TEMP=os.path.join(work, "ansible", "remote"),
                           ANSIBLE_STDOUT_CALLBACK="default", ANSIBLE_DEPRECATION_WARNINGS="0")
        all_secrets = [ftp_password] + [s["password"] for s in sites.values()] + [s["pincode"] for s in sites.values()]

        def playbook_run(name, *options):
            sampler = ProcessSampler(all_secrets)
            sampler.start()
            started = time.monotonic()
            process = subprocess.run(["ansible-playbook", "-i", inventory, playbook, "--forks", "3"] + list(options),
                                     env=ansible_env, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
            sampler.stop.set()
            sampler.join()
            with open(os.path.join(work, "logs", name + ".out"), "w") as handle:
                handle.write(process.stdout)
            recap = dict((m.group(1), dict(ok=int(m.group(2)), changed=int(m.group(3)), unreachable=int(m.group(4)),
                                           failed=int(m.group(5)))) for m in RECAP.finditer(process.stdout))
            print("     %s: exit %d in %.1f s, %s" % (name, process.returncode, time.monotonic() - started, recap))
            check(not sampler.leaks, name + ": no password in the process list (%d samples)" % sampler.samples,
                  "\n".join(sampler.leaks[:5]))
            check(sampler.admin_seen > 0, name + ": the sampler saw molvar-admin run")
            leaked = [s for s in all_secrets if s in process.stdout]
            check(not leaked, name + ": no password or pincode in the output of ansible-playbook")
            return process, recap

        def state():
            return snapshot(os.path.join(work, "sites"), os.path.join(work, "servers"))

        before = state()
        process, recap = playbook_run("check", "--check", "--diff")
        check(process.returncode == 0, "check: exit 0", process.stdout)
        check(sorted(recap) == sorted(SITES) and all(r["changed"] >= 5 and r["failed"] == 0 for r in recap.values()),
              "check: every site would change in five steps", process.stdout)
        check("would change database, settings, VAT number, business type, version" in process.stdout,
              "check: the summary says what would change", process.stdout)
        check(re.search(r'\+version: "4\.3\.0"', process.stdout) is not None, "check: the diff shows version 4.3.0",
              process.stdout)
        after = state()
        changed_files = sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))
        check(not changed_files, "check: every file of the sites and servers is as it was, byte for byte",
              "\n".join(changed_files))

        process, recap = playbook_run("first", "-vvvv")
        check(process.returncode == 0, "first run: exit 0", process.stdout)
        check(sorted(recap) == sorted(SITES) and all(r["changed"] == 5 and r["failed"] == 0
                                                     for r in recap.values()),
              "first run: every site changed in five steps", process.stdout)
        for name, site in sites.items():
            status = subprocess.run([admin, "status", "--json", "--no-input", "--settings", site["settings"]],
                                    env=dict(env, MOLVAR_SQL_PASSWORD=site["password"]), stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            facts = json.loads(status.stdout.splitlines()[-1]) if status.stdout.strip() else {}
            check(status.returncode == 0 and facts.get("version") == "4.3.0" and facts.get("vat_number") == site["vat"]
                  and facts.get("business_type") == "taxi" and (facts.get("database") or {}).get("present") is True,
                  "first run: %s has its database at 4.3.0, its VAT number and the business type taxi" % name,
                  status.stdout + status.stderr)
            with open(site["settings"], "rb") as handle:
                check(("MOLVAR_" + site["zos"]).encode() in handle.read(),
                      "first run: %s's settings name the site database (from the transfer file)" % name)

        process, recap = playbook_run("second")
        check(process.returncode == 0, "second run: exit 0", process.stdout)
        check(sorted(recap) == sorted(SITES) and all(r["changed"] == 0 and r["failed"] == 0 for r in recap.values()),
              "second run: changed=0 on every site", process.stdout)

        sites["site2"]["standin"].stop()
        process, recap = playbook_run("one-down")
        check(process.returncode == 2, "one site down: ansible-playbook exits 2", process.stdout)
        check(recap.get("site2", {}).get("failed") == 1, "one site down: that site failed", process.stdout)
        check(all(recap.get(n, {}).get("failed") == 0 and recap.get(n, {}).get("ok", 0) >= 6
                  for n in ("site1", "site3")), "one site down: the other two finished", process.stdout)
        check(re.search(r"site2: FAILED at \"Site database\"", process.stdout) is not None,
              "one site down: the summary names the failed site and its step", process.stdout)
    finally:
        for peer in peers:
            peer.stop()
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
