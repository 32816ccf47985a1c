# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
"""The transfer module: a .zmd applied only when one of its eight values differs from the site's, read as
molvar-admin reads transfer files; the password and pincode never shown."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import codecs

import pytest

from ansible_collections.zavik.molvar.plugins.modules import transfer
from ansible_collections.zavik.molvar.tests.unit.plugins.modules.molvar_answers import SITE, answer, site_object

SAVED = (b"P_SQLSERVER=127.0.0.1,1433\r\nP_INLOGNAAM=sa\r\nP_PASWOORD=Pw-Secret=1\r\nP_DATABASE=master\r\n"
         b"P_ZOSID=12\r\nP_PINCODE=9911\r\nLocatieDatabase=/srv/molvar/site12/Databases\r\nBTWnummer=NL001\r\n")


@pytest.fixture
def zmd(tmp_path):
    def write(data):
        path = tmp_path / "site.zmd"
        path.write_bytes(data)
        return str(path)
    return write


def saved():
    return answer(0, site_object("transfer save", changed=True))


def test_the_same_values_change_nothing(run_module, zmd):
    # Other order, lower-case keys, lone LF, UTF-8 with its mark: the same eight values.
    same = codecs.BOM_UTF8 + b"\n".join(reversed(SAVED.replace(b"P_ZOSID", b"p_zosid").split(b"\r\n")))
    result, failed, fake = run_module(transfer, dict(settings=SITE, src=zmd(same)), [saved()],
                                      files=dict(save=SAVED))
    assert not failed and not result["changed"], result
    assert fake.words() == ["transfer save"]


@pytest.mark.parametrize("check", [False, True])
def test_a_changed_value_is_applied(run_module, zmd, check):
    changed = SAVED.replace(b"P_ZOSID=12", b"P_ZOSID=13").replace(b"Pw-Secret=1", b"Pw-Secret=2")
    opened = answer(0, site_object("transfer open", changed=True, changed_fields=["P_PASWOORD", "P_ZOSID"]))
    answers = [saved()] + ([] if check else [opened])
    result, failed, fake = run_module(transfer, dict(settings=SITE, src=zmd(changed)), answers, check=check,
                                      diff=True, files=dict(save=SAVED))
    assert not failed and result["changed"]
    assert result["changed_fields"] == ["P_PASWOORD", "P_ZOSID"]
    assert fake.words() == ["transfer save"] + ([] if check else ["transfer open --yes"])
    assert "Pw-Secret" not in repr(result)
    assert "P_PASWOORD: \"(hidden, changed)\"" in result["diff"]["after"]
    assert "P_ZOSID: \"13\"" in result["diff"]["after"]
    for call in fake.calls:
        # An inherited password must not take the stored one's place in the comparison.
        assert call["kwargs"]["environ_update"]["MOLVAR_SQL_PASSWORD"] == ""


def test_a_missing_settings_file_makes_a_new_site(run_module, zmd, tmp_path):
    missing = str(tmp_path / "new" / "MolvarSQLServer.xml")
    result, failed, fake = run_module(
        transfer, dict(settings=missing, src=zmd(SAVED)),
        [answer(1, dict(site=missing, command="transfer save", result="failed", error="missing")),
         answer(0, dict(site=missing, command="transfer open", result="done", changed=True))])
    assert not failed and result["changed"] and result["new_site"]
    assert len(result["changed_fields"]) == 8


def test_an_unreadable_site_fails(run_module, zmd, tmp_path):
    present = tmp_path / "MolvarSQLServer.xml"
    present.write_text("<Configuration/>")
    result, failed, fake = run_module(
        transfer, dict(settings=str(present), src=zmd(SAVED)),
        [answer(1, dict(site=str(present), command="transfer save", result="failed", error="cannot read"))])
    assert failed and "cannot read" in result["msg"] and result["rc"] == 1


def test_a_relative_source_is_refused(run_module):
    result, failed, fake = run_module(transfer, dict(settings=SITE, src="~/site.zmd"), [])
    assert failed and fake.calls == []


def test_windows_1252_is_read_as_molvar_admin_reads_it():
    values = transfer.transfer_values(b"P_SQLSERVER = host\r\nBTWnummer=caf\xe9=1\rP_ZOSID=1\n")
    assert values["P_SQLSERVER"] == ""
    assert values["BTWnummer"] == u"caf\u00e9=1"
    assert values["P_ZOSID"] == "1"
