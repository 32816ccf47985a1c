#!/usr/bin/env bash
# The README's molvar-admin example in the demo, run as written from a plain shell (test tst_demo_admin): with the
# demo environment up (scripts/run.sh --with), the demo program folder's molvar-admin lists the signed scripts on
# the demo's script server over TLS, fetches them and runs them, with nothing from run.sh's environment: the demo's
# settings name its certificate authority, which molvar-admin reads as the tool does.
#   demo_admin.sh SOURCE-DIR BUILD-DIR DEMO-DIR
set -euo pipefail
if [ "${1:-}" = --inside ]; then
    program=$MOLVAR_PROGRAM_FOLDER
    # A shell of its own: only what a person's login shell would have.
    plain() { env -i PATH=/usr/bin:/bin HOME="$HOME" MOLVAR_PROTECTION_KEY="$MOLVAR_PROTECTION_KEY" "$@"; }
    pending=$(plain "$program/molvar-admin" scripts pending)
    [ "$pending" = "$(printf '4-2-8.sql\n4-2-9.sql\n4-3-0.sql')" ] || {
        printf 'FAILED: scripts pending said:\n%s\n' "$pending" >&2
        exit 1
    }
    plain "$program/molvar-admin" scripts fetch && plain "$program/molvar-admin" scripts run --yes >"$program/../run.out"
    grep -qx 'Site .*: gelukt (versie 4.2.7 -> 4.3.0)' "$program/../run.out" || {
        cat "$program/../run.out" >&2
        printf 'FAILED: the demo database did not reach 4.3.0\n' >&2
        exit 1
    }
    exit 0
fi
root=$1 build=$2 demo=$3
rm -rf "$demo"
env DISPLAY=:none MOLVAR_SKIP_BUILD=1 MOLVAR_BUILD_DIR="$build" MOLVAR_DEMO_DIR="$demo" \
    MOLVAR_PROTECTION_KEY="$demo.key/protection.key" \
    "$root/scripts/run.sh" --reset --with "$root/tests/demo/demo_admin.sh" --inside
