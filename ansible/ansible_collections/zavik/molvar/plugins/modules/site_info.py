#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: site_info
short_description: Facts of a Zavik Molvar site from molvar-admin status
version_added: 1.0.0
description:
  - Reads what C(molvar-admin status) tells of one site, whether its SQL Server answers and how the connection is
    encrypted, whether the site database C(MOLVAR_<ZOS ID>) is there and where its files are, the database's
    version, the VAT number of company 1, the business type, and the upgrade scripts waiting in the site's
    script folder.
  - Changes nothing; in check mode it reads all the same.
options:
  remote:
    description:
      - Also log in to the script server and list the scripts it offers (C(--remote)).
    type: bool
    default: false
  update:
    description:
      - Also ask the update server whether a newer version of the kit is offered (C(--update)).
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
  diff_mode:
    support: none
notes:
  - The task fails when the site's SQL Server cannot be reached; the facts molvar-admin could gather are
    returned all the same.
seealso:
  - module: zavik.molvar.database
  - module: zavik.molvar.scripts
author:
  - Zavik Molvar (@zavik)
"""

EXAMPLES = r"""
- name: Read the site's facts
  zavik.molvar.site_info:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    sql_password: "{{ vault_sql_password }}"
  register: site

- name: Show the database version
  ansible.builtin.debug:
    msg: "{{ site.database.name }} is at version {{ site.version }}"
"""

RETURN = r"""
site:
  description: Absolute path of the site's settings file.
  returned: always
  type: str
  sample: /srv/molvar/site12/MolvarSQLServer.xml
server:
  description: Whether the SQL Server answered (C(reachable)), its error when not, and the encryption of the session.
  returned: success
  type: dict
  sample: {"reachable": true, "encryption": {"session": "encrypted", "certificate": "authority"}}
database:
  description:
    - The site database C(name), whether it is on the server (C(present)), whether its files lie at the location of
      the settings (C(files_at_location)), and the paths C(data_file) and C(log_file).
  returned: success
  type: dict
  sample: {"name": "MOLVAR_12", "present": true, "files_at_location": true,
           "data_file": "/srv/molvar/site12/Databases/MOLVAR_12.mdf",
           "log_file": "/srv/molvar/site12/Databases/MOLVAR_12_log.ldf"}
version:
  description: The version stamped in the site database; null without a database or version record.
  returned: success
  type: str
  sample: 4.2.8
vat_number:
  description: The VAT number of company 1; null without a database.
  returned: success
  type: str
  sample: NL001234567B01
business_type:
  description: How the amount columns are set up, C(taxi), C(courier) or C(other); null without a database.
  returned: success
  type: str
  sample: taxi
scripts:
  description: The scripts waiting in the site's script folder (C(pending)), those that do not run by themselves
    (C(skipped)), and C(error) when the database's version is no version.
  returned: success
  type: dict
  sample: {"pending": [{"name": "4-2-9.sql", "version": "4-2-9", "signature": "verified"}], "skipped": []}
remote:
  description: The scripts the script server offers (C(scripts), each with C(name) and C(local)), or its C(error).
  returned: when I(remote=true)
  type: dict
update:
  description: What the update server offers, as C(molvar-admin update check) tells it.
  returned: when I(update=true)
  type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import MolvarAdmin, common_argument_spec

# The keys of the status object that are the site's facts.
FACTS = ("site", "server", "database", "version", "vat_number", "business_type", "scripts", "remote", "update")


def main():
    argspec = common_argument_spec(sql=True, ftp=True)
    argspec.update(remote=dict(type="bool", default=False), update=dict(type="bool", default=False))
    module = AnsibleModule(argument_spec=argspec, supports_check_mode=True)
    admin = MolvarAdmin(module, sql=True, ftp=True)
    options = []
    if module.params["remote"]:
        options.append("--remote")
    if module.params["update"]:
        options.append("--update")
    answer = admin.run(["status"], options)
    facts = dict((key, answer.site[key]) for key in FACTS if answer.site and key in answer.site)
    if not answer.done:
        admin.fail(answer, "molvar-admin status", **facts)
    module.exit_json(changed=False, **facts)


if __name__ == "__main__":
    main()
