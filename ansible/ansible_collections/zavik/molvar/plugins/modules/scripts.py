#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: scripts
short_description: Upgrade the database of a Zavik Molvar site with the maker's SQL scripts
version_added: 1.0.0
description:
  - Fetches the upgrade scripts that the site's script server offers into the site's script folder
    (C(molvar-admin scripts fetch)) and runs the scripts newer than the database's version in version order, each
    stamping its version (C(molvar-admin scripts run)), up to the newest or up to I(version).
  - Asks C(molvar-admin scripts run --dry-run) first which scripts would run and to which version; runs nothing
    when no script is newer than the database. The first script that fails stops the run and fails the task, with
    the versions before and after and the scripts that ran.
  - With a publisher key in the site's settings, only scripts with a valid signature run; the dry run tells of a
    refused signature before any script runs, and the task fails then without running one.
options:
  version:
    description:
      - Run the scripts up to this version (for example C(4.2.9)) and no further. Scripts of newer versions may be
        fetched, but stay in the script folder.
      - By default every script newer than the database runs.
      - A database already at or past this version is left as it is; scripts never take it back.
    type: str
  fetch:
    description:
      - Fetch what the script server offers before running. With C(false) only the scripts already in the site's
        script folder run.
    type: bool
    default: true
  passive:
    description:
      - Passive FTP connections to the script server (C(--passive)).
    type: bool
    default: false
extends_documentation_fragment:
  - zavik.molvar.molvar_admin
  - zavik.molvar.molvar_admin.attributes
  - zavik.molvar.molvar_admin.sql
  - zavik.molvar.molvar_admin.ftp
attributes:
  check_mode:
    support: full
    details:
      - Nothing is fetched or run. The prediction joins what C(molvar-admin status --remote) says the script server
        offers with what C(molvar-admin scripts run --dry-run) says of the scripts in the site's folder.
      - When the site database is not on the server yet (a task before would make it), the versions it would start
        from are unknown; the prediction then names the scripts on offer.
  diff_mode:
    support: full
    details: Shows the database's C(version) before and after, and the scripts that run.
notes:
  - To upgrade many sites at once, run this module over an inventory of sites with C(forks); a site whose script
    fails stops there, the others go on. The collection's C(docs/upgrade-sites.yml) is such a playbook.
seealso:
  - module: zavik.molvar.site_info
author:
  - Zavik Molvar (@zavik)
"""

EXAMPLES = r"""
- name: Upgrade the site to the newest version on offer
  zavik.molvar.scripts:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    sql_password: "{{ vault_sql_password }}"
    ftp_password: "{{ vault_ftp_password }}"
  register: upgrade

- name: Upgrade no further than 4.2.9
  zavik.molvar.scripts:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    version: 4.2.9
"""

RETURN = r"""
site:
  description: Absolute path of the site's settings file.
  returned: always
  type: str
  sample: /srv/molvar/site12/MolvarSQLServer.xml
version_before:
  description: The database's version before the task; null without a version record.
  returned: always
  type: str
  sample: 4.2.7
version_after:
  description: The database's version after the task (as it would be, in check mode). After a failed script, the
    version of the last script that ran.
  returned: always
  type: str
  sample: 4.3.0
scripts_run:
  description: The scripts that ran, in order (that would run, in check mode).
  returned: always
  type: list
  elements: str
  sample: ["4-2-8.sql", "4-2-9.sql", "4-3-0.sql"]
scripts_fetched:
  description: The scripts fetched from the script server (that would be fetched, in check mode).
  returned: always
  type: list
  elements: str
  sample: ["4-2-8.sql", "4-2-9.sql", "4-3-0.sql"]
failed_script:
  description: The script that failed, with molvar-admin's C(error) and the C(statement) that was running.
  returned: when a script failed
  type: dict
  sample: {"script": "4-2-9.sql", "error": "Invalid object name 'Ritten'.", "statement": "ALTER TABLE Ritten ..."}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import (
    MolvarAdmin, common_argument_spec, compare_versions, diff_text, script_version, version_numbers)


def version_order(names):
    """Script names sorted by the versions they carry (names without a version left out)."""
    versioned = [name for name in names if script_version(name) is not None]
    return sorted(versioned, key=lambda name: (version_numbers(script_version(name)), name))


def up_to(names, target):
    """The names (in their order) whose versions are not newer than target (all without a target)."""
    if target is None:
        return list(names)
    return [name for name in names if script_version(name) is not None
            and compare_versions(script_version(name), target) <= 0]


def newer_than(names, version):
    if version_numbers(version) is None:
        return list(names)
    return [name for name in names if compare_versions(script_version(name), version) > 0]


class Upgrade(object):
    def __init__(self, module):
        self.module = module
        self.admin = MolvarAdmin(module, sql=True, ftp=True)
        params = module.params
        self.target = None
        if params["version"] is not None:
            target = params["version"].strip().replace("-", ".")
            if version_numbers(target) is None:
                module.fail_json(msg="version must be digit groups joined by '.', such as 4.2.9; %r is not"
                                 % params["version"])
            self.target = target
        self.passive = ["--passive"] if params["passive"] else []
        self.result = dict(changed=False, site=params.get("settings"), version_before=None, version_after=None,
                           scripts_run=[], scripts_fetched=[])

    def fail(self, answer, what):
        self.admin.fail(answer, what, **self.result)

    def dry_run(self, names=()):
        answer = self.admin.run(["scripts", "run"], ["--dry-run"], arguments=names)
        if not answer.done or answer.site is None:
            self.fail(answer, "molvar-admin scripts run --dry-run")
        site = answer.site
        self.result["site"] = site.get("site", self.result["site"])
        order = site.get("scripts")
        if order is None:
            order = [value["script"] for value in answer.scripts if value.get("result") == "would-run"]
        return site, list(order)

    def apply(self):
        if self.module.params["fetch"]:
            answer = self.admin.run(["scripts", "fetch"], self.passive)
            site = answer.site or {}
            fetched = site.get("fetched")
            if fetched is None:
                fetched = [value["script"] for value in answer.scripts if value.get("result") == "fetched"]
            self.result["scripts_fetched"] = list(fetched)
            self.result["changed"] = bool(fetched)
            if not answer.done:
                self.fail(answer, "molvar-admin scripts fetch")
        site, order = self.dry_run()
        before = site.get("version_before")
        self.result.update(version_before=before, version_after=before)
        chosen = up_to(order, self.target)
        if not chosen:
            return
        # Without a limit, or when the limit takes every script on offer, the run takes its own choice; otherwise
        # the scripts up to the limit are named, in version order.
        names = [] if chosen == order else chosen
        answer = self.admin.run(["scripts", "run"], arguments=names, act=True)
        ran = [value["script"] for value in answer.scripts if value.get("result") == "done"]
        site = answer.site or {}
        self.result["scripts_run"] = ran
        self.result["version_after"] = site.get("version_after", before)
        if not answer.done:
            failed = [value for value in answer.scripts if value.get("result") not in ("done", "skipped")]
            if failed:
                self.result["failed_script"] = dict((key, failed[0].get(key))
                                                    for key in ("script", "error", "statement") if key in failed[0])
            # A script that failed part-way may have changed the database all the same.
            self.result["changed"] = self.result["changed"] or bool(ran) or site.get("changed") is True
            self.fail(answer, "molvar-admin scripts run")
        self.result["changed"] = self.result["changed"] or bool(site.get("changed", bool(ran)))

    def predict(self):
        fetch = self.module.params["fetch"]
        options = ["--remote"] if fetch else []
        answer = self.admin.run(["status"], options + (self.passive if fetch else []))
        status = self.admin.require(answer, "molvar-admin status", **self.result)
        self.result["site"] = status.get("site", self.result["site"])
        database = status.get("database") or {}
        before = status.get("version")
        offered = []
        if fetch:
            remote = status.get("remote") or {}
            if remote.get("error"):
                self.module.fail_json(msg="the script server of %s: %s" % (self.result["site"], remote["error"]),
                                      **self.result)
            offered = [entry["name"] for entry in remote.get("scripts") or [] if not entry.get("local")]
        self.result["scripts_fetched"] = offered
        if database.get("present"):
            site, local = self.dry_run()
            before = site.get("version_before", before)
        else:
            self.result["msg"] = ("%s is not on the server yet; the scripts on offer would run once it is"
                                  % (database.get("name") or "the site database"))
            local = [entry["name"] for entry in (status.get("scripts") or {}).get("pending") or []]
        run = up_to(version_order(set(local) | set(newer_than(version_order(offered), before))), self.target)
        self.result.update(version_before=before, scripts_run=run,
                           version_after=script_version(run[-1]) if run else before)
        self.result["changed"] = bool(offered) or bool(run)

    def diff(self):
        site = self.result["site"]
        return dict(before_header=site, after_header=site,
                    before=diff_text([("version", self.result["version_before"])]),
                    after=diff_text([("version", self.result["version_after"]),
                                     ("scripts_run", self.result["scripts_run"])]))


def main():
    argspec = common_argument_spec(sql=True, ftp=True)
    argspec.update(version=dict(type="str"), fetch=dict(type="bool", default=True),
                   passive=dict(type="bool", default=False))
    module = AnsibleModule(argument_spec=argspec, supports_check_mode=True)
    upgrade = Upgrade(module)
    if module.check_mode:
        upgrade.predict()
    else:
        upgrade.apply()
    if module._diff:
        upgrade.result["diff"] = upgrade.diff()
    module.exit_json(**upgrade.result)


if __name__ == "__main__":
    main()
