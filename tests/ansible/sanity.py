#!/usr/bin/python3
"""The checks of ansible-test sanity that need no network, run on the collection with Debian's own tools.

    sanity.py COLLECTION-DIR

ansible-test sanity installs pinned tools from the Python package index into virtual environments of its own, which
a machine without that index cannot do; the same checkers are run here directly: ansible-test's module validator
(validate-modules, with the argument specs), its code-smell scripts, its pylint plugins and settings for
collections, pycodestyle with its ignore list, its yamllint rules (also for the DOCUMENTATION, EXAMPLES and RETURN
blocks), compilation, ansible-doc for every module, and a build of the collection with ansible-galaxy. Prints each
check's findings and ends with exit code 1 when there is any.
"""

import glob
import json
import os
import subprocess
import sys
import tempfile

PYTHON = "/usr/bin/python3"
SANITY = "/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity"


def files(root):
    """The collection's files, relative to its root, as ansible-test would test them (no build output)."""
    found = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in ("output", "__pycache__", ".pytest_cache"))
        for name in sorted(names):
            if name.endswith((".pyc", ".tar.gz")):
                continue
            found.append(os.path.relpath(os.path.join(folder, name), root))
    return found


def selected(paths, rules):
    """The paths a code-smell script's settings (its .json) ask for."""
    out = []
    for path in paths:
        if "prefixes" in rules and not any(path.startswith(p) for p in rules["prefixes"]):
            continue
        if "extensions" in rules and os.path.splitext(path)[1] not in rules["extensions"]:
            continue
        if "files" in rules and os.path.basename(path) not in rules["files"]:
            continue
        out.append(path)
    return out


def run(name, command, root, env=None, ok_codes=(0,), stdin=None):
    environment = dict(os.environ)
    environment.update(env or {})
    process = subprocess.run(command, cwd=root, env=environment, input=stdin, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True)
    output = process.stdout.strip()
    passed = process.returncode in ok_codes and not (output and name.startswith("code-smell"))
    print("%s %s" % ("PASS" if passed else "FAIL", name))
    if not passed:
        print("  exit %d" % process.returncode)
        for line in output.splitlines():
            print("  " + line)
    return passed, output


def main():
    root = os.path.abspath(sys.argv[1])
    collections_root = os.path.dirname(os.path.dirname(os.path.dirname(root)))
    env = {"ANSIBLE_COLLECTIONS_PATH": collections_root, "ANSIBLE_NOCOLOR": "1",
           "PYTHONPATH": collections_root, "ANSIBLE_LOCAL_TEMP": tempfile.mkdtemp(prefix="molvar-sanity-")}
    paths = files(root)
    python_files = [p for p in paths if p.endswith(".py")]
    modules = [p for p in python_files if p.startswith("plugins/modules/")]
    results = []

    results.append(run("compile", [PYTHON, "-m", "py_compile"] + python_files, root, env)[0])

    for module in modules:
        name = "zavik.molvar." + os.path.splitext(os.path.basename(module))[0]
        passed, output = run("ansible-doc " + name, ["ansible-doc", "--json", name], root, env)
        if passed:
            doc = json.loads(output)[name]["doc"]
            for part in ("short_description", "options", "attributes"):
                if not doc.get(part):
                    print("FAIL ansible-doc %s: no %s" % (name, part))
                    passed = False
        results.append(passed)

    validator = os.path.join(SANITY, "validate-modules")
    passed, output = run("validate-modules",
                         [PYTHON, os.path.join(validator, "validate.py"), "--format", "json", "--arg-spec",
                          "--collection", os.path.relpath(root, collections_root), "--collection-version",
                          "1.0.0"] + modules, root, dict(env, PYTHONPATH=validator + ":" + collections_root),
                         ok_codes=(0, 3))
    if passed:
        findings = json.loads(output)
        for path, report in sorted(findings.items()):
            for item in report["errors"] + report["warnings"]:
                print("  %s: %s %s" % (path, item["code"], item["msg"]))
                passed = False
        if not passed:
            print("FAIL validate-modules (findings above)")
    results.append(passed)

    for settings in sorted(glob.glob(os.path.join(SANITY, "code-smell", "*.json"))):
        name = os.path.splitext(os.path.basename(settings))[0]
        with open(settings) as handle:
            rules = json.load(handle)
        if rules.get("intercept"):
            continue  # changelog: the collection keeps no changelog fragments
        targets = selected(paths, rules)
        if rules.get("all_targets"):
            targets = paths
        if not targets and not rules.get("include_directories"):
            continue
        results.append(run("code-smell " + name, [PYTHON, os.path.join(SANITY, "code-smell", name + ".py")],
                           root, env, stdin="\n".join(targets) + "\n")[0])

    ignore = open(os.path.join(SANITY, "pep8", "current-ignore.txt")).read().split()
    results.append(run("pep8", [PYTHON, "-m", "pycodestyle", "--max-line-length", "160",
                                "--ignore", ",".join(ignore)] + python_files, root, env)[0])

    pylint = os.path.join(SANITY, "pylint")
    results.append(run("pylint", [PYTHON, "-m", "pylint", "--rcfile", os.path.join(pylint, "config", "collection.cfg"),
                                  "--load-plugins", "deprecated,string_format,unwanted", "--score", "n",
                                  "--collection-name", "zavik.molvar", "--collection-version", "1.0.0"]
                       + [p for p in python_files if p.startswith("plugins/")], root,
                       dict(env, PYTHONPATH=os.path.join(pylint, "plugins") + ":" + collections_root,
                            ANSIBLE_TEST_MODULES_PATH="plugins/modules",
                            ANSIBLE_TEST_MODULE_UTILS_PATH="plugins/module_utils"))[0])

    yaml_files = [p for p in paths if p.endswith((".yml", ".yaml"))] + modules
    passed, output = run("yamllint", [PYTHON, os.path.join(SANITY, "yamllint", "yamllinter.py")], root, env,
                         stdin="\n".join(yaml_files) + "\n")
    if passed and output:
        for message in json.loads(output).get("messages", []):
            print("  %(path)s:%(line)s:%(column)s: %(code)s %(message)s" % message)
            passed = False
        if not passed:
            print("FAIL yamllint (findings above)")
    results.append(passed)

    with tempfile.TemporaryDirectory() as out:
        results.append(run("ansible-galaxy collection build",
                           ["ansible-galaxy", "collection", "build", "--output-path", out, root], root, env)[0])

    failed = results.count(False)
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
