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
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from local_sites import LocalSites, ansible_environment  # noqa: E402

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
            time.sleep(0.02)


def main():
    root, admin, seed, work = (os.path.abspath(a) for a in sys.argv[1:5])
    local = LocalSites(root, seed, work, SITES)
    try:
        env, sites, ftp_password = local.env, local.sites, local.ftp_password
        for number, (name, site) in enumerate(sites.items(), start=1):
            # The transfer file: the same server and login, the site database as the settings' database, a pincode
            # and the VAT number; no password (the playbook hands it over).
            site["transfer"] = os.path.join(site["folder"], "site.zmd")
            site["pincode"] = "PIN-%s" % secrets.token_hex(4)
            site["vat"] = "NL%s.777.B%02d" % (site["zos"], number)
            lines = ["P_SQLSERVER=" + site["server"], "P_INLOGNAAM=sa", "P_PASWOORD=",
                     "P_DATABASE=MOLVAR_" + site["zos"], "P_ZOSID=" + site["zos"], "P_PINCODE=" + site["pincode"],
                     "LocatieDatabase=" + site["location"], "BTWnummer=NL0000%s01B01" % site["zos"]]
            fd = os.open(site["transfer"], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            with os.fdopen(fd, "wb") as handle:
                handle.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))

        inventory = os.path.join(work, "inventory.ini")
        local.write_inventory(
            inventory,
            lambda name, site: dict(molvar_settings=site["settings"], molvar_sql_password=site["password"],
                                    molvar_transfer_file=site["transfer"], molvar_vat_number=site["vat"]),
            dict(molvar_admin=admin, molvar_ftp_password=ftp_password, molvar_business_type="taxi",
                 molvar_passive_ftp="true"))

        playbook = os.path.join(root, "ansible", "ansible_collections", "zavik", "molvar", "docs", "site-setup.yml")
        ansible_env = ansible_environment(root, work, env)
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
            status = local.admin(admin, name, "status", "--json", "--no-input")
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
        check(all(recap.get(n, {}).get("failed") == 0 and recap.get(n, {}).get("ok", 0) >= 5
                  for n in ("site1", "site3")), "one site down: the other two finished", process.stdout)
        check(re.search(r'site2: FAILED at \\?"Site database', process.stdout) is not None,
              "one site down: the summary names the failed site and its step", process.stdout)
    finally:
        local.stop()
    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
