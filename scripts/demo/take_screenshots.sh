#!/usr/bin/env bash
# Takes the README's pictures of the windows; run by scripts/screenshots.sh inside the demo environment
# (scripts/run.sh --with), on an X server of its own. Usage: take_screenshots.sh OUTPUT-FOLDER
set -euo pipefail
out=$1
mkdir -p "$out"
grab="$MOLVAR_BUILD_DIR/tools/molvar_grab"
title='^Zavik Molvar® SQL Server - v'

"$MOLVAR_PROGRAM_FOLDER/MolvarSQL" &
tool=$!
trap 'kill "$tool" 2>/dev/null || true' EXIT

window=$(timeout 30 xdotool search --sync --onlyvisible --name "$title" | head -n 1)
sleep 1
shot() { # name
    sleep 0.7
    "$grab" "$out/$1.png" "$window"
    printf 'took %s\n' "$out/$1.png" >&2
}
click() { # x y, in the window's client area
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
# Where a person clicks: the page tabs on the left edge, and the buttons.
tab_acties=(19 35)
tab_instellingen=(19 108)
tab_logboek=(19 188)
tab_type=(19 248)
button_standaard_bedrijf=(175 172)
button_afsluiten=(439 381)
button_test_verbinding=(250 226)
button_sql_scripts=(176 111)

click "${tab_instellingen[@]}"
click "${button_test_verbinding[@]}"
sleep 2
shot main-instellingen
click "${tab_type[@]}"
shot main-type
click "${tab_acties[@]}"
xdotool mousemove --window "$window" 5 5
shot main-acties
click "${button_standaard_bedrijf[@]}"
shot main-logboek

# The script manager, logged in to the demo's script server, with the scripts fetched.
click "${tab_acties[@]}"
click "${button_sql_scripts[@]}"
manager=$(timeout 20 xdotool search --sync --onlyvisible --name '^Zavik Molvar SQL script beheerder' | head -n 1)
sleep 1
xdotool windowfocus --sync "$manager"
xdotool key --clearmodifiers alt+i
sleep 2
xdotool key --clearmodifiers alt+o
sleep 3
window_main=$window
window=$manager
shot scriptmanager
window=$window_main
can_run=0
case $(xdotool getwindowname "$manager") in *" - v4.2.7 - "*) can_run=1 ;; esac
if [ "$can_run" = 1 ]; then
    # Run 4-2-8.sql (the first script in the local list), which the update asks for.
    sleep 1.5
    xdotool windowfocus --sync "$manager"
    xdotool key --clearmodifiers alt+s
    question=$(timeout 20 xdotool search --sync --onlyvisible --name '^Uitvoeren van een SQL script$' | head -n 1)
    xdotool windowfocus --sync "$question"
    xdotool key --clearmodifiers alt+j
    sleep 3
fi
xdotool windowfocus --sync "$manager"
xdotool key --clearmodifiers alt+t
sleep 1

if [ "$can_run" = 1 ]; then
    # The update: its notice, the download window while it runs, and the installer.
    click 108 381
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Er is een nieuwe versie van de software beschikbaar$' |
        head -n 1)
    shot update-notice
    xdotool windowfocus --sync "$window"
    xdotool key --clearmodifiers alt+d
    if download=$(timeout 5 xdotool search --sync --onlyvisible --name '^Download nieuwe versie$' | head -n 1) && [ -n "$download" ]; then
        "$grab" "$out/update-download.png" "$download" && printf 'took %s\n' "$out/update-download.png" >&2 || true
    fi
    info=$(timeout 60 xdotool search --sync --onlyvisible --name '^Molvar® informatie$' | head -n 1)
    xdotool windowfocus --sync "$info"
    xdotool key --clearmodifiers Return
    wait "$tool" || true
    window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Zavik Molvar® RiduRezizu$' | head -n 1)
    installer=$(xdotool getwindowpid "$window")
    shot installer
    kill "$installer" 2>/dev/null || true
    exit 0
fi

click "${button_afsluiten[@]}"
wait "$tool" || true
trap - EXIT
