#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: business_type
short_description: The business type of a Zavik Molvar site (taxi or courier)
version_added: 1.0.0
description:
  - Sets the six computed amount columns of the site database up for a taxi company (amounts with VAT) or a courier
    company (amounts without VAT) with C(molvar-admin business-type), only when C(molvar-admin status) shows
    another business type.
options:
  business_type:
    description:
      - The business type the site database is set up for.
    type: str
    required: true
    choices: [taxi, courier]
extends_documentation_fragment:
  - zavik.molvar.molvar_admin
  - zavik.molvar.molvar_admin.attributes
  - zavik.molvar.molvar_admin.sql
attributes:
  check_mode:
    support: full
    details: The change is predicted from C(molvar-admin status). When the site database is not on the server yet
      (a task before would make it), check mode predicts the type would be set.
  diff_mode:
    support: full
    details: Shows C(business_type) before and after.
notes:
  - molvar-admin sets the columns up in the current database of the settings (C(P_DATABASE)), as the tool does.
seealso:
  - module: zavik.molvar.site_info
author:
  - Zavik Molvar (@zavik)
"""

EXAMPLES = r"""
- name: The site is a taxi company
  zavik.molvar.business_type:
    settings: /srv/molvar/site12/MolvarSQLServer.xml
    business_type: taxi
    sql_password: "{{ vault_sql_password }}"
"""

RETURN = r"""
site:
  description: Absolute path of the site's settings file.
  returned: always
  type: str
  sample: /srv/molvar/site12/MolvarSQLServer.xml
business_type:
  description: The business type after the task (as it would be, in check mode).
  returned: success
  type: str
  sample: taxi
previous:
  description: The business type before the task, C(taxi), C(courier) or C(other); null without a site database.
  returned: success
  type: str
  sample: courier
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import (
    MolvarAdmin, common_argument_spec, ensure_site_value)


def main():
    argspec = common_argument_spec(sql=True)
    argspec.update(business_type=dict(type="str", required=True, choices=["taxi", "courier"]))
    module = AnsibleModule(argument_spec=argspec, supports_check_mode=True)
    admin = MolvarAdmin(module, sql=True)
    wanted = module.params["business_type"]
    ensure_site_value(module, admin, "business_type", wanted, ["business-type"], [wanted])


if __name__ == "__main__":
    main()
