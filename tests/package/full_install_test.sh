#!/usr/bin/env bash
# The whole life of the package on a fresh, minimal Debian 12 root made for this test with debootstrap:
#
#   1. the package of this build is installed with apt-get, every dependency coming from Debian's packages
#      (no recommended packages, so Depends alone must be enough);
#   2. molvar-admin --help, its manual page, verinfo on the installed MolvarSQL;
#   3. MolvarSQL on an X server of its own (Xvfb) as an ordinary user: its window appears (screenshot in
#      BUILD/artifacts/package-test/), it makes the user's data folder (owner-only) and, ended as a signal ends it,
#      writes its settings file there and nothing in the program folder;
#   4. molvar-admin against the SQL Server stand-in running outside the root, with that user's settings file;
#   5. an upgrade to a newer build (the next build number, with MolvarSQL carrying it) leaves the user's data as it
#      was; so do removing the package and purging it, and the purge says where the data is.
#
# Not part of the default test run: it downloads Debian's packages and takes minutes. Run it as root:
#
#     tests/package/full_install_test.sh [BUILD-DIR]          (default: build, built and packed when needed)
#
# Environment: MOLVAR_DEBIAN_MIRROR (default http://deb.debian.org/debian), MOLVAR_PACKAGE_TEST_DIR (the work
# folder, default BUILD-DIR/package-test; downloaded packages are kept there for the next run, the root is made
# afresh every run).
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
mirror=${MOLVAR_DEBIAN_MIRROR:-http://deb.debian.org/debian}
work=${MOLVAR_PACKAGE_TEST_DIR:-$build/package-test}
artifacts=$build/artifacts/package-test
target=$work/root
user=beheerder
step() { echo "== $*"; }
fail() {
    echo "full_install_test: FAILED: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || fail "run as root: debootstrap and chroot need it"
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi
mkdir -p "$work" "$artifacts"

# ---------------------------------------------------------------------------------------------------------------
step "the package of this build and a newer build of it"
deb=$("$repo/scripts/make-package.sh" "$build")
version=$(dpkg-deb -f "$deb" Version)
cmake --build "$build" --target molvar_newer_tool molvar_grab >&2
newerTool=$build/tests/updater/newer/MolvarSQL
newerVersion=$("$build/VerInfo/verinfo" "$newerTool" | sed -n 's/^FileVersion=//p')
[ -n "$newerVersion" ] && dpkg --compare-versions "$newerVersion" gt "$version" ||
    fail "no newer build: $newerVersion"
rm -rf "$work/newer"
dpkg-deb -R "$deb" "$work/newer"
install -m 0755 "$newerTool" "$work/newer/usr/lib/molvar-kit/MolvarSQL"
strip --strip-debug --strip-unneeded "$work/newer/usr/lib/molvar-kit/MolvarSQL"
sed -i "s/^Version: .*/Version: $newerVersion/" "$work/newer/DEBIAN/control"
(cd "$work/newer" && find usr -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
newerDeb=$work/molvar-kit_${newerVersion}_$(dpkg --print-architecture).deb
dpkg-deb --root-owner-group -b "$work/newer" "$newerDeb" >/dev/null

# ---------------------------------------------------------------------------------------------------------------
step "a fresh Debian 12 root from $mirror"
mounted=()
cleanup() {
    set +e
    [ -n "${window:-}" ] && kill "$window" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    [ -n "${standin:-}" ] && kill "$standin" 2>/dev/null
    wait 2>/dev/null
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}"; done
}
trap cleanup EXIT
if mountpoint -q "$target/proc" || mountpoint -q "$target/dev" || mountpoint -q "$target/var/cache/apt/archives"; then
    fail "$target is still in use by another run"
fi
rm -rf "$target"
mkdir -p "$work/debootstrap-cache" "$work/apt-archives/partial"
debootstrap --variant=minbase --cache-dir="$work/debootstrap-cache" bookworm "$target" "$mirror" >"$work/debootstrap.log" ||
    fail "debootstrap failed, see $work/debootstrap.log"
cat >"$target/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://security.debian.org/debian-security bookworm-security main
SOURCES
mount -t proc proc "$target/proc" && mounted+=("$target/proc")
mount --bind /dev "$target/dev" && mounted+=("$target/dev")
mount --bind /dev/pts "$target/dev/pts" && mounted+=("$target/dev/pts")
mount --bind "$work/apt-archives" "$target/var/cache/apt/archives" && mounted+=("$target/var/cache/apt/archives")
in_root() { chroot "$target" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }
# The user by number: chroot resolves names on this side of the root.
as_user() {
    chroot --userspec="$userId" "$target" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="/home/$user" USER="$user" "$@"
}
in_root apt-get update -qq
in_root useradd -m -s /bin/bash "$user"
userId=$(in_root id -u "$user"):$(in_root id -g "$user")

# ---------------------------------------------------------------------------------------------------------------
step "apt-get install ./$(basename "$deb")"
cp "$deb" "$newerDeb" "$target/tmp/"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$deb")" >"$work/install.log" ||
    fail "the package does not install, see $work/install.log"
[ "$(in_root dpkg-query -W -f='${Version}' molvar-kit)" = "$version" ] || fail "installed version"
in_root odbcinst -q -d -n FreeTDS >/dev/null || fail "the ODBC driver FreeTDS is not registered"

step "molvar-admin --help, man molvar-admin, verinfo"
in_root molvar-admin --help | head -1 | grep -q "^Gebruik: molvar-admin" || fail "molvar-admin --help"
in_root apt-get install -y -q --no-install-recommends man-db >>"$work/install.log"
in_root man -P cat molvar-admin 2>/dev/null | grep -q "molvar-admin" || fail "man molvar-admin"
in_root /usr/lib/molvar-kit/verinfo /usr/lib/molvar-kit/MolvarSQL | grep -qx "FileVersion=$version" ||
    fail "verinfo does not give $version"

# ---------------------------------------------------------------------------------------------------------------
step "MolvarSQL on Xvfb as $user"
exec 5< <(Xvfb -displayfd 6 -nolisten tcp -ac -screen 0 1280x1024x24 6>&1 2>"$work/xvfb.log")
xvfb=$!
read -r -u 5 display || fail "Xvfb did not start, see $work/xvfb.log"
data=/home/$user/.local/share/MolvarSQL
# Started directly (not through as_user) so that $! is the program itself once chroot and env have exec'd it.
chroot --userspec="$userId" "$target" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="/home/$user" USER="$user" \
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb MolvarSQL >"$work/window.log" 2>&1 &
window=$!
# xdotool on this side of the root: the X server's socket is shared. --sync waits until the window is mapped.
windowId=$(DISPLAY=":$display" timeout 300 xdotool search --sync --onlyvisible --name "Zavik Molvar" | head -1)
[ -n "$windowId" ] || fail "no window"
DISPLAY=":$display" "$build/tools/molvar_grab" "$artifacts/molvarsql-window.png" "$windowId" ||
    fail "no screenshot"
kill -TERM "$window"
wait "$window" || fail "MolvarSQL did not end cleanly on SIGTERM, see $work/window.log"
window=
[ "$(stat -c %a "$target$data")" = 700 ] || fail "the user's data folder is not owner-only"
for entry in MolvarSQLServer.xml Databases/Defs Scripts Backups SQLOnlineScripts; do
    [ -e "$target$data/$entry" ] || fail "$data/$entry is missing"
done
in_root dpkg --verify molvar-kit || fail "the package's files changed"
extra=$(cd "$target/usr/lib/molvar-kit" && ls -A | grep -vxE 'MolvarSQL|MolvarUpdater|molvar-admin|molvar-release|molvar-sound.so|verinfo|installed-by-package' || true)
[ -z "$extra" ] || fail "the program folder got $extra"

# ---------------------------------------------------------------------------------------------------------------
step "molvar-admin with the user's settings against the stand-in outside the root"
mkdir -p "$work/standin"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
exec 7< <(STANDIN_PASSWORD=$password /usr/bin/python3 "$repo/tests/support/sqlserver_standin.py" --port 0 \
    --data-dir "$work/standin" --user sa 2>"$work/standin.log")
standin=$!
read -r -u 7 word port && [ "$word" = PORT ] || fail "the stand-in did not start, see $work/standin.log"
# The user's own settings, as an administrator edits them: the stand-in as server.
cat >"$target$data/MolvarSQLServer.xml" <<XML
<?xml version="1.0" encoding="iso-8859-1"?>
<Configuration>
  <Hoofdscherm>
    <P_SQLSERVER_Text>127.0.0.1,$port</P_SQLSERVER_Text>
    <P_DATABASE_Text>master</P_DATABASE_Text>
    <P_INLOGNAAM_Text>sa</P_INLOGNAAM_Text>
    <P_ZOSID_Text>12</P_ZOSID_Text>
  </Hoofdscherm>
</Configuration>
XML
chown "$(stat -c %u:%g "$target$data")" "$target$data/MolvarSQLServer.xml"
# "test" stands in for "status" until molvar-admin has that command; then check its report here as well.
statusCommand=test
as_user env MOLVAR_SQL_PASSWORD="$password" molvar-admin "$statusCommand" >"$work/admin.log" 2>&1 ||
    fail "molvar-admin $statusCommand against 127.0.0.1,$port: $(cat "$work/admin.log")"

# ---------------------------------------------------------------------------------------------------------------
snapshot() { (cd "$target$data" && find . -printf '%p %m %s\n' | sort && find . -type f -exec sha256sum {} + | sort); }
before=$(snapshot)

step "upgrade to $newerVersion"
in_root apt-get install -y -q --no-install-recommends "/tmp/$(basename "$newerDeb")" >>"$work/install.log" ||
    fail "the upgrade failed, see $work/install.log"
in_root /usr/lib/molvar-kit/verinfo /usr/lib/molvar-kit/MolvarSQL | grep -qx "FileVersion=$newerVersion" ||
    fail "the upgrade did not bring $newerVersion"
[ "$(snapshot)" = "$before" ] || fail "the upgrade changed the user's data"

step "remove"
in_root apt-get remove -y -q molvar-kit >>"$work/install.log"
[ ! -e "$target/usr/lib/molvar-kit/MolvarSQL" ] || fail "the programs are still there after remove"
[ "$(snapshot)" = "$before" ] || fail "remove changed the user's data"

step "purge"
in_root apt-get purge -y -q molvar-kit >"$work/purge.log" 2>&1
grep -q "MolvarSQL" "$work/purge.log" || fail "the purge does not say where the users' data is"
[ "$(snapshot)" = "$before" ] || fail "purge changed the user's data"

echo "full_install_test: passed (screenshot: $artifacts/molvarsql-window.png)"
