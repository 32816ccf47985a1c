#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: database
short_description: The site database of a Zavik Molvar site on its SQL Server
version_added: 1.0.0
description:
  - Makes the site database C(MOLVAR_<ZOS ID>) present, attached, absent or detached on the SQL Server that the
    site's settings name, through C(molvar-admin create), C(attach), C(drop) and C(detach).
  - Reads the database's state with C(molvar-admin status) first and acts only where it differs from I(state). A
    database that is present is never created again, one that is absent is never dropped.
options:
  state:
    description:
      - C(present) creates the database with its files at the location of the settings when it is not on the
        server. When its files are at the location but the database is not on the server, the task fails (creating
        would find the files in the way); C(attached) attaches them.
      - C(attached) attaches the database files at the location when the database is not on the server; the task
        fails when the files are not there.
      - C(absent) drops the database, with its files, when it is on the server.
      - C(detached) detaches the database from the server when it is there; its files stay at the location.
    type: str
    choices: [present, attached, absent, detached]
    default: present
extends_documentation_fragment:
  - zavik.molvar.molvar_admin
  - zavik.molvar.molvar_admin.attributes
  - zavik.molvar.molvar_admin.sql
attributes:
  check_mode:
    support: full
    details: The change is predicted from C(molvar-admin status); nothing is created, attached, dropped or detached.
  diff_mode:
    support: full
    details: Shows C(database_present) and C(files_at_location) before and after.
seealso:
  - module: zavik.molvar.site_info
author:
  - Zavik Molvar (@zavik)
"""

EXAMPLES = r"""
- name: The site database is there
  zavik.molvar.database:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    state: present
    sql_password: "{{ vault_sql_password }}"

- name: Move the database to another server, step one
  zavik.molvar.database:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    state: detached
"""

RETURN = r"""
site:
  description: Absolute path of the site's settings file.
  returned: always
  type: str
  sample: /srv/molvar/site12/MolvarSQLServer.xml
action:
  description: The molvar-admin command that ran (or would run in check mode), or null when the state was right.
  returned: success
  type: str
  sample: create
database:
  description: The site database's C(name), C(data_file) and C(log_file) as molvar-admin status names them.
  returned: success
  type: dict
  sample: {"name": "MOLVAR_12", "data_file": "/srv/molvar/site12/Databases/MOLVAR_12.mdf",
           "log_file": "/srv/molvar/site12/Databases/MOLVAR_12_log.ldf"}
before:
  description: C(database_present) and C(files_at_location) before the task.
  returned: success
  type: dict
  sample: {"database_present": false, "files_at_location": false}
after:
  description: C(database_present) and C(files_at_location) after the task (predicted in check mode).
  returned: success
  type: dict
  sample: {"database_present": true, "files_at_location": true}
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import (
    MolvarAdmin, common_argument_spec, database_state, diff_text)

# What each state asks of the database on the server and of its files, when the task acts.
AFTER = dict(
    present=dict(database_present=True, files_at_location=True),
    attached=dict(database_present=True, files_at_location=True),
    absent=dict(database_present=False, files_at_location=False),
    detached=dict(database_present=False, files_at_location=True),
)


def decide(state, present, files):
    """The command that brings the database to state, None when it is there already, or a reason to fail."""
    if state in ("present", "attached") and present:
        return None, None
    if state in ("absent", "detached") and not present:
        return None, None
    if state == "present":
        if files:
            return None, ("the files of the site database are at the location but the database is not on the "
                          "server; state=attached attaches them")
        return "create", None
    if state == "attached":
        if not files:
            return None, "there are no files of the site database at the location to attach"
        return "attach", None
    return ("drop" if state == "absent" else "detach"), None


def main():
    argspec = common_argument_spec(sql=True)
    argspec.update(state=dict(type="str", default="present", choices=["present", "attached", "absent", "detached"]))
    module = AnsibleModule(argument_spec=argspec, supports_check_mode=True)
    admin = MolvarAdmin(module, sql=True)
    state = module.params["state"]

    dummy, status = admin.status()
    database = database_state(module, status)
    site = status.get("site")
    before = dict(database_present=bool(database.get("present")),
                  files_at_location=bool(database.get("files_at_location")))
    names = dict((key, database.get(key)) for key in ("name", "data_file", "log_file"))
    action, problem = decide(state, before["database_present"], before["files_at_location"])
    if problem:
        module.fail_json(msg="%s: %s" % (names.get("name") or "site database", problem), site=site,
                         before=before, database=names)

    result = dict(changed=action is not None, site=site, action=action, database=names, before=before,
                  after=dict(before))
    if action is not None:
        result["after"] = dict(AFTER[state])
        if not module.check_mode:
            answer = admin.run([action], act=True)
            done = admin.require(answer, "molvar-admin %s" % action, site=site, action=action, before=before)
            result["changed"] = bool(done.get("changed", True))
            if isinstance(done.get("after"), dict):
                result["after"] = dict((key, bool(done["after"].get(key, result["after"][key])))
                                       for key in ("database_present", "files_at_location"))
    if module._diff:
        result["diff"] = dict(before_header="%s (%s)" % (names.get("name"), site),
                              after_header="%s (%s)" % (names.get("name"), site),
                              before=diff_text(sorted(result["before"].items())),
                              after=diff_text(sorted(result["after"].items())))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
