#!/usr/bin/env bash
# The demo path walked as a person walks it, on an X server of its own, with xdotool as the person's hands: run by
# the test tst_demo_walkthrough through scripts/run.sh --with, inside a fresh demo environment. The steps are those of
# the README's "What to try", in its order and numbered as there (keep the two in step). Each step checks
# what the person would see or what the step did to the demo's database, settings or program folder (scripts come
# over FTPS with their signatures, and a script changed after signing must be refused before the real one runs;
# the update is first served with a signature made by another key and must be refused, then served as signed and
# installed);
# the first failure ends the walk with a message and a picture of the screen (walkthrough-failure.png in the demo
# folder).
set -euo pipefail

program=$MOLVAR_PROGRAM_FOLDER
demo=$MOLVAR_DEMO_FOLDER
build=$MOLVAR_BUILD_DIR
grab="$build/tools/molvar_grab"
release="$build/tools/molvar-release/molvar-release"
log="$demo/standin.log"
version=$("$build/VerInfo/verinfo" "$program/MolvarSQL" | sed -n 's/^FileVersion=//p')

fail() {
    "$grab" "$demo/walkthrough-failure.png" 2>/dev/null || true
    printf 'WALK-THROUGH FAILED: %s\n' "$*" >&2
    # The programs this walk started go too, or scripts/run.sh would wait for them until the test's time-out. They
    # are killed outright: a tool ended the normal way could still hand over to the installer on its way out.
    local p exe
    for p in /proc/[0-9]*; do
        # Unless by root, the executable of the tool and the installer cannot be read (they keep their memory
        # private): the path they were started by names them then.
        exe=$(readlink "$p/exe" 2>/dev/null) || IFS= read -r -d '' exe <"$p/cmdline" 2>/dev/null || [ -n "$exe" ] ||
            continue
        case $exe in "$program/MolvarSQL" | "$program/MolvarUpdater") kill -KILL "${p#/proc/}" 2>/dev/null || true ;; esac
    done
    exit 1
}
step() { printf '== %s\n' "$*" >&2; }

# The demo's database, read through the same driver as the tool.
query() {
    MOLVAR_DEMO_PASSWORD=$(cat "$demo/standin-password") "$build/tools/demo/molvar_demo_seed" \
        --server "127.0.0.1,$(cat "$demo/standin-port")" --user sa --database MOLVAR_12 --query "$1"
}

# The newest visible window whose title matches, waiting up to $2 seconds.
window_named() { # regex [seconds]
    local deadline=$((SECONDS + ${2:-20})) id
    while [ $SECONDS -lt $deadline ]; do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | tail -n 1 || true)
        if [ -n "$id" ]; then
            printf '%s' "$id"
            return 0
        fi
        sleep 0.2
    done
    return 1
}
gone() { # window id
    local deadline=$((SECONDS + 20))
    while [ $SECONDS -lt $deadline ]; do
        xdotool getwindowname "$1" >/dev/null 2>&1 || return 0
        xdotool search --onlyvisible --pid "$tool" 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.2
    done
    return 1
}
click() { # window x y (client area)
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.3
}
keys() { # window key...
    local w=$1
    shift
    xdotool windowfocus --sync "$w"
    sleep 0.2
    xdotool key --clearmodifiers "$@"
}
# Answers the dialog with that title by keys, and waits until it has closed.
answer() { # title-regex key...
    local title=$1 w
    shift
    w=$(window_named "$title") || fail "no dialog \"$title\""
    keys "$w" "$@"
    gone "$w" || fail "the dialog \"$title\" stayed open"
}
# Answers the next window that is not the main window (a dialog) by keys, and waits until it has closed.
answer_next() { # key...
    local deadline=$((SECONDS + 20)) w=""
    while [ -z "$w" ]; do
        [ $SECONDS -lt $deadline ] || fail "no dialog appeared"
        w=$(xdotool search --onlyvisible --pid "$tool" 2>/dev/null | grep -vx "$main" | tail -n 1 || true)
        [ -n "$w" ] || sleep 0.2
    done
    printf '   dialog "%s": %s\n' "$(xdotool getwindowname "$w")" "$*" >&2
    keys "$w" "$@"
    gone "$w" || fail "the dialog stayed open"
}
logins() { grep -c "login user='sa'" "$log" || true; }
await_value() { # query expected failure-message: waits until the query gives the expected value
    local deadline=$((SECONDS + 20))
    until [ "$(query "$1")" = "$2" ]; do
        [ $SECONDS -lt $deadline ] || fail "$3"
        sleep 0.3
    done
}
close_messages() { # the tool's windows other than the main window (the box after a command): Enter
    sleep 0.5
    for w in $(xdotool search --onlyvisible --pid "$tool" 2>/dev/null | grep -vx "$main" || true); do
        keys "$w" Return
        gone "$w" || true
    done
}
# The text of a message box, as a person reads it: a triple click on the text selects it (the X primary
# selection), tried at a few points right of the icon until one lands on the text (the selection changes).
message_text() { # window
    local x y text before
    before=$(xclip -o -selection primary 2>/dev/null || true)
    for y in 20 14 28; do
        for x in 70 90 120; do
            xdotool mousemove --window "$1" "$x" "$y" click --repeat 3 --delay 80 1
            sleep 0.3
            text=$(xclip -o -selection primary 2>/dev/null || true)
            if [ -n "$text" ] && [ "$text" != "$before" ]; then
                printf '%s' "$text"
                return 0
            fi
        done
    done
    return 0
}
# The error box that must come, read as a person reads it and closed with Enter.
expect_refusal() { # expected-text failure-message
    local refusal said
    refusal=$(window_named "^Molvar® fout$" 30) || fail "$2"
    said=$(message_text "$refusal")
    case $said in
    *"$1"*) ;;
    *) fail "the refusal said: $said" ;;
    esac
    keys "$refusal" Return
    gone "$refusal" || fail "the refusal stayed open"
}

# Where a person clicks in the main window's client area.
tab_acties=(19 35)
tab_instellingen=(19 108)
tab_type=(19 248)
field_btwnummer=(250 261)
button_test_verbinding=(250 226)
button_standaard_bedrijf=(175 172)
button_sql_scripts=(176 111)
button_btw_nummer=(391 172)
button_taxi=(283 64)
button_courier=(283 135)
button_update=(108 381)
button_afsluiten=(439 381)

step "start"
"$program/MolvarSQL" &
tool=$!
main=$(window_named "^Zavik Molvar® SQL Server - v${version//./\\.}\$" 30) || fail "the main window did not appear"
sleep 1

step "1. TEST VERBINDING"
before=$(logins)
click "$main" "${tab_instellingen[@]}"
click "$main" "${button_test_verbinding[@]}"
deadline=$((SECONDS + 20))
until [ "$(logins)" -gt "$before" ]; do
    [ $SECONDS -lt $deadline ] || fail "TEST VERBINDING did not log in to the stand-in"
    sleep 0.2
done
if window_named "^Molvar® fout$" 1 >/dev/null; then fail "TEST VERBINDING showed an error"; fi
# The demo's server connection opens in the site database.
grep "login user='sa'" "$log" | tail -n 1 | grep -q "db='MOLVAR_12'" ||
    fail "the server connection did not open in MOLVAR_12: $(grep "login user='sa'" "$log" | tail -n 1)"

step "2. STANDAARD BEDRIJF"
click "$main" "${tab_acties[@]}"
click "$main" "${button_standaard_bedrijf[@]}"
sleep 1
if window_named "^Molvar® fout$" 1 >/dev/null; then fail "STANDAARD BEDRIJF showed an error"; fi

step "2. BTW NUMMER with a VAT number typed on Instellingen"
click "$main" "${tab_instellingen[@]}"
click "$main" "${field_btwnummer[@]}"
keys "$main" ctrl+a
xdotool type --delay 20 "NL-DEMO-0001"
click "$main" "${tab_acties[@]}"
click "$main" "${button_btw_nummer[@]}"
answer_next alt+j
await_value "SELECT bdr_btwnummer FROM Bedrijven WHERE bdr_id = 1" "NL-DEMO-0001" \
    "BTW NUMMER did not write the VAT number"
close_messages

step "3. Type: taxi company"
click "$main" "${tab_type[@]}"
click "$main" "${button_taxi[@]}"
answer_next alt+j
await_value "SELECT CAST(pla_netto AS decimal(10,2)) FROM Planning WHERE pla_id = 1" "50.00" \
    "the taxi set-up did not redefine the planning amounts"
if window_named "^Molvar® fout$" 1 >/dev/null; then fail "the taxi set-up showed an error"; fi
close_messages

step "3. Type: courier company"
click "$main" "${button_courier[@]}"
answer_next alt+j
await_value "SELECT CAST(pla_netto AS decimal(10,2)) FROM Planning WHERE pla_id = 1" "60.50" \
    "the courier set-up did not redefine the planning amounts"
if window_named "^Molvar® fout$" 1 >/dev/null; then fail "the courier set-up showed an error"; fi
close_messages

step "4. UPDATE SOFTWARE before the scripts: refused"
click "$main" "${tab_acties[@]}"
click "$main" "${button_update[@]}"
answer "^SQL scripts controle is mislukt$" Return

step "5. CONTROLEREN SQL SCRIPTS: log in, fetch, run 4-2-8.sql"
click "$main" "${button_sql_scripts[@]}"
manager=$(window_named "^Zavik Molvar SQL script beheerder - v4\.2\.7 - " 20) || fail "the script manager did not open"
sleep 0.5
keys "$manager" alt+i
sleep 2
keys "$manager" alt+o
deadline=$((SECONDS + 30))
until [ -f "$program/SQLOnlineScripts/4-2-8.sql" ]; do
    [ $SECONDS -lt $deadline ] || fail "Ophalen did not fetch 4-2-8.sql into SQLOnlineScripts"
    sleep 0.2
done
cmp -s "$program/SQLOnlineScripts/4-2-8.sql" "$demo/ftp/4-2-8.sql" || fail "the fetched 4-2-8.sql differs"
deadline=$((SECONDS + 30))
until cmp -s "$program/SQLOnlineScripts/4-2-8.sql.sig" "$demo/ftp/4-2-8.sql.sig"; do
    [ $SECONDS -lt $deadline ] || fail "Ophalen did not fetch the signature 4-2-8.sql.sig beside the script"
    sleep 0.2
done
# Before the real run: the script changed after signing, as a changed server or network path would hand it over
# (one statement more than the publisher signed), is refused.
printf 'DROP TABLE Bedrijven;\r\n' >>"$program/SQLOnlineScripts/4-2-8.sql"
sleep 1
click "$manager" 581 77 # 4-2-8.sql, first in "Nog uit te voeren scripts"
sleep 1.5 # the run button follows the list's selection once a second
keys "$manager" alt+s
expect_refusal "Het script 4-2-8.sql is niet betrouwbaar: de handtekening klopt niet." \
    "the changed script was not refused"
[ "$(query "SELECT dat_versie FROM DatabaseInstellingen WHERE dat_id = 1")" = "4.2.7" ] ||
    fail "the refused script stamped the database"
[ "$(query "SELECT COUNT(*) FROM Bedrijven")" != "" ] || fail "the refused script ran"
[ -e "$program/SQLOnlineScripts/4-2-8.sql" ] || fail "the refused script was removed"
# The operator removes it and fetches it again.
rm -f "$program/SQLOnlineScripts/4-2-8.sql" "$program/SQLOnlineScripts/4-2-8.sql.sig"
keys "$manager" alt+u
sleep 1.5
keys "$manager" alt+i
sleep 2
keys "$manager" alt+o
deadline=$((SECONDS + 30))
until cmp -s "$program/SQLOnlineScripts/4-2-8.sql" "$demo/ftp/4-2-8.sql" &&
    cmp -s "$program/SQLOnlineScripts/4-2-8.sql.sig" "$demo/ftp/4-2-8.sql.sig"; do
    [ $SECONDS -lt $deadline ] || fail "Ophalen did not fetch 4-2-8.sql and its signature again"
    sleep 0.2
done
sleep 1
click "$manager" 581 77 # 4-2-8.sql, first in "Nog uit te voeren scripts"
sleep 1.5 # the run button follows the list's selection once a second
keys "$manager" alt+s
answer "^Uitvoeren van een SQL script$" alt+j
deadline=$((SECONDS + 30))
until [ "$(query "SELECT dat_versie FROM DatabaseInstellingen WHERE dat_id = 1")" = "4.2.8" ]; do
    [ $SECONDS -lt $deadline ] || fail "running 4-2-8.sql did not stamp version 4.2.8"
    sleep 0.3
done
[ "$(query "SELECT COUNT(*) FROM Voertuigen")" = "2" ] || fail "4-2-8.sql did not make the vehicle register"
[ ! -e "$program/SQLOnlineScripts/4-2-8.sql" ] || fail "the script that ran was not removed"
sleep 1
case $(xdotool getwindowname "$manager") in *" - v4.2.8 - "*) ;; *) fail "the caption does not show 4.2.8" ;; esac
keys "$manager" alt+t
gone "$manager" || fail "the script manager did not close"

step "6. UPDATE SOFTWARE with a signature the demo's key did not make: refused"
# The same file with the same digests, signed with another key, as someone who took over the update server
# would serve it: only the signature check can tell.
manifest="$demo/www/ridurezizu/MolvarSQL/Updates.txt"
cp "$manifest" "$demo/Updates.txt.signed"
"$release" keygen --out "$demo/other-release.key" --force >/dev/null 2>&1 || fail "keygen failed"
forged=$("$release" manifest "$demo/www/ridurezizu/MolvarSQL/MolvarSQL" \
    --url "$(sed -n 's/^DownloadFileURL=//p' "$manifest")" --key "$demo/other-release.key" |
    sed -n 's/^Ed25519Signature=//p')
[ -n "$forged" ] || fail "molvar-release did not sign with the other key"
sed "s|^Ed25519Signature=.*|Ed25519Signature=$forged|" "$demo/Updates.txt.signed" >"$manifest"
click "$main" "${button_update[@]}"
notice=$(window_named "^Er is een nieuwe versie van de software beschikbaar$" 30) || fail "no update notice"
keys "$notice" alt+d
expect_refusal "De download is niet betrouwbaar: de handtekening klopt niet." \
    "the download with a foreign signature was not refused"
sleep 1
[ ! -e "$program/TempDownloads/MolvarSQL" ] || fail "the refused download was not deleted"
[ ! -e "$program/TempDownloads/MolvarSQL.sig" ] || fail "the refused download got a signature file"
kill -0 "$tool" 2>/dev/null || fail "the tool ended after a refused download"
if window_named "^Zavik Molvar® RiduRezizu$" 1 >/dev/null; then fail "the installer started after a refusal"; fi
for w in $(xdotool search --onlyvisible --pid "$tool" 2>/dev/null | grep -vx "$main" || true); do
    keys "$w" Escape
    gone "$w" || true
done
mv -f "$demo/Updates.txt.signed" "$manifest"

step "6. UPDATE SOFTWARE: notice, download, signature checked, installer, restart"
older=$(sha1sum "$program/MolvarSQL" | cut -d' ' -f1)
newer_version=$("$build/VerInfo/verinfo" "$demo/www/ridurezizu/MolvarSQL/MolvarSQL" | sed -n 's/^FileVersion=//p')
click "$main" "${button_update[@]}"
notice=$(window_named "^Er is een nieuwe versie van de software beschikbaar$" 30) || fail "no update notice"
keys "$notice" alt+d
answer "^Molvar® informatie$" Return
# Handed over with the signature beside the file, which the installer checks again before it installs.
[ -s "$program/TempDownloads/MolvarSQL.sig" ] || fail "the verified download has no signature file"
deadline=$((SECONDS + 30))
while kill -0 "$tool" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the tool did not end for the installer"
    sleep 0.2
done
installer=$(window_named "^Zavik Molvar® RiduRezizu$" 30) || fail "the installer did not start"
for _ in 1 2 3; do # DOORGAAN, INSTALLEREN UPDATE, HERSTART SOFTWARE
    sleep 1.5
    click "$installer" 325 385
done
main=$(window_named "^Zavik Molvar® SQL Server - v${newer_version//./\\.}\$" 40) ||
    fail "the newer tool did not start"
[ "$(sha1sum "$program/Backups/MolvarSQL" | cut -d' ' -f1)" = "$older" ] || fail "no backup of the older tool"
tool=$(xdotool getwindowpid "$main")

step "AFSLUITEN"
click "$main" "${button_afsluiten[@]}"
deadline=$((SECONDS + 20))
while kill -0 "$tool" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || fail "the tool did not end"
    sleep 0.2
done
# The pincode is stored protected: present and sealed.
grep -q "<P_PINCODE_Text>MVP1:" "$program/MolvarSQLServer.xml" ||
    fail "STANDAARD BEDRIJF did not copy the pincode into the settings"
grep -q "<BTWnummer_Text>NL-DEMO-0001</BTWnummer_Text>" "$program/MolvarSQLServer.xml" ||
    fail "the VAT number typed was not kept in the settings"
step "walk-through complete"
