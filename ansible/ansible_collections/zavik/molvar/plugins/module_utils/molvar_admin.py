# -*- coding: utf-8 -*-
# Copyright: (c) 2026, Zavik Molvar
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Runs molvar-admin for the modules of this collection and reads its JSON answers.

Every call is an argument list run without a shell, with nothing in it expanded (no ~, no $VAR), always with
--json and --no-input, so molvar-admin never waits for a person; --yes is added only to the call that makes the
change the module decided on. The SQL Server and script server passwords reach molvar-admin only through its
environment (MOLVAR_SQL_PASSWORD, MOLVAR_FTP_PASSWORD), never through its arguments, which every user of the
machine can read in the process list.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

EXIT_DONE = 0
EXIT_FAILED = 1
EXIT_WRONG_USE = 2

# The environment variables molvar-admin takes the two passwords from.
SQL_PASSWORD_VARIABLE = "MOLVAR_SQL_PASSWORD"
FTP_PASSWORD_VARIABLE = "MOLVAR_FTP_PASSWORD"


def common_argument_spec(sql=True, ftp=False):
    """The options every module shares: the site's settings file and molvar-admin; the passwords where the
    module's commands connect to the SQL Server (sql) or to the script server (ftp)."""
    argspec = dict(
        settings=dict(type="str"),
        molvar_admin=dict(type="str", default="molvar-admin"),
    )
    if sql:
        argspec.update(
            sql_password=dict(type="str", no_log=True),
            sql_fingerprint=dict(type="str"),
        )
    if ftp:
        argspec.update(ftp_password=dict(type="str", no_log=True))
    return argspec


def version_numbers(text, separator="."):
    """The numbers of a version text ("4.2.8", or "4-2-8" with separator "-"), or None when it is no version."""
    if text is None:
        return None
    text = text.strip()
    if not re.match(r"^[0-9]+(%s[0-9]+)*$" % re.escape(separator), text):
        return None
    return tuple(int(part) for part in text.split(separator))


def script_version(name):
    """The version a script named by its version brings the database to ("4-2-8.sql" -> "4.2.8"), or None."""
    base = name.rsplit("/", 1)[-1]
    if "." in base:
        base = base[:base.rindex(".")]
    if version_numbers(base, "-") is None:
        return None
    return base.replace("-", ".")


def compare_versions(a, b):
    """-1, 0 or 1 as version text a is older than, the same as or newer than b, number by number."""
    na = version_numbers(a) or ()
    nb = version_numbers(b) or ()
    width = max(len(na), len(nb))
    na = na + (0,) * (width - len(na))
    nb = nb + (0,) * (width - len(nb))
    return (na > nb) - (na < nb)


def diff_text(values):
    """A diff side as lines "key: value", in the order given."""
    lines = []
    for key, value in values:
        lines.append("%s: %s\n" % (key, json.dumps(value, ensure_ascii=False)))
    return "".join(lines)


class Answer(object):
    """What one molvar-admin call said: its exit code, its output, and the JSON objects of its standard output
    (one per line): the site object (the one that names the command) and the objects before it (one per script)."""

    def __init__(self, argv, rc, stdout, stderr):
        self.argv = argv
        self.rc = rc
        self.stdout = stdout or ""
        self.stderr = stderr or ""
        self.objects = []
        self.unreadable = []
        for line in self.stdout.splitlines():
            line = line.strip()
            if not line:
                continue
            try:
                value = json.loads(line)
            except ValueError:
                self.unreadable.append(line)
                continue
            if isinstance(value, dict):
                self.objects.append(value)
            else:
                self.unreadable.append(line)
        self.site = None
        for value in reversed(self.objects):
            if "command" in value:
                self.site = value
                break
        self.scripts = [value for value in self.objects if "script" in value and "command" not in value]

    @property
    def result(self):
        return (self.site or {}).get("result")

    @property
    def done(self):
        return self.rc == EXIT_DONE and self.result == "done"

    def error(self):
        """Why the call did not end done, in molvar-admin's own words where it gave them."""
        if self.site and self.site.get("error"):
            return self.site["error"]
        for value in reversed(self.scripts):
            if value.get("error"):
                return "%s: %s" % (value.get("script"), value["error"])
        lines = [line.strip() for line in self.stderr.splitlines() if line.strip()]
        # Wrong use is told on a line of its own that names the program, before the hint where to read more.
        for line in lines:
            if line.startswith("molvar-admin:"):
                return line[len("molvar-admin:"):].strip()
        if lines:
            return lines[-1]
        if self.unreadable:
            return "no JSON answer: %s" % self.unreadable[-1]
        return "no answer"


class MolvarAdmin(object):
    """molvar-admin on the managed host, for one site (the module's settings file)."""

    def __init__(self, module, sql=True, ftp=False):
        self.module = module
        params = module.params
        self.settings = params.get("settings")
        if self.settings is not None and not os.path.isabs(self.settings):
            # Taken as written: no ~ or $VAR is expanded, and a relative path would depend on the remote
            # working folder.
            module.fail_json(msg="settings must be an absolute path; %r is not (~ and $VAR are not expanded)"
                             % self.settings)
        self.program = self._program(params.get("molvar_admin") or "molvar-admin")
        self.environment = {}
        if sql and params.get("sql_password"):
            self.environment[SQL_PASSWORD_VARIABLE] = params["sql_password"]
        if ftp and params.get("ftp_password"):
            self.environment[FTP_PASSWORD_VARIABLE] = params["ftp_password"]
        self.fingerprint = params.get("sql_fingerprint") if sql else None
        self.calls = []

    def _program(self, name):
        if "/" in name:
            if not os.path.isabs(name):
                self.module.fail_json(msg="molvar_admin must be a command name or an absolute path; %r is neither"
                                      % name)
            if not os.access(name, os.X_OK) or os.path.isdir(name):
                self.module.fail_json(msg="molvar-admin was not found at %s (or cannot be run)" % name)
            return name
        return self.module.get_bin_path(name, required=True, opt_dirs=["/usr/lib/molvar-kit"])

    def argv(self, words, options=(), arguments=(), act=False):
        """The argument list of one call: the command's words, the options every call has, the command's own
        options, --yes when the call makes a change the module decided on, and the command's arguments after
        "--" (so a value that starts with "-" stays an argument)."""
        argv = [self.program] + list(words) + ["--json", "--no-input"]
        if self.settings is not None:
            argv += ["--settings", self.settings]
        if self.fingerprint:
            argv += ["--sql-fingerprint", self.fingerprint]
        argv += list(options)
        if act:
            argv.append("--yes")
        if arguments:
            argv += ["--"] + list(arguments)
        return argv

    def run(self, words, options=(), arguments=(), act=False, environment=None):
        argv = self.argv(words, options, arguments, act)
        env = dict(self.environment)
        if environment:
            env.update(environment)
        rc, stdout, stderr = self.module.run_command(argv, environ_update=env, expand_user_and_vars=False,
                                                     check_rc=False)
        self.calls.append(argv)
        return Answer(argv, rc, stdout, stderr)

    def fail(self, answer, what, **result):
        """Fails the task with molvar-admin's reason, exit code and output."""
        if answer.rc == EXIT_WRONG_USE:
            reason = "molvar-admin refused the call (wrong use, or a question that needs an answer): %s" % (
                answer.error())
        elif answer.rc is None or answer.rc < 0 or answer.rc >= 128:
            reason = "molvar-admin was stopped (exit %s): %s" % (answer.rc, answer.error())
        else:
            reason = answer.error()
        if answer.site and answer.site.get("site"):
            result.setdefault("site", answer.site["site"])
        self.module.fail_json(msg="%s: %s" % (what, reason), rc=answer.rc, stdout=answer.stdout,
                              stderr=answer.stderr, cmd=answer.argv, **result)

    def require(self, answer, what, **result):
        """The answer's site object when the call ended done; fails the task otherwise."""
        if not answer.done or answer.site is None:
            self.fail(answer, what, **result)
        return answer.site

    def status(self, remote=False, update=False):
        """The site as `molvar-admin status` sees it (read-only; never asks)."""
        options = []
        if remote:
            options.append("--remote")
        if update:
            options.append("--update")
        answer = self.run(["status"], options)
        return answer, self.require(answer, "molvar-admin status")


def database_state(module, status):
    """The site database's presence from a status object; fails the task when the server could not tell."""
    database = status.get("database") or {}
    present = database.get("present")
    if present is None:
        server = status.get("server") or {}
        module.fail_json(msg="the SQL Server of %s cannot say whether the site database is there: %s"
                         % (status.get("site"), server.get("error") or "no answer"), site=status.get("site"))
    return database


def ensure_site_value(module, admin, key, wanted, words, arguments):
    """Brings one value of the site database (a key of the status object, such as vat_number) to wanted with the
    command words + arguments, only when it differs; exits the module with the result."""
    dummy, status = admin.status()
    database = status.get("database") or {}
    site = status.get("site")
    name = database.get("name") or "the site database"
    current = status.get(key)
    result = dict(changed=current != wanted, site=site, before={key: current}, after={key: wanted})
    result[key] = wanted
    result["previous"] = current
    if database.get("present") is not True:
        if not module.check_mode:
            module.fail_json(msg="%s is not on the SQL Server of %s; its %s cannot be set" % (name, site, key),
                             site=site)
        # Check mode after a task that would have made the database: it would be set.
        result["changed"] = True
        result["msg"] = "%s is not on the server yet; %s would be set once it is" % (name, key)
    elif result["changed"] and not module.check_mode:
        answer = admin.run(words, arguments=arguments, act=True)
        done = admin.require(answer, "molvar-admin %s" % " ".join(words), site=site, previous=current)
        result["changed"] = bool(done.get("changed", True))
        if isinstance(done.get("after"), dict) and key in done["after"]:
            result["after"] = {key: done["after"][key]}
            result[key] = done["after"][key]
    if module._diff:
        result["diff"] = dict(before_header="%s (%s)" % (name, site), after_header="%s (%s)" % (name, site),
                              before=diff_text(sorted(result["before"].items())),
                              after=diff_text(sorted(result["after"].items())))
    module.exit_json(**result)
