#!/usr/bin/env bash
# The demo folder of scripts/run.sh (test tst_demo_folder): the script removes sub-folders of it (all of it with
# --reset), so a folder that is not the demo's own -- one holding someone's files, a link to one -- is refused
# before anything in it is touched. (tst_demo_signing_key shows a new folder becoming the demo's.)
#   demo_folder.sh SOURCE-DIR BUILD-DIR WORK-DIR
set -euo pipefail
root=$1 build=$2 work=$3

fail() {
    printf 'FAILED: %s\n' "$*" >&2
    exit 1
}
run_demo() { # DEMO-DIR [OPTION]
    env DISPLAY=:none MOLVAR_SKIP_BUILD=1 MOLVAR_BUILD_DIR="$build" MOLVAR_DEMO_DIR="$1" "$root/scripts/run.sh" \
        ${2:+"$2"} --with true
}

rm -rf "$work"
mine="$work/mine"
mkdir -p "$mine/ftp" "$mine/www"
echo "mijn notities" >"$mine/notities.txt"
echo "bewaren" >"$mine/ftp/bewaren.txt"
ln -s "$mine" "$work/link"
listing() { (cd "$mine" && find . -printf '%p %s\n' | sort); }
before=$(listing)

for folder in "$mine" "$work/link"; do
    for option in "" --reset; do
        if out=$(run_demo "$folder" "$option" 2>&1); then
            fail "run.sh $option took $folder as its demo folder"
        fi
        grep -qF "$folder is not a demo folder of this script" <<<"$out" || fail "no clear refusal: $out"
        [ "$(listing)" = "$before" ] || fail "run.sh $option changed $folder"
    done
done
printf 'demo folder: all checks passed\n'
