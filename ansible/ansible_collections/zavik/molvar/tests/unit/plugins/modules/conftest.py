# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
"""Runs a module of the collection in the test process against canned molvar-admin answers."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

import pytest

from ansible.module_utils import basic
from ansible.module_utils.common.text.converters import to_bytes
from ansible_collections.zavik.molvar.tests.unit.plugins.modules.molvar_answers import PROGRAM, FakeAdmin, ModuleExit


@pytest.fixture
def run_module(monkeypatch):
    """run_module(module, params, answers, check=False, diff=False) -> (result, failed, fake)."""

    def run(module, params, answers, check=False, diff=False, files=None):
        args = dict(params)
        args["_ansible_check_mode"] = check
        args["_ansible_diff"] = diff
        args["_ansible_remote_tmp"] = "/tmp"
        args["_ansible_keep_remote_files"] = False
        monkeypatch.setattr(basic, "_ANSIBLE_ARGS", to_bytes(json.dumps({"ANSIBLE_MODULE_ARGS": args})))
        fake = FakeAdmin(answers, files)
        monkeypatch.setattr(basic.AnsibleModule, "run_command", lambda self, a, **kw: fake(a, **kw))
        monkeypatch.setattr(basic.AnsibleModule, "get_bin_path", lambda self, name, *a, **kw: PROGRAM)

        def exit_json(self, **result):
            raise ModuleExit(result, False)

        def fail_json(self, **result):
            raise ModuleExit(result, True)

        monkeypatch.setattr(basic.AnsibleModule, "exit_json", exit_json)
        monkeypatch.setattr(basic.AnsibleModule, "fail_json", fail_json)
        with pytest.raises(ModuleExit) as ended:
            module.main()
        return ended.value.result, ended.value.failed, fake

    return run
