# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Reading molvar-admin's answers and comparing versions as molvar-admin does."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest

from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import (
    Answer, compare_versions, script_version, version_numbers)


@pytest.mark.parametrize("a,b,order", [
    ("4.2.9", "4.2.10", -1),
    ("4.2.10", "4.2.9", 1),
    ("4.3", "4.3.0", 0),
    ("10.0", "9.9.9", 1),
    ("4.2.7", "4.2.7", 0),
])
def test_versions_compare_number_by_number(a, b, order):
    assert compare_versions(a, b) == order


@pytest.mark.parametrize("name,version", [
    ("4-2-8.sql", "4.2.8"),
    ("4-2-8.SQL", "4.2.8"),
    ("patch.sql", None),
    ("4-2-x.sql", None),
    ("4.2.8.sql", None),
])
def test_a_script_name_carries_its_version(name, version):
    assert script_version(name) == version


def test_no_version():
    assert version_numbers(None) is None
    assert version_numbers("") is None
    assert version_numbers(" 4.2 ") == (4, 2)


def test_the_site_object_is_the_one_that_names_the_command():
    stdout = ('{"site": "/s", "script": "4-2-8.sql", "result": "done", "version": "4.2.8"}\n'
              '{"site": "/s", "script": "4-2-9.sql", "result": "failed", "error": "boom"}\n'
              '{"site": "/s", "command": "scripts run", "result": "failed", "version_after": "4.2.8"}\n')
    answer = Answer(["molvar-admin"], 1, stdout, "molvar-admin: 4-2-9.sql mislukt\n")
    assert answer.site["command"] == "scripts run"
    assert [value["script"] for value in answer.scripts] == ["4-2-8.sql", "4-2-9.sql"]
    assert not answer.done
    # The site object has no error of its own: the failing script's is the reason.
    assert answer.error() == "4-2-9.sql: boom"


@pytest.mark.parametrize("rc,stdout,stderr,done,reason", [
    (0, '{"site": "/s", "command": "status", "result": "done"}\n', "", True, "no answer"),
    (0, "", "", False, "no answer"),
    (0, "Database met succes geopend\n", "", False, "no JSON answer: Database met succes geopend"),
    (2, "", "molvar-admin: onbekende optie: --no-input\nZie molvar-admin status --help.\n", False,
     "onbekende optie: --no-input"),
    (1, "", "Fout: de server antwoordt niet\nControleer de poort 1433.\n", False, "Controleer de poort 1433."),
    (1, '{"site": "/s", "command": "create", "result": "failed", "error": "CREATE DATABASE failed."}\n', "", False,
     "CREATE DATABASE failed."),
    (1, '{"site": "/s", "command": "status", "result": "done"}\n', "", False, "no answer"),
])
def test_done_needs_exit_zero_and_result_done(rc, stdout, stderr, done, reason):
    answer = Answer(["molvar-admin"], rc, stdout, stderr)
    assert answer.done is done
    if not done:
        assert answer.error() == reason
