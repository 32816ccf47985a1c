# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Canned molvar-admin answers, and a stand-in for run_command that hands them out."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

SITE = "/srv/molvar/site12/MolvarSQLServer.xml"
PROGRAM = "/usr/bin/molvar-admin"


class ModuleExit(Exception):
    """The module ended: result holds what it returned, failed whether it failed."""

    def __init__(self, result, failed):
        super(ModuleExit, self).__init__(result)
        self.result = result
        self.failed = failed


def site_object(command, result="done", **details):
    """A site object as molvar-admin writes it with --json."""
    value = dict(site=SITE, command=command, result=result)
    value.update(details)
    return value


def status_object(present=True, files=True, version="4.2.7", vat="NL001", business="courier", **more):
    value = site_object("status", changed=False,
                        server=dict(reachable=True, encryption=dict(session="encrypted", certificate="authority")),
                        database=dict(name="MOLVAR_12", present=present, files_at_location=files,
                                      data_file="/srv/molvar/site12/Databases/MOLVAR_12.mdf",
                                      log_file="/srv/molvar/site12/Databases/MOLVAR_12_log.ldf"),
                        version=version if present else None, vat_number=vat if present else None,
                        business_type=business if present else None,
                        scripts=dict(pending=[], skipped=[]))
    value.update(more)
    return value


def answer(rc, *objects, **kw):
    """One canned call: exit code, the JSON lines of stdout, stderr."""
    stdout = "".join(json.dumps(value) + "\n" for value in objects)
    return (rc, stdout, kw.get("stderr", ""))


class FakeAdmin(object):
    """Stands in for run_command: hands out the answers in order and keeps every call."""

    def __init__(self, answers, files=None):
        self.answers = list(answers)
        self.calls = []
        self.files = files or {}

    def __call__(self, args, **kwargs):
        if not self.answers:
            raise AssertionError("molvar-admin called more often than the test expects: %r" % (args,))
        rc, stdout, stderr = self.answers.pop(0)
        self.calls.append(dict(args=args, kwargs=kwargs, rc=rc))
        # transfer save writes the file it is given.
        if "save" in args and rc == 0:
            path = args[-1]
            with open(path, "wb") as handle:
                handle.write(self.files["save"])
        return rc, stdout, stderr

    def words(self):
        """Each call as its command words plus "--yes" / "--dry-run" where given."""
        out = []
        for call in self.calls:
            args = call["args"]
            words = []
            for word in args[1:]:
                if word.startswith("-"):
                    break
                words.append(word)
            for flag in ("--dry-run", "--yes", "--remote"):
                if flag in args:
                    words.append(flag)
            out.append(" ".join(words))
        return out
