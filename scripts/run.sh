#!/usr/bin/env bash
# Runs the configuration tool on this machine in one step: installs what is needed, builds both programs and
# lays out a demo program folder under build/demo/. Unless MOLVAR_SQLSERVER names a SQL Server, it also starts
# the local SQL Server stand-in on a loopback port, with a demo login whose password is made on the first run,
# and stops it again when the tool ends.
#
#   scripts/run.sh                                 tool + local stand-in
#   MOLVAR_SQLSERVER='host\SQLEXPRESS' scripts/run.sh   tool against a server of your own (login "sa" or
#                                                  MOLVAR_SQLUSER; the password is typed in the tool)
#   MOLVAR_HEADLESS=1 scripts/run.sh               no display: runs under Xvfb (stop it with Ctrl+C)
#
# The settings file build/demo/program/MolvarSQLServer.xml is made only when it does not exist yet; after that
# the tool keeps it. Remove build/demo/ to start afresh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLVAR_BUILD_DIR:-"$root/build"}
demo="$build/demo"
program="$demo/program"
python=/usr/bin/python3

say() { printf '%s\n' "$*" >&2; }

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${MOLVAR_HEADLESS:-0}" != 1 ]; then
    say "No display found (DISPLAY and WAYLAND_DISPLAY are not set)."
    say "Run this from a desktop session, or set MOLVAR_HEADLESS=1 to run the tool under Xvfb."
    exit 1
fi

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target MolvarSQL MolvarUpdater

mkdir -p "$program"
chmod 700 "$demo"
install -m 755 "$build/MolvarSQL/MolvarSQL" "$build/MolvarUpdater/MolvarUpdater" "$program/"

settings="$program/MolvarSQLServer.xml"
standin_pid=""
stop_standin() {
    if [ -n "$standin_pid" ] && kill -0 "$standin_pid" 2>/dev/null; then
        kill "$standin_pid" 2>/dev/null || true
        wait "$standin_pid" 2>/dev/null || true
    fi
}
trap stop_standin EXIT
trap 'exit 130' INT TERM

# Writes the settings file the demo starts with (only when there is none yet).
seed_settings() { # server user password
    local server=$1 user=$2 password=$3
    [ -e "$settings" ] && return 0
    {
        printf '<?xml version="1.0" encoding="iso-8859-1"?>\r\n'
        printf '<Configuration>\r\n'
        printf '  <Hoofdscherm>\r\n'
        printf '    <FormVersion>0</FormVersion>\r\n'
        printf '    <P_DATABASE_Text>master</P_DATABASE_Text>\r\n'
        printf '    <P_INLOGNAAM_Text>%s</P_INLOGNAAM_Text>\r\n' "$user"
        if [ -n "$password" ]; then
            printf '    <P_PASWOORD_Text>%s</P_PASWOORD_Text>\r\n' "$password"
        fi
        printf '    <P_SQLSERVER_Text>%s</P_SQLSERVER_Text>\r\n' "$server"
        printf '    <LocatieDatabase_Text>%s</LocatieDatabase_Text>\r\n' "$program/Databases"
        printf '  </Hoofdscherm>\r\n'
        printf '</Configuration>\r\n'
    } >"$settings"
    chmod 600 "$settings"
    say "Made $settings"
}

xml_escape() {
    local s=$1
    s=${s//&/&amp;}
    s=${s//</&lt;}
    s=${s//>/&gt;}
    s=${s//\"/&quot;}
    s=${s//\'/&apos;}
    printf '%s' "$s"
}

if [ -n "${MOLVAR_SQLSERVER:-}" ]; then
    seed_settings "$(xml_escape "$MOLVAR_SQLSERVER")" "$(xml_escape "${MOLVAR_SQLUSER:-sa}")" ""
else
    # The demo login's password: made once, kept only for the owner.
    secret="$demo/standin-password"
    if [ ! -s "$secret" ]; then
        (umask 077 && head -c 24 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20 >"$secret")
    fi
    password=$(cat "$secret")
    data="$demo/data"
    mkdir -p "$data" "$program/Databases"

    # The stand-in keeps the port of the first run, so the settings file keeps pointing at it; when that port
    # is taken it takes a free one and the demo's server setting follows.
    port_file="$demo/standin-port"
    want_port=$(cat "$port_file" 2>/dev/null || echo 0)
    start_standin() { # port
        local log="$demo/standin.log"
        : >"$log"
        STANDIN_PASSWORD="$password" "$python" "$root/tests/support/sqlserver_standin.py" --host 127.0.0.1 \
            --port "$1" --data-dir "$data" --user sa >"$log" 2>&1 &
        standin_pid=$!
        for _ in $(seq 1 100); do
            port=$(sed -n 's/^PORT \([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
            if [ -n "$port" ]; then
                return 0
            fi
            if ! kill -0 "$standin_pid" 2>/dev/null; then
                break
            fi
            sleep 0.1
        done
        stop_standin
        standin_pid=""
        return 1
    }
    if ! start_standin "$want_port"; then
        if [ "$want_port" = 0 ] || ! start_standin 0; then
            say "The SQL Server stand-in did not start; see $demo/standin.log"
            exit 1
        fi
    fi
    if [ "$want_port" != 0 ] && [ "$port" != "$want_port" ] && [ -e "$settings" ]; then
        sed -i "s|<P_SQLSERVER_Text>127\.0\.0\.1,$want_port</P_SQLSERVER_Text>|<P_SQLSERVER_Text>127.0.0.1,$port</P_SQLSERVER_Text>|" \
            "$settings"
    fi
    echo "$port" >"$port_file"
    seed_settings "127.0.0.1,$port" sa "$password"
    say "SQL Server stand-in on 127.0.0.1,$port (login sa)"
fi

if [ "${MOLVAR_HEADLESS:-0}" = 1 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    xvfb-run -a "$program/MolvarSQL"
else
    "$program/MolvarSQL"
fi
