#!/usr/bin/env bash
# The demo's update signing key across runs of scripts/run.sh (test tst_demo_signing_key): made once, owner-only,
# kept on the next run, made again when its public half is gone (--reset removes the whole demo folder with it); the settings hold its public key
# as UpdatePublicKey and are made again (the old file kept) whenever they hold another key. The walk-through shows
# that the tool checks the signature with it.
#   demo_signing_key.sh SOURCE-DIR BUILD-DIR DEMO-DIR
set -euo pipefail
root=$1 build=$2 demo=$3
settings="$demo/program/MolvarSQLServer.xml"
manifest="$demo/www/ridurezizu/MolvarSQL/Updates.txt"

fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}
# Sets the environment up and ends at once; no display is used (--with runs "true" instead of the tool).
run_demo() {
    env DISPLAY=:none MOLVAR_SKIP_BUILD=1 MOLVAR_BUILD_DIR="$build" MOLVAR_DEMO_DIR="$demo" \
        "$root/scripts/run.sh" "$@" --with true 2>"$demo.log" || { cat "$demo.log" >&2; fail "run.sh $*"; }
}
key_in_settings() { sed -n 's:.*<AppUpdate1_UpdatePublicKey>\(.*\)</AppUpdate1_UpdatePublicKey>.*:\1:p' "$settings"; }
kept_settings() { find "$demo/program" -name 'MolvarSQLServer.xml.*' | wc -l; }
# The signature molvar-release makes for the served file with the demo's secret key.
signature_now() {
    "$build/tools/molvar-release/molvar-release" manifest "$demo/www/ridurezizu/MolvarSQL/MolvarSQL" \
        --url "$(sed -n 's/^DownloadFileURL=//p' "$manifest")" --key "$demo/release.key" |
        sed -n 's/^Ed25519Signature=//p'
}

rm -rf "$demo"
run_demo --reset
[ -f "$demo/.molvar-demo" ] || fail "the new demo folder is not marked as the demo's"
[ "$(stat -c %a "$demo")" = 700 ] || fail "the demo folder is not owner-only"
[ "$(stat -c %a "$settings")" = 600 ] || fail "the settings file is not owner-only"
[ "$(stat -c %a "$demo/release.key")" = 600 ] || fail "the secret key is not owner-only"
public=$(cat "$demo/release.key.pub")
[ -n "$public" ] || fail "no public key was written"
[ "$(key_in_settings)" = "$public" ] || fail "the settings do not hold the demo's public key"
grep -q '^Ed25519Signature=.' "$manifest" || fail "the served manifest is not signed"
[ "$(sed -n 's/^Ed25519Signature=//p' "$manifest")" = "$(signature_now)" ] ||
    fail "the served manifest is not signed with the demo's key"
secret=$(cat "$demo/release.key")

# The next run keeps key and settings.
run_demo
[ "$(cat "$demo/release.key")" = "$secret" ] || fail "the key was not reused"
[ "$(kept_settings)" = 0 ] || fail "settings holding the demo's key were made again"

# A key typed in by hand: the settings are made again with the demo's key, the old file kept.
sed -i "s:<AppUpdate1_UpdatePublicKey>.*</AppUpdate1_UpdatePublicKey>:<AppUpdate1_UpdatePublicKey>AAAA</AppUpdate1_UpdatePublicKey>:" \
    "$settings"
run_demo
[ "$(key_in_settings)" = "$public" ] || fail "the settings were not made again with the demo's key"
[ "$(kept_settings)" = 1 ] || fail "the settings with the other key were not kept"

# The public half lost: a new pair, and the settings follow it.
rm "$demo/release.key.pub"
run_demo
[ "$(cat "$demo/release.key")" != "$secret" ] || fail "no new key pair was made"
[ "$(key_in_settings)" = "$(cat "$demo/release.key.pub")" ] || fail "the settings do not hold the new public key"
[ "$(sed -n 's/^Ed25519Signature=//p' "$manifest")" = "$(signature_now)" ] ||
    fail "the manifest is not signed with the new key"
printf 'demo signing key: all checks passed\n'
