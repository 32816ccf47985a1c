#!/usr/bin/python3
"""The Ansible collection over many local sites (see bench/README.md).

    bench_ansible.py --source DIR --molvar-admin PROGRAM --seed PROGRAM [--rounds N] [--tasks N] [--work DIR]

1. The upgrade playbook (docs/upgrade-sites.yml) over 3, 6 and 12 sites on this machine (ansible_connection=local,
   each site with its own stand-in, one script server), with --forks 1 and --forks 6; before every run each site's
   database is made afresh at version 4.2.7 (outside the timing), so every run fetches and runs three scripts per
   site. Wall time should grow with sites / forks: linear in the sites with one fork, and shorter with six forks
   by as much as the machine's cores allow.
2. The modules' own cost per task: a playbook of N zavik.molvar.site_info tasks against one of N
   ansible.builtin.command tasks running the same `molvar-admin status --json --no-input --settings ...` call, each
   against a playbook of one task, so per task = (T(N+1 tasks) - T(1 task)) / N. Goal: at most 1.3x.

Prints a table with the goal of each figure and whether it is met; exit code 1 when one is missed.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--molvar-admin", required=True)
    parser.add_argument("--seed", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--tasks", type=int, default=20)
    parser.add_argument("--work", default=os.path.join(os.environ.get("TMPDIR", "/tmp"), "molvar-bench-ansible"))
    args = parser.parse_args()
    root = os.path.abspath(args.source)
    sys.path.insert(0, os.path.join(root, "tests", "ansible"))
    from local_sites import LocalSites, ansible_environment

    names = ["site%02d" % n for n in range(1, 13)]
    # The passwords stored in the settings files, so the bare command task needs no environment either.
    local = LocalSites(root, os.path.abspath(args.seed), os.path.abspath(args.work), names, stored_passwords=True)
    admin = os.path.abspath(args.molvar_admin)
    rows = []
    try:
        env = ansible_environment(root, local.work, local.env)
        upgrade = os.path.join(root, "ansible", "ansible_collections", "zavik", "molvar", "docs", "upgrade-sites.yml")

        def inventory(count):
            path = os.path.join(local.work, "inventory-%d.ini" % count)
            keep = dict((name, local.sites[name]) for name in names[:count])
            every = local.sites
            local.sites = keep
            local.write_inventory(path, lambda name, site: dict(molvar_settings=site["settings"]),
                                  dict(molvar_admin=admin, molvar_passive_ftp="true"))
            local.sites = every
            return path

        def fresh(count):
            """Each site's database at 4.2.7 again, its script folder empty."""
            for name in names[:count]:
                local.admin(admin, name, "drop", "--yes")
                made = local.admin(admin, name, "create", "--yes")
                if made.returncode != 0:
                    raise RuntimeError("create on %s: %s" % (name, made.stderr))
                scripts = os.path.join(local.sites[name]["folder"], "SQLOnlineScripts")
                if os.path.isdir(scripts):
                    for entry in os.listdir(scripts):
                        os.remove(os.path.join(scripts, entry))

        cores = os.cpu_count() or 1
        ticks = os.sysconf("SC_CLK_TCK")

        def servers_cpu():
            """CPU seconds the stand-ins and the script server have used so far (they run on, never reaped)."""
            total = 0.0
            for peer in local.peers:
                with open("/proc/%d/stat" % peer.process.pid) as handle:
                    fields = handle.read().rsplit(")", 1)[1].split()
                total += (int(fields[11]) + int(fields[12])) / ticks
            return total

        def children_cpu():
            usage = resource.getrusage(resource.RUSAGE_CHILDREN)
            return usage.ru_utime + usage.ru_stime

        cpu_used = {}

        def playbook(path, inventory_path, forks):
            """Wall time of one run; its CPU time (ansible-playbook with everything it started, and the servers)
            is kept in cpu_used[path, forks]."""
            cpu_before = children_cpu() + servers_cpu()
            started = time.monotonic()
            process = subprocess.run(["ansible-playbook", "-i", inventory_path, path, "--forks", str(forks)],
                                     env=env, cwd=local.work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     text=True)
            elapsed = time.monotonic() - started
            cpu_used[inventory_path, forks] = children_cpu() + servers_cpu() - cpu_before
            if process.returncode != 0:
                raise RuntimeError("%s failed:\n%s" % (path, process.stdout[-5000:]))
            return elapsed

        times = {}
        for count in (3, 6, 12):
            path = inventory(count)
            for forks in (1, 6):
                samples = []
                cpu = []
                for _ in range(args.rounds):
                    fresh(count)
                    samples.append(playbook(upgrade, path, forks))
                    cpu.append(cpu_used[path, forks])
                times[count, forks] = statistics.median(samples)
                # CPU time against what the cores could give in that wall time: near 100% means the run waited
                # for the processors, which more forks cannot shorten.
                busy = statistics.median(cpu) / (times[count, forks] * cores)
                rows.append(("upgrade %2d sites, forks %d" % (count, forks), "%.1f s" % times[count, forks],
                             "%.2f s/site, CPU %3.0f%%" % (times[count, forks] / count, 100 * busy), "", None))
        linear = times[12, 1] / times[3, 1]
        rows.append(("12 vs 3 sites, forks 1", "%.2fx" % linear, "expected 4x", "3.0x .. 5.0x",
                     3.0 <= linear <= 5.0))
        for count in (3, 6, 12):
            speedup = times[count, 1] / times[count, 6]
            expected = min(6, count, cores)
            rows.append(("forks 6 vs 1, %2d sites" % count, "%.2fx faster" % speedup,
                         "expected %dx (%d cores)" % (expected, cores), ">= %.1fx" % (0.6 * expected),
                         speedup >= 0.6 * expected))

        # The modules' own cost per task.
        one = inventory(1)
        site = local.sites[names[0]]
        fresh(1)

        def tasks_playbook(kind, count):
            path = os.path.join(local.work, "%s-%d.yml" % (kind, count))
            with open(path, "w") as handle:
                handle.write("---\n- hosts: molvar_sites\n  gather_facts: false\n  tasks:\n")
                for _ in range(count):
                    if kind == "module":
                        handle.write("    - zavik.molvar.site_info:\n        settings: %s\n        molvar_admin: %s\n"
                                     % (site["settings"], admin))
                    else:
                        handle.write("    - ansible.builtin.command:\n        argv: [%s, status, --json, --no-input,"
                                     " --settings, %s]\n      changed_when: false\n" % (admin, site["settings"]))
            return path

        per_task = {}
        for kind in ("module", "command"):
            per_task[kind] = []
        for round_number in range(args.rounds):
            # Alternating order, so neither always finds warmer caches.
            for kind in (("module", "command") if round_number % 2 == 0 else ("command", "module")):
                short = playbook(tasks_playbook(kind, 1), one, 1)
                long = playbook(tasks_playbook(kind, args.tasks + 1), one, 1)
                per_task[kind].append((long - short) / args.tasks)
        module = statistics.median(per_task["module"])
        command = statistics.median(per_task["command"])
        rows.append(("per task: site_info module", "%.0f ms" % (module * 1000), "", "", None))
        rows.append(("per task: command, same molvar-admin call", "%.0f ms" % (command * 1000), "", "", None))
        rows.append(("module vs command per task", "%.2fx" % (module / command), "", "<= 1.3x",
                     module / command <= 1.3))
    finally:
        local.stop()

    print("%-44s %-14s %-24s %-12s %s" % ("measure", "figure", "", "goal", "met"))
    for name, figure, note, goal, met in rows:
        verdict = "" if met is None else ("met" if met else "MISSED")
        print("%-44s %-14s %-24s %-12s %s" % (name, figure, note, goal, verdict))
    print("(medians over %d rounds on %d cores, load average %.1f at the end; the machine's load makes single "
          "figures noisy)" % (args.rounds, os.cpu_count() or 1, os.getloadavg()[0]))
    # The closing line every benchmark prints (bench/README.md, "Goals: met or missed").
    missed = [name for name, _, _, _, met in rows if met is False]
    print("\ngoals: %d met, %d missed" % (sum(1 for *_, met in rows if met), len(missed)))
    for name in missed:
        print("  missed: %s" % name)
    return 0 if not missed else 1


if __name__ == "__main__":
    sys.exit(main())
