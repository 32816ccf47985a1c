#!/usr/bin/env bash
# The collection's unit tests with ansible-test, on this machine's Python and Debian's pytest packages (no network).
# They run on a copy of the collection in a temporary folder outside any git checkout (inside one, ansible-test
# takes the checkout's file list, where a copy in the build folder is not), so its output stays out of the sources.
#   units.sh COLLECTION-DIR
set -euo pipefail
collection=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/molvar-ansible-units.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy="$work/ansible_collections/zavik/molvar"
mkdir -p "$copy"
cp -a "$collection/." "$copy/"
rm -rf "$copy/tests/output"
cd "$copy"
# Debian's python3 (where its pytest packages are), whatever python3 comes first on PATH.
PATH=/usr/bin:/bin ansible-test units --local --python-interpreter /usr/bin/python3 --color no
