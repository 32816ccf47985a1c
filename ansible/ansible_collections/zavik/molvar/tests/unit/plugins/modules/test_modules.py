# -*- coding: utf-8 -*-
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
"""What each module makes of molvar-admin's answers: ok, changed or failed, which calls it makes (--yes only on the
call that acts, nothing that acts in check mode), and that the passwords travel only in the environment."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import pytest

from ansible_collections.zavik.molvar.plugins.modules import business_type, database, scripts, site_info, vat
from ansible_collections.zavik.molvar.tests.unit.plugins.modules.molvar_answers import (
    SITE, answer, site_object, status_object)

SQL_PASSWORD = "Sql-Secret-4711"
FTP_PASSWORD = "Ftp-Secret-0815"
BASE = dict(settings=SITE, sql_password=SQL_PASSWORD)
WITH_FTP = dict(BASE, ftp_password=FTP_PASSWORD)

UNREACHABLE = site_object("status", result="failed", changed=False,
                          server=dict(reachable=False, error="Unable to connect: Adaptive Server is unavailable"),
                          database=dict(name="MOLVAR_12", present=None, files_at_location=False),
                          version=None, vat_number=None, business_type=None,
                          error="Unable to connect: Adaptive Server is unavailable")


def would_run(*names, **kw):
    before = kw.get("before", "4.2.7")
    objects = [dict(site=SITE, script=name, result="would-run", signature="unchecked", version_before=before,
                    version_after=name[:-4].replace("-", ".")) for name in names]
    after = names[-1][:-4].replace("-", ".") if names else before
    objects.append(site_object("scripts run", dry_run=True, changed=False, would_change=bool(names),
                               version_before=before, version_after=after, scripts=list(names)))
    return answer(0, *objects)


def ran(*names, **kw):
    """A scripts run answer: the names done, then optionally one failed."""
    before = kw.get("before", "4.2.7")
    failed = kw.get("failed")
    objects = []
    version = before
    for name in names:
        version = name[:-4].replace("-", ".")
        objects.append(dict(site=SITE, script=name, result="done", version=version))
    if failed:
        objects.append(dict(site=SITE, script=failed, result="failed", version=version,
                            error="Invalid object name 'Ritten'.", statement="ALTER TABLE Ritten ADD rit_x int"))
    objects.append(site_object("scripts run", result="failed" if failed else "done", changed=bool(names),
                               version_before=before, version_after=version,
                               **(dict(error="Invalid object name 'Ritten'.") if failed else {})))
    return answer(1 if failed else 0, *objects)


def fetched(*names):
    objects = [dict(site=SITE, script=name, result="fetched") for name in names]
    objects.append(site_object("scripts fetch", changed=bool(names), fetched=list(names)))
    return answer(0, *objects)


def remote_status(offered, local=(), present=True, version="4.2.7"):
    listing = [dict(name=name, local=False) for name in offered] + [dict(name=name, local=True) for name in local]
    value = status_object(present=present, version=version, remote=dict(scripts=listing))
    if not present:
        value["scripts"] = dict(pending=[dict(name=name, version=name[:-4], signature="unchecked")
                                         for name in local], skipped=[])
    return answer(0, value)


THREE = ("4-2-8.sql", "4-2-9.sql", "4-3-0.sql")

# module, extra params, answers, check mode, expected outcome, expected calls
CASES = [
    ("database present and there", database, dict(state="present"), [answer(0, status_object())], False, "ok",
     ["status"]),
    ("database present, made", database, dict(state="present"),
     [answer(0, status_object(present=False, files=False)),
      answer(0, site_object("create", changed=True, before=dict(database_present=False, files_at_location=False),
                            after=dict(database_present=True, files_at_location=True)))],
     False, "changed", ["status", "create --yes"]),
    ("database present, create refused by the server", database, dict(state="present"),
     [answer(0, status_object(present=False, files=False)),
      answer(1, site_object("create", result="failed", changed=False, error="CREATE DATABASE failed."))],
     False, "failed", ["status", "create --yes"]),
    ("database present, only its files there", database, dict(state="present"),
     [answer(0, status_object(present=False, files=True))], False, "failed", ["status"]),
    ("database attached from its files", database, dict(state="attached"),
     [answer(0, status_object(present=False, files=True)), answer(0, site_object("attach", changed=True))],
     False, "changed", ["status", "attach --yes"]),
    ("database attached, no files", database, dict(state="attached"),
     [answer(0, status_object(present=False, files=False))], False, "failed", ["status"]),
    ("database absent, dropped", database, dict(state="absent"),
     [answer(0, status_object()), answer(0, site_object("drop", changed=True))], False, "changed",
     ["status", "drop --yes"]),
    ("database absent already", database, dict(state="absent"), [answer(0, status_object(present=False))], False,
     "ok", ["status"]),
    ("database detached", database, dict(state="detached"),
     [answer(0, status_object()), answer(0, site_object("detach", changed=True))], False, "changed",
     ["status", "detach --yes"]),
    ("database, server unreachable", database, dict(state="present"), [answer(1, UNREACHABLE)], False, "failed",
     ["status"]),
    ("database, a question off a terminal", database, dict(state="present"),
     [answer(2, stderr="molvar-admin: \"status\" needs --yes\n")], False, "failed", ["status"]),
    ("database, output that is no JSON", database, dict(state="present"), [(0, "Database met succes geopend\n", "")],
     False, "failed", ["status"]),
    ("database predicted in check mode", database, dict(state="present"),
     [answer(0, status_object(present=False, files=False))], True, "changed", ["status"]),
    ("database dropped, predicted", database, dict(state="absent"), [answer(0, status_object())], True, "changed",
     ["status"]),
    ("database right, check mode", database, dict(state="present"), [answer(0, status_object())], True, "ok",
     ["status"]),

    ("vat the same", vat, dict(vat_number="NL001"), [answer(0, status_object(vat="NL001"))], False, "ok",
     ["status"]),
    ("vat set", vat, dict(vat_number="-NL002"),
     [answer(0, status_object(vat="NL001")),
      answer(0, site_object("vat", changed=True, before=dict(vat_number="NL001"), after=dict(vat_number="-NL002")))],
     False, "changed", ["status", "vat --yes"]),
    ("vat predicted", vat, dict(vat_number="NL002"), [answer(0, status_object(vat="NL001"))], True, "changed",
     ["status"]),
    ("vat without a database", vat, dict(vat_number="NL002"), [answer(0, status_object(present=False))], False,
     "failed", ["status"]),
    ("vat without a database, check mode", vat, dict(vat_number="NL002"), [answer(0, status_object(present=False))],
     True, "changed", ["status"]),
    ("vat refused", vat, dict(vat_number="NL002"),
     [answer(0, status_object(vat="NL001")), answer(1, site_object("vat", result="failed", error="Invalid column"))],
     False, "failed", ["status", "vat --yes"]),

    ("business type set", business_type, dict(business_type="taxi"),
     [answer(0, status_object(business="courier")), answer(0, site_object("business-type", changed=True))],
     False, "changed", ["status", "business-type --yes"]),
    ("business type the same", business_type, dict(business_type="taxi"),
     [answer(0, status_object(business="taxi"))], False, "ok", ["status"]),
    ("business type from other", business_type, dict(business_type="courier"),
     [answer(0, status_object(business="other"))], True, "changed", ["status"]),
    ("business type declined", business_type, dict(business_type="taxi"),
     [answer(0, status_object(business="courier")),
      answer(2, site_object("business-type", result="declined", error="--yes is nodig"))],
     False, "failed", ["status", "business-type --yes"]),

    ("scripts: nothing new", scripts, {}, [fetched(), would_run()], False, "ok",
     ["scripts fetch", "scripts run --dry-run"]),
    ("scripts: three fetched and run", scripts, {}, [fetched(*THREE), would_run(*THREE), ran(*THREE)], False,
     "changed", ["scripts fetch", "scripts run --dry-run", "scripts run --yes"]),
    ("scripts: fetched earlier, run now", scripts, {}, [fetched(), would_run(*THREE), ran(*THREE)], False,
     "changed", ["scripts fetch", "scripts run --dry-run", "scripts run --yes"]),
    ("scripts: up to a version", scripts, dict(version="4.2.9"),
     [fetched(*THREE), would_run(*THREE), ran("4-2-8.sql", "4-2-9.sql")], False, "changed",
     ["scripts fetch", "scripts run --dry-run", "scripts run --yes"]),
    ("scripts: the database past the version", scripts, dict(version="4.2.7"), [fetched(), would_run(*THREE)],
     False, "ok", ["scripts fetch", "scripts run --dry-run"]),
    ("scripts: the second script fails", scripts, {},
     [fetched(), would_run(*THREE), ran("4-2-8.sql", failed="4-2-9.sql")], False, "failed",
     ["scripts fetch", "scripts run --dry-run", "scripts run --yes"]),
    ("scripts: the dry run refuses a signature", scripts, {},
     [fetched(), answer(1, site_object("scripts run", result="refused", dry_run=True, changed=False,
                                       would_change=False, error="De handtekening van 4-2-8.sql klopt niet"))],
     False, "failed", ["scripts fetch", "scripts run --dry-run"]),
    ("scripts: the script server cannot be reached", scripts, {},
     [answer(1, site_object("scripts fetch", result="failed", changed=False, fetched=[],
                            error="Script server 127.0.0.1:1: Connection refused"))],
     False, "failed", ["scripts fetch"]),
    ("scripts: only local ones", scripts, dict(fetch=False), [would_run("4-2-8.sql"), ran("4-2-8.sql")], False,
     "changed", ["scripts run --dry-run", "scripts run --yes"]),
    ("scripts predicted from the offer", scripts, {}, [remote_status(THREE), would_run()], True, "changed",
     ["status --remote", "scripts run --dry-run"]),
    ("scripts predicted, nothing to do", scripts, {}, [remote_status([], local=THREE), would_run()], True, "ok",
     ["status --remote", "scripts run --dry-run"]),
    ("scripts predicted before the database is made", scripts, {}, [remote_status(THREE, present=False)], True,
     "changed", ["status --remote"]),
    ("scripts predicted, script server down", scripts, {},
     [answer(0, status_object(remote=dict(error="Connection refused")))], True, "failed", ["status --remote"]),

    ("site facts", site_info, {}, [answer(0, status_object())], False, "ok", ["status"]),
    ("site facts in check mode", site_info, dict(remote=True), [answer(0, status_object(remote=dict(scripts=[])))],
     True, "ok", ["status --remote"]),
    ("site facts, server unreachable", site_info, {}, [answer(1, UNREACHABLE)], False, "failed", ["status"]),
]


@pytest.mark.parametrize("name,module,params,answers,check,expected,calls", CASES, ids=[c[0] for c in CASES])
def test_answers(run_module, name, module, params, answers, check, expected, calls):
    result, failed, fake = run_module(module, dict(WITH_FTP if module in (scripts, site_info) else BASE, **params),
                                      answers, check=check, diff=True)
    outcome = "failed" if failed else ("changed" if result.get("changed") else "ok")
    assert outcome == expected, result
    assert fake.words() == calls
    assert not fake.answers, "answers left unused"
    if failed:
        assert result["msg"]
        # A failure of molvar-admin itself comes with its exit code and output; a failure the module found in a
        # good answer (the database's files in the way, say) with its reason alone.
        if fake.calls and fake.calls[-1]["rc"] != 0 or "no JSON" in name:
            assert result["rc"] == fake.calls[-1]["rc"]
            assert "stdout" in result and "stderr" in result and result["cmd"] == fake.calls[-1]["args"]
    for call in fake.calls:
        args = call["args"]
        kwargs = call["kwargs"]
        # An argument list, run without a shell and without expanding ~ or $VAR.
        assert isinstance(args, list)
        assert kwargs.get("use_unsafe_shell", False) is False
        assert kwargs.get("expand_user_and_vars") is False
        assert args[:1] == ["/usr/bin/molvar-admin"]
        assert "--json" in args and "--no-input" in args
        assert args[args.index("--settings") + 1] == SITE
        # The passwords only in the environment of the call.
        for password in (SQL_PASSWORD, FTP_PASSWORD):
            assert not any(password in arg for arg in args)
        assert kwargs["environ_update"].get("MOLVAR_SQL_PASSWORD") == SQL_PASSWORD
    # --yes only on the call that acts, never in check mode, never on a call that only reads.
    for call, words in zip(fake.calls, fake.words()):
        acting = words.split(" --")[0] in ("create", "attach", "drop", "detach", "vat", "business-type") or (
            words == "scripts run --yes")
        assert ("--yes" in call["args"]) == (acting and not check)


def test_script_server_password_goes_to_the_script_commands(run_module):
    result, failed, fake = run_module(scripts, WITH_FTP, [fetched(), would_run()])
    assert not failed
    assert all(call["kwargs"]["environ_update"].get("MOLVAR_FTP_PASSWORD") == FTP_PASSWORD for call in fake.calls)


def test_up_to_a_version_names_the_scripts(run_module):
    result, failed, fake = run_module(scripts, dict(BASE, version="4-2-9"),
                                      [fetched(), would_run(*THREE), ran("4-2-8.sql", "4-2-9.sql")])
    assert not failed and result["changed"]
    run = fake.calls[-1]["args"]
    assert run[run.index("--"):] == ["--", "4-2-8.sql", "4-2-9.sql"]
    assert result["version_after"] == "4.2.9"
    assert result["scripts_run"] == ["4-2-8.sql", "4-2-9.sql"]


def test_a_failed_script_is_told_with_the_versions(run_module):
    result, failed, fake = run_module(scripts, BASE, [fetched(), would_run(*THREE),
                                                      ran("4-2-8.sql", failed="4-2-9.sql")])
    assert failed
    assert result["rc"] == 1
    assert result["version_before"] == "4.2.7" and result["version_after"] == "4.2.8"
    assert result["scripts_run"] == ["4-2-8.sql"]
    assert result["failed_script"]["script"] == "4-2-9.sql"
    assert "Invalid object name 'Ritten'." in result["msg"]


def test_check_mode_predicts_the_version_and_its_diff(run_module):
    result, failed, fake = run_module(scripts, BASE, [remote_status(("4-2-9.sql", "4-3-0.sql")),
                                                      would_run("4-2-8.sql")], check=True, diff=True)
    assert not failed and result["changed"]
    assert result["scripts_run"] == list(THREE)
    assert result["scripts_fetched"] == ["4-2-9.sql", "4-3-0.sql"]
    assert result["version_before"] == "4.2.7" and result["version_after"] == "4.3.0"
    assert result["diff"]["before"] == 'version: "4.2.7"\n'
    assert result["diff"]["after"].startswith('version: "4.3.0"\n')


def test_vat_number_is_an_argument_after_the_options(run_module):
    result, failed, fake = run_module(vat, dict(BASE, vat_number="-x"), [
        answer(0, status_object(vat="NL001")), answer(0, site_object("vat", changed=True))])
    assert not failed
    assert fake.calls[1]["args"][-2:] == ["--", "-x"]


@pytest.mark.parametrize("settings", ["site12/MolvarSQLServer.xml", "~/MolvarSQLServer.xml",
                                      "$HOME/MolvarSQLServer.xml"])
def test_a_settings_path_that_is_not_absolute_is_refused(run_module, settings):
    result, failed, fake = run_module(database, dict(settings=settings), [])
    assert failed and "absolute" in result["msg"]
    assert fake.calls == []


def test_variables_in_a_path_are_passed_as_written(run_module):
    path = "/srv/$SITE/~x/MolvarSQLServer.xml"
    result, failed, fake = run_module(database, dict(settings=path), [answer(0, status_object())])
    assert not failed
    assert fake.calls[0]["args"][fake.calls[0]["args"].index("--settings") + 1] == path


def test_without_passwords_the_environment_names_none(run_module):
    result, failed, fake = run_module(database, dict(settings=SITE), [answer(0, status_object())])
    assert not failed
    assert "MOLVAR_SQL_PASSWORD" not in fake.calls[0]["kwargs"]["environ_update"]


def test_the_passwords_are_no_log_options():
    from ansible_collections.zavik.molvar.plugins.module_utils.molvar_admin import common_argument_spec
    argspec = common_argument_spec(sql=True, ftp=True)
    assert argspec["sql_password"]["no_log"] is True
    assert argspec["ftp_password"]["no_log"] is True
