#!/usr/bin/env bash
# The collection's unit tests with ansible-test, on this machine's Python and Debian's pytest packages (no network):
# a copy of the collection in WORK-DIR, so ansible-test's output stays out of the source tree.
#   units.sh COLLECTION-DIR WORK-DIR
set -euo pipefail
collection=$1 work=$2
copy="$work/ansible_collections/zavik/molvar"
rm -rf "$work"
mkdir -p "$copy"
cp -a "$collection/." "$copy/"
rm -rf "$copy/tests/output"
cd "$copy"
# Debian's python3 (where its pytest packages are), whatever python3 comes first on PATH.
PATH=/usr/bin:/bin exec ansible-test units --local --python-interpreter /usr/bin/python3 --color no
