#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: transfer
short_description: Apply a configuration transfer file (.zmd) to a Zavik Molvar site
version_added: 1.0.0
description:
  - Takes the eight settings of a configuration transfer file (SQL Server, login, password, database, ZOS ID,
    pincode, database location, VAT number) into the site's settings file with C(molvar-admin transfer open),
    only when one of them differs from the site's. A site whose settings file is missing is made.
  - The site's current settings are read with C(molvar-admin transfer save) into a private temporary file, which is
    removed at once; the module compares the values as molvar-admin reads transfer files (byte-order mark,
    Windows-1252, keys without regard to case, the first line of a key wins).
options:
  src:
    description:
      - Absolute path of the C(.zmd) file on the managed host. Taken as written; C(~) and C($VAR) are not
        expanded.
      - The file carries the SQL Server password in plain text; copy it to the host with C(no_log) and C(diff)
        off, and remove it afterwards.
    type: str
    required: true
extends_documentation_fragment:
  - zavik.molvar.molvar_admin
  - zavik.molvar.molvar_admin.attributes
attributes:
  check_mode:
    support: full
    details: The fields that would change are found as without check mode; the settings file is not written.
  diff_mode:
    support: full
    details: Shows the eight settings before and after; the password and the pincode only as hidden, and whether
      they change.
seealso:
  - module: zavik.molvar.site_info
author:
  - Zavik Molvar (@zavik)
"""

EXAMPLES = r"""
- name: Put the site's transfer file on the host
  ansible.builtin.copy:
    src: "sites/{{ inventory_hostname }}.zmd"
    dest: /srv/molvar/site12/site.zmd
    mode: "0600"
  no_log: true
  diff: false

- name: Apply it
  zavik.molvar.transfer:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    src: /srv/molvar/site12/site.zmd
"""

RETURN = r"""
site:
  description: Absolute path of the site's settings file.
  returned: always
  type: str
  sample: /srv/molvar/site12/MolvarSQLServer.xml
changed_fields:
  description: The settings that changed (that would change, in check mode), by their keys in the file.
  returned: success
  type: list
  elements: str
  sample: ["P_ZOSID", "LocatieDatabase"]
new_site:
  description: Whether the site's settings file was missing, so that the site is made.
  returned: success
  type: bool
"""

import codecs
import os
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import (
    FTP_PASSWORD_VARIABLE, SQL_PASSWORD_VARIABLE, MolvarAdmin, common_argument_spec, diff_text)

# The keys of a transfer file, in the order molvar-admin writes them.
KEYS = ("P_SQLSERVER", "P_INLOGNAAM", "P_PASWOORD", "P_DATABASE", "P_ZOSID", "P_PINCODE", "LocatieDatabase",
        "BTWnummer")
SECRET_KEYS = ("P_PASWOORD", "P_PINCODE")
# The largest transfer file molvar-admin reads.
LARGEST = 1024 * 1024


def transfer_values(data):
    """The eight values of a transfer file's bytes, read as molvar-admin reads them."""
    for mark, encoding in ((codecs.BOM_UTF8, "utf-8"), (codecs.BOM_UTF16_LE, "utf-16-le"),
                           (codecs.BOM_UTF16_BE, "utf-16-be")):
        if data.startswith(mark):
            text = data[len(mark):].decode(encoding, "replace")
            break
    else:
        text = data.decode("cp1252", "replace")
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    values = {}
    for key in KEYS:
        values[key] = ""
        for line in lines:
            if "=" in line and line.split("=", 1)[0].lower() == key.lower():
                values[key] = line.split("=", 1)[1]
                break
    return values


def read_file(module, path, what):
    try:
        if not os.path.isfile(path):
            module.fail_json(msg="%s %s is no file" % (what, path))
        if os.path.getsize(path) > LARGEST:
            module.fail_json(msg="%s %s is larger than a transfer file can be" % (what, path))
        with open(path, "rb") as handle:
            return handle.read()
    except (IOError, OSError) as error:
        module.fail_json(msg="%s %s cannot be read: %s" % (what, path, error))


def shown(values, key, changed):
    if key in SECRET_KEYS:
        return "(hidden, changed)" if key in changed else "(hidden)"
    return values.get(key)


def main():
    argspec = common_argument_spec(sql=False)
    argspec.update(src=dict(type="str", required=True))
    module = AnsibleModule(argument_spec=argspec, supports_check_mode=True)
    src = module.params["src"]
    if not os.path.isabs(src):
        module.fail_json(msg="src must be an absolute path; %r is not (~ and $VAR are not expanded)" % src)
    admin = MolvarAdmin(module, sql=False)
    wanted = transfer_values(read_file(module, src, "The transfer file"))

    # A password of the environment would stand in the saved file in place of the stored one.
    environment = {SQL_PASSWORD_VARIABLE: "", FTP_PASSWORD_VARIABLE: ""}
    folder = tempfile.mkdtemp(prefix="molvar-transfer-", dir=module.tmpdir)
    try:
        current_path = os.path.join(folder, "current.zmd")
        answer = admin.run(["transfer", "save"], arguments=[current_path], environment=environment)
        site = (answer.site or {}).get("site") or module.params.get("settings")
        new_site = False
        if answer.done:
            current = transfer_values(read_file(module, current_path, "The site's settings"))
        elif site and not os.path.lexists(site):
            # No settings file yet: transfer open makes the site.
            new_site = True
            current = dict((key, None) for key in KEYS)
        else:
            admin.fail(answer, "molvar-admin transfer save (reading the site's settings)")
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    changed_fields = [key for key in KEYS if current[key] != wanted[key]]
    result = dict(changed=bool(changed_fields), site=site, changed_fields=changed_fields, new_site=new_site)
    if changed_fields and not module.check_mode:
        answer = admin.run(["transfer", "open"], arguments=[src], act=True, environment=environment)
        done = admin.require(answer, "molvar-admin transfer open", **result)
        result["site"] = done.get("site", site)
        if isinstance(done.get("changed"), bool):
            result["changed"] = done["changed"]
    if module._diff:
        result["diff"] = dict(
            before_header=result["site"], after_header=result["site"],
            before="" if new_site else diff_text([(key, shown(current, key, changed_fields)) for key in KEYS]),
            after=diff_text([(key, shown(wanted, key, changed_fields)) for key in KEYS]))
    module.exit_json(**result)


if __name__ == "__main__":
    main()
