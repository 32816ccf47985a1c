#!/usr/bin/env bash
# Runs the configuration tool on this machine in one step: installs what is needed, builds both programs, lays out
# a demo program folder under build/demo/program/ and starts the tool there. Unless MOLVAR_SQLSERVER names a SQL
# Server of your own, it first starts the demo environment on this machine's loopback address, and stops it again
# when the tool (and an installer or restarted tool it handed over to) has ended:
#   - the SQL Server stand-in with the site database MOLVAR_12 (ZOS ID 12) at version 4.2.7, serving encryption as
#     SQL Server does (the login always encrypted, the whole session when the client asks), with a certificate of
#     the demo's own certificate authority (build/demo/tls/);
#   - an FTP script server offering the upgrade scripts of scripts/demo/scripts/, each signed with the demo's key
#     (molvar-release sign-scripts), over TLS only, with a certificate of the same authority, which the tool and
#     molvar-admin trust through the settings (P_FTPCABESTAND_Text); the machine's store is not touched;
#   - an HTTP update server with a manifest, a release note and a newer build of the tool, signed as a release is
#     signed (molvar-release) with the demo's own key pair, made on the first run and kept owner-only in
#     build/demo/release.key (public key in release.key.pub, which the demo's settings hold as UpdatePublicKey).
#
#   scripts/run.sh            tool + demo environment
#   scripts/run.sh --reset    the same, starting afresh (the demo folder build/demo/ is removed first, with the
#                             database, the settings and the signing key)
#   MOLVAR_SQLSERVER='host\SQLEXPRESS' scripts/run.sh   tool against a server of your own (login "sa" or
#                             MOLVAR_SQLUSER; the password is typed in the tool); no demo environment; program
#                             folder build/server/program/, whose settings the tool keeps as you leave them
#   scripts/run.sh --with COMMAND [ARG...]   runs COMMAND instead of the tool, with the environment up and
#                             MOLVAR_PROGRAM_FOLDER, MOLVAR_DEMO_FOLDER and MOLVAR_BUILD_DIR set (the screenshots
#                             script and the walk-through use it)
#   MOLVAR_DEMO_DIR=FOLDER scripts/run.sh   the demo in another folder: a new or empty one, or one this script
#                             made (it marks it with the file .molvar-demo); any other folder is refused
#   MOLVAR_HEADLESS=1 scripts/run.sh   no display: runs on a virtual X server (Xvfb) and saves a picture of the
#                             screen to build/demo/screen.png every few seconds and at the end
#   scripts/run.sh --build-only   installs what is needed and builds the programs, then ends
#   MOLVAR_PROGRAM_DIR=FOLDER scripts/run.sh   the program folder (default: program/ in the demo's folder;
#                             --reset leaves another folder alone)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOLVAR_BUILD_DIR:-"$root/build"}
# The demo's folder; a run against a server of your own has a folder of its own, so neither touches the other's
# settings.
if [ -n "${MOLVAR_SQLSERVER:-}" ]; then
    demo=${MOLVAR_DEMO_DIR:-"$build/server"}
else
    demo=${MOLVAR_DEMO_DIR:-"$build/demo"}
fi
case $demo in /*) ;; *) demo="$PWD/$demo" ;; esac
program=${MOLVAR_PROGRAM_DIR:-"$demo/program"}
# The demo's own folder carries this file; the script removes sub-folders of the demo folder (all of it with
# --reset), so it works only in a folder that is new, empty or marked as the demo's.
marker="$demo/.molvar-demo"
python=/usr/bin/python3
reset=0
build_only=0
with=()

say() { printf '%s\n' "$*" >&2; }

while [ $# -gt 0 ]; do
    arg=$1
    shift
    case $arg in
    --reset) reset=1 ;;
    --build-only) build_only=1 ;;
    --with)
        with=("$@")
        [ ${#with[@]} -gt 0 ] || { say "--with needs a command"; exit 2; }
        break
        ;;
    -h | --help)
        sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
        exit 0
        ;;
    *)
        say "Unknown option: $arg (see scripts/run.sh --help)"
        exit 2
        ;;
    esac
done

headless=0
if [ "$build_only" = 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if [ "${MOLVAR_HEADLESS:-0}" != 1 ]; then
        say "No display found (DISPLAY and WAYLAND_DISPLAY are not set)."
        say "Run this from a desktop session, or set MOLVAR_HEADLESS=1 to run the tool on a virtual X server."
        exit 1
    fi
    headless=1
fi

# The demo folder must be the demo's own: new, empty, marked, or laid out by this script before it was marked (the
# two programs in program/). A folder of another user, a symbolic link or a folder that holds other things (a home
# folder named by mistake) is refused before anything in it is touched.
demo_folder_is_ours() {
    [ -e "$demo" ] || [ -L "$demo" ] || return 0
    [ -d "$demo" ] && [ ! -L "$demo" ] && [ -O "$demo" ] || return 1
    { [ -f "$marker" ] && [ ! -L "$marker" ]; } && return 0
    [ -z "$(ls -A "$demo")" ] && return 0
    [ -f "$program/MolvarSQL" ] && [ -f "$program/MolvarUpdater" ]
}
if ! demo_folder_is_ours; then
    say "$demo is not a demo folder of this script (no $marker); name a new or empty folder in MOLVAR_DEMO_DIR."
    exit 1
fi

# The program a process runs: its executable or, where that cannot be read (the tool and the installer keep their
# memory private from other processes, root excepted), the path it was started by.
program_of() { # /proc/PID
    local exe
    exe=$(readlink "$1/exe" 2>/dev/null) && { printf '%s' "$exe"; return 0; }
    IFS= read -r -d '' exe <"$1/cmdline" 2>/dev/null
    [ -n "$exe" ] && printf '%s' "$exe"
}
# A tool or installer still running from the demo folder keeps its environment: never start a second one.
running_from_program() {
    local exe
    for p in /proc/[0-9]*; do
        exe=$(program_of "$p") || continue
        case $exe in "$program/MolvarSQL" | "$program/MolvarUpdater") return 0 ;; esac
    done
    return 1
}
if running_from_program; then
    say "The demo's tool or installer is still running from $program; close it first."
    exit 1
fi

# MOLVAR_SKIP_BUILD=1: the build is there already (the walk-through test, run by CTest after the build).
if [ "${MOLVAR_SKIP_BUILD:-0}" != 1 ]; then
    "$root/scripts/install-deps.sh"
    launcher=()
    command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
    cmake --build "$build" --target MolvarSQL MolvarUpdater verinfo molvar-admin molvar_demo_seed \
        molvar_demo_newer_tool molvar_grab molvar-release
fi
[ "$build_only" = 1 ] && exit 0

if [ "$reset" = 1 ] && [ -e "$demo" ]; then
    rm -rf "$demo"
    say "Removed $demo: the demo starts afresh."
fi
(umask 077 && mkdir -p "$demo")
mkdir -p "$program"
chmod 700 "$demo"
: >"$marker"
# The programs side by side, as an installation has them (the installer replaces the tool in this folder).
install -m 755 "$build/MolvarSQL/MolvarSQL" "$build/MolvarUpdater/MolvarUpdater" "$build/VerInfo/verinfo" \
    "$build/MolvarAdmin/molvar-admin" "$build/platform/ui/molvar-sound.so" "$program/"

settings="$program/MolvarSQLServer.xml"
pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

xml_escape() {
    local s=$1
    s=${s//&/&amp;}
    s=${s//</&lt;}
    s=${s//>/&gt;}
    s=${s//\"/&quot;}
    s=${s//\'/&apos;}
    printf '%s' "$s"
}

# Writes a settings file in the tool's own layout: every argument is an "element value" pair.
write_settings() {
    # Owner-only from the moment it exists: it holds the demo's passwords as typed.
    rm -f "$settings.new"
    (
        umask 077
        {
            printf '<?xml version="1.0" encoding="iso-8859-1"?>\r\n<Configuration>\r\n  <Hoofdscherm>\r\n'
            printf '    <FormVersion>0</FormVersion>\r\n'
            while [ $# -ge 2 ]; do
                printf '    <%s>%s</%s>\r\n' "$1" "$(xml_escape "$2")" "$1"
                shift 2
            done
            printf '  </Hoofdscherm>\r\n</Configuration>\r\n'
        } >"$settings.new"
    )
    mv -f "$settings.new" "$settings"
    say "Made $settings"
}

tool=("$program/MolvarSQL")
[ ${#with[@]} -gt 0 ] && tool=("${with[@]}")
export MOLVAR_PROGRAM_FOLDER="$program" MOLVAR_DEMO_FOLDER="$demo" MOLVAR_BUILD_DIR="$build"

# Runs a program in the foreground and ends when it and whatever it handed over to from the program folder
# (the installer, the restarted tool) have ended.
run_tool() {
    local status=0
    if [ "$headless" = 1 ]; then
        run_headless || status=$?
    else
        "${tool[@]}" || status=$?
        while running_from_program; do sleep 1; done
    fi
    return "$status"
}

# Ctrl+C on a headless run: the last picture of the screen, then the tool and whatever it handed over to from the
# program folder (the installer, the restarted tool) are asked to end and given a few seconds, before the X server
# goes (stop_all).
stop_headless() { # tool-pid picture
    "$build/tools/molvar_grab" "$2" 2>/dev/null || true
    local p exe ending=("$1")
    for p in /proc/[0-9]*; do
        exe=$(program_of "$p") || continue
        case $exe in "$program/MolvarSQL" | "$program/MolvarUpdater") ending+=("${p#/proc/}") ;; esac
    done
    kill "${ending[@]}" 2>/dev/null || true
    for _ in $(seq 1 50); do
        kill -0 "${ending[@]}" 2>/dev/null || break
        sleep 0.1
    done
    say "Stopped; the last picture of the screen is $2"
}

run_headless() {
    local fd_file="$demo/xvfb-display" shot="$demo/screen.png"
    : >"$fd_file"
    # The X server and the tool run in sessions of their own, so Ctrl+C in the terminal reaches only this script:
    # it takes the last picture while both still run, then ends the tool, and the X server last.
    setsid Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$fd_file" 2>"$demo/xvfb.log" &
    pids+=($!)
    for _ in $(seq 1 100); do
        [ -s "$fd_file" ] && break
        sleep 0.1
    done
    if [ ! -s "$fd_file" ]; then
        say "Xvfb did not start; see $demo/xvfb.log"
        return 1
    fi
    export DISPLAY=":$(head -n 1 "$fd_file")"
    say "Headless: the tool runs on the virtual display $DISPLAY; a picture of the screen is saved to $shot"
    say "every 5 seconds and at the end (stop with Ctrl+C)."
    setsid "${tool[@]}" &
    local running=$! status=0
    trap 'stop_headless "$running" "$shot"; exit 130' INT TERM
    while kill -0 "$running" 2>/dev/null; do
        "$build/tools/molvar_grab" "$shot" 2>/dev/null || true
        sleep 5
    done
    wait "$running" || status=$?
    while running_from_program; do
        "$build/tools/molvar_grab" "$shot" 2>/dev/null || true
        sleep 1
    done
    return "$status"
}

if [ -n "${MOLVAR_SQLSERVER:-}" ]; then
    # A server of your own: the settings file is made once and then kept as the tool leaves it.
    if [ ! -e "$settings" ]; then
        write_settings P_DATABASE_Text master P_INLOGNAAM_Text "${MOLVAR_SQLUSER:-sa}" \
            P_SQLSERVER_Text "$MOLVAR_SQLSERVER" LocatieDatabase_Text "$program/Databases"
    fi
    run_tool
    exit $?
fi

# The demo's secrets: made once, kept only for the owner (build/demo/ is mode 700).
secret() { # file
    if [ ! -s "$1" ]; then
        (umask 077 && head -c 32 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 20 >"$1")
    fi
    cat "$1"
}
sql_password=$(secret "$demo/standin-password")
ftp_password=$(secret "$demo/ftp-password")

# The demo's update is signed as a release is: with a key pair of its own, made once by the publisher's command
# (molvar-release keygen). The secret key stays in the demo folder (0600); the public key goes into the settings
# as UpdatePublicKey, so the tool and the installer check the signature. --reset makes a new pair.
release="$build/tools/molvar-release/molvar-release"
signing_key="$demo/release.key"
public_key=$(tr -d '\r\n' 2>/dev/null <"$signing_key.pub" || true)
if [ ! -s "$signing_key" ] || ! [[ $public_key =~ ^[A-Za-z0-9+/]{43}=$ ]]; then
    if ! made=$("$release" keygen --out "$signing_key" --force 2>&1 >/dev/null); then
        say "The demo's update signing key could not be made: $made"
        exit 1
    fi
    public_key=$(tr -d '\r\n' <"$signing_key.pub")
    say "Made the demo's update signing key $signing_key (public key in $signing_key.pub)"
fi
mkdir -p "$demo/data" "$program/Databases"

# Each server keeps the port of the first run, so the settings keep pointing at it; when that port is taken it
# takes a free one and the settings are made again.
want_port() { cat "$demo/$1-port" 2>/dev/null || echo 0; }

# The SQL Server stand-in and the script server speak TLS with a certificate for 127.0.0.1 and localhost from a
# certificate authority of the demo's own, made on every run (tls/ca.pem); the tool trusts that authority for the
# script server through its settings (P_FTPCABESTAND_Text, below).
tls="$demo/tls"
if ! problem=$("$python" "$root/tests/support/make_certificates.py" "$tls" 2>&1); then
    say "The demo's TLS certificates could not be made: $problem"
    exit 1
fi

start_standin() { # port
    # Every login and batch the tool sends is logged there (no passwords), for you and for the walk-through.
    local log="$demo/standin.log"
    : >"$log"
    STANDIN_PASSWORD="$sql_password" "$python" "$root/tests/support/sqlserver_standin.py" --host 127.0.0.1 \
        --port "$1" --data-dir "$demo/data" --user sa --tls offer --cert "$tls/server.pem" --key "$tls/server.key" \
        --verbose >"$log" 2>&1 &
    local pid=$!
    for _ in $(seq 1 100); do
        sql_port=$(sed -n 's/^PORT \([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)
        if [ -n "$sql_port" ]; then
            pids+=("$pid")
            return 0
        fi
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
    return 1
}
if ! start_standin "$(want_port standin)" && ! start_standin 0; then
    say "The SQL Server stand-in did not start; see $demo/standin.log"
    exit 1
fi
echo "$sql_port" >"$demo/standin-port"

# The site database, made once through the same database layer and ODBC driver as the tool.
MOLVAR_DEMO_PASSWORD="$sql_password" "$build/tools/demo/molvar_demo_seed" --server "127.0.0.1,$sql_port" \
    --user sa --database MOLVAR_12 --script "$root/scripts/demo/site_database.sql" >&2

# The script server's folder (the upgrade scripts, as the maker publishes them) and the update server's files.
ftp_root="$demo/ftp"
www="$demo/www"
updates="$www/ridurezizu/MolvarSQL"
rm -rf "$ftp_root" "$www"
mkdir -p "$ftp_root" "$updates"
cp "$root"/scripts/demo/scripts/*.sql "$ftp_root/"
# Each script is signed as the publisher signs a release's scripts; the tool runs only what verifies.
if ! problem=$("$release" sign-scripts "$ftp_root"/*.sql --key "$signing_key" 2>&1 >/dev/null); then
    say "The demo's scripts could not be signed: $problem"
    exit 1
fi
cp "$build/tools/demo/newer/MolvarSQL" "$updates/MolvarSQL"

: >"$demo/servers.log"
# The servers read nothing from this pipe; they end when it closes, that is when this script ends.
exec {lifeline}> >(DEMO_FTP_PASSWORD="$ftp_password" exec "$python" "$root/scripts/demo/demo_servers.py" \
    --ftp-root "$ftp_root" --http-root "$www" --ftp-user demo --ftp-port "$(want_port ftp)" \
    --ftp-cert "$tls/server.pem" --ftp-key "$tls/server.key" \
    --http-port "$(want_port http)" >"$demo/servers.log" 2>&1)
pids+=($!)
for _ in $(seq 1 100); do
    ftp_port=$(sed -n 's/^FTP \([0-9][0-9]*\)$/\1/p' "$demo/servers.log")
    http_port=$(sed -n 's/^HTTP \([0-9][0-9]*\)$/\1/p' "$demo/servers.log")
    [ -n "$ftp_port" ] && [ -n "$http_port" ] && break
    sleep 0.1
done
if [ -z "$ftp_port" ] || [ -z "$http_port" ]; then
    say "The demo's script and update servers did not start; see $demo/servers.log"
    exit 1
fi
echo "$ftp_port" >"$demo/ftp-port"
echo "$http_port" >"$demo/http-port"
base="http://127.0.0.1:$http_port/ridurezizu/MolvarSQL"
# The manifest as the publisher makes it: version, URLs, digests and the signature over the file, its name and
# version.
if ! problem=$("$release" manifest "$updates/MolvarSQL" --url "$base/MolvarSQL" --readme "$base/LeesMij.txt" \
    --sql-version 4.2.8 --key "$signing_key" 2>&1 >"$updates/Updates.txt"); then
    say "The demo's update could not be signed: $problem"
    say "(scripts/run.sh --reset starts afresh with a new signing key)"
    exit 1
fi
newer_version=$(sed -n 's/^Version=//p' "$updates/Updates.txt")
# The release note, with lines short enough for the notice window (it does not wrap them), in CR LF.
sed -e "s/@VERSION@/$newer_version/" -e 's/$/\r/' "$root/scripts/demo/LeesMij.txt" >"$updates/LeesMij.txt"

# The settings: the demo's own as long as they point at this environment and hold its signing key; otherwise
# (first run, a port that changed, a new key, a file the tool set aside as unreadable, a server or key typed in by
# hand) they are made again, and a file that was there is kept beside them.
points_here() {
    [ -r "$settings" ] &&
        grep -qF "<P_SQLSERVER_Text>127.0.0.1,$sql_port</P_SQLSERVER_Text>" "$settings" &&
        grep -qF "<P_FTPSERVER_Text>127.0.0.1:$ftp_port</P_FTPSERVER_Text>" "$settings" &&
        grep -qF "<P_FTPTLS_Checked>TRUE</P_FTPTLS_Checked>" "$settings" &&
        grep -qF "<P_FTPCABESTAND_Text>$tls/ca.pem</P_FTPCABESTAND_Text>" "$settings" &&
        grep -qF "<P_SQLVERSLEUTELING_Text>Verplicht</P_SQLVERSLEUTELING_Text>" "$settings" &&
        grep -qF "<P_SQLCABESTAND_Text>$tls/ca.pem</P_SQLCABESTAND_Text>" "$settings" &&
        grep -qF "<AppUpdate1_UpdateFileURL>$base/Updates.txt</AppUpdate1_UpdateFileURL>" "$settings" &&
        grep -qF "<AppUpdate1_UpdatePublicKey>$public_key</AppUpdate1_UpdatePublicKey>" "$settings"
}
if ! points_here; then
    if [ -e "$settings" ]; then
        kept="$settings.$(date +%Y%m%d-%H%M%S)"
        mv "$settings" "$kept"
        say "The settings no longer pointed at the demo environment; kept them as $kept"
    fi
    # The server connection opens in the site database, so the "Type" buttons, whose statements name no database,
    # work there from the start.
    write_settings P_DATABASE_Text MOLVAR_12 P_INLOGNAAM_Text sa P_PASWOORD_Text "$sql_password" \
        P_SQLSERVER_Text "127.0.0.1,$sql_port" P_ZOSID_Text 12 LocatieDatabase_Text "$program/Databases" \
        P_FTPSERVER_Text "127.0.0.1:$ftp_port" P_FTPINLOGNAAM_Text demo P_FTPPASWOORD_Text "$ftp_password" \
        P_FTPTLS_Checked TRUE P_FTPCABESTAND_Text "$tls/ca.pem" \
        P_FTPTLS_Checked TRUE P_SQLVERSLEUTELING_Text Verplicht P_SQLCABESTAND_Text "$tls/ca.pem" \
        AppUpdate1_UpdateFileURL "$base/Updates.txt" AppUpdate1_UpdatePublicKey "$public_key"
fi

# The settings name the demo's authority (P_FTPCABESTAND_Text), so molvar-admin in the demo's program folder trusts
# the script server from any shell, as the tool does.
export MOLVAR_DEMO="Demo-omgeving: SQL Server 127.0.0.1,$sql_port (MOLVAR_12), scriptserver 127.0.0.1:$ftp_port, updateserver 127.0.0.1:$http_port"
say "SQL Server stand-in on 127.0.0.1,$sql_port (login sa, password in $demo/standin-password; TLS with certificate authority $tls/ca.pem)"
say "Script server ftp://127.0.0.1:$ftp_port over TLS (login demo, password in $demo/ftp-password; scripts signed with $signing_key; certificate authority $tls/ca.pem)"
say "Update server $base/Updates.txt (offers $newer_version, signed with $signing_key)"
run_tool
