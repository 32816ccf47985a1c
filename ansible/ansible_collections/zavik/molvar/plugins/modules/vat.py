#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: vat
short_description: The VAT number of company 1 of a Zavik Molvar site
version_added: 1.0.0
description:
  - Sets the VAT number of the default company (company 1) in the site database with C(molvar-admin vat), only
    when C(molvar-admin status) shows another number.
options:
  vat_number:
    description:
      - The VAT number, exactly as it is to stand in the company record (at most 20 characters).
    type: str
    required: true
extends_documentation_fragment:
  - zavik.molvar.molvar_admin
  - zavik.molvar.molvar_admin.attributes
  - zavik.molvar.molvar_admin.sql
attributes:
  check_mode:
    support: full
    details: The change is predicted from C(molvar-admin status). When the site database is not on the server yet
      (a task before would make it), check mode predicts the number would be set.
  diff_mode:
    support: full
    details: Shows C(vat_number) before and after.
notes:
  - The VAT number in the settings file (C(BTWnummer)) stays as it is; M(zavik.molvar.transfer) sets it.
seealso:
  - module: zavik.molvar.site_info
author:
  - Zavik Molvar (@zavik)
"""

EXAMPLES = r"""
- name: Company 1 has the site's VAT number
  zavik.molvar.vat:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    vat_number: NL001234567B01
    sql_password: "{{ vault_sql_password }}"
"""

RETURN = r"""
site:
  description: Absolute path of the site's settings file.
  returned: always
  type: str
  sample: /srv/molvar/site12/MolvarSQLServer.xml
vat_number:
  description: The VAT number of company 1 after the task (as it would be, in check mode).
  returned: success
  type: str
  sample: NL001234567B01
previous:
  description: The VAT number of company 1 before the task; null without a site database.
  returned: success
  type: str
  sample: NL009999999B01
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import (
    MolvarAdmin, common_argument_spec, ensure_site_value)


def main():
    argspec = common_argument_spec(sql=True)
    argspec.update(vat_number=dict(type="str", required=True))
    module = AnsibleModule(argument_spec=argspec, supports_check_mode=True)
    admin = MolvarAdmin(module, sql=True)
    wanted = module.params["vat_number"]
    if "\n" in wanted or "\r" in wanted:
        module.fail_json(msg="vat_number must be one line")
    ensure_site_value(module, admin, "vat_number", wanted, ["vat"], [wanted])


if __name__ == "__main__":
    main()
