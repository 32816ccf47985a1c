# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    # The site and molvar-admin: every module.
    DOCUMENTATION = r"""
options:
  settings:
    description:
      - Absolute path of the site's settings file C(MolvarSQLServer.xml) on the managed host.
      - The path is taken as written; C(~) and C($VAR) are not expanded.
      - When left out, molvar-admin takes its own default, which for the Debian package C(molvar-kit) is the
        managed user's own settings file C($XDG_DATA_HOME/MolvarSQL/MolvarSQLServer.xml)
        (C(~/.local/share/MolvarSQL/MolvarSQLServer.xml)).
    type: str
  molvar_admin:
    description:
      - The molvar-admin program on the managed host, as a command name looked up on C(PATH) (and in
        C(/usr/lib/molvar-kit)) or as an absolute path.
    type: str
    default: molvar-admin
requirements:
  - molvar-admin of the Zavik Molvar kit (Debian package C(molvar-kit)) on the managed host, with C(status),
    C(--no-input) and C(--dry-run).
notes:
  - Every call of molvar-admin is an argument list run without a shell, with C(--json --no-input); C(--yes) is
    given only to the call that makes the change the module decided on.
"""

    # The SQL Server login: modules whose commands connect to the site's SQL Server.
    SQL = r"""
options:
  sql_password:
    description:
      - Password of the site's SQL Server login, in place of the one stored in the settings file.
      - Handed to molvar-admin in its environment (C(MOLVAR_SQL_PASSWORD)), never on its command line. Do not
        set C(MOLVAR_SQL_PASSWORD) with the task keyword C(environment) instead, which puts it into the
        command that starts the module.
    type: str
  sql_fingerprint:
    description:
      - SHA-256 fingerprint of the SQL Server's certificate for a site whose encryption is pinned
        (molvar-admin C(--sql-fingerprint)). Without it, a pinned site must have its fingerprint stored already.
    type: str
"""

    # The script server login: modules whose commands connect to the script server.
    FTP = r"""
options:
  ftp_password:
    description:
      - Password of the site's script server login, in place of the one stored in the settings file.
      - Handed to molvar-admin in its environment (C(MOLVAR_FTP_PASSWORD)), never on its command line.
    type: str
"""

    # What the attributes mean; each module says how far it supports them.
    ATTRIBUTES = r"""
attributes:
  check_mode:
    description: Can run in check mode and then tells whether it would change the site, without changing it.
  diff_mode:
    description: Returns what changed (or would change, in check mode) when run with C(--diff).
"""
