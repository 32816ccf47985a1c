#!/usr/bin/env bash
# The light check of the Debian package, run by .ci/run after the tests: the package builds from the tested tree,
# lintian reports no error or warning that is not overridden with a reason, the package holds what it must, its
# version is the kit's, and dpkg-shlibdeps finds every library the programs need.
# Usage: tests/package/check_package.sh [BUILD-DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

fail() {
    echo "check_package: $*" >&2
    exit 1
}

deb=$("$root/scripts/make-package.sh" "$build")
[ -f "$deb" ] || fail "no package was made"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "molvar-kit_${version}_${arch}.deb" ] || fail "unexpected file name $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Package)" = "molvar-kit" ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not the kit's version $version"

# lintian: errors and warnings fail; every tag left is in the package's overrides with its reason.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" || fail "lintian reports the above"

# What the package must hold.
contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed 's|^\./|/|')
for path in /usr/lib/molvar-kit/MolvarSQL /usr/lib/molvar-kit/MolvarUpdater /usr/lib/molvar-kit/molvar-admin \
    /usr/lib/molvar-kit/verinfo /usr/lib/molvar-kit/molvar-release /usr/lib/molvar-kit/molvar-sound.so \
    /usr/lib/molvar-kit/installed-by-package /usr/bin/MolvarSQL /usr/bin/molvar-admin /usr/bin/molvar-release \
    /usr/share/man/man1/molvar-admin.1.gz /usr/share/man/man1/MolvarSQL.1.gz /usr/share/man/man1/molvar-release.1.gz \
    /usr/share/applications/nl.zavik.MolvarSQL.desktop /usr/share/icons/hicolor/64x64/apps/nl.zavik.MolvarSQL.png \
    /usr/share/doc/molvar-kit/copyright /usr/share/doc/molvar-kit/changelog.gz; do
    grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
# Nothing of a user's data or of the build.
if grep -E '/(MolvarSQLServer\.xml|Databases|Scripts|Backups|SQLOnlineScripts|TempDownloads)(/|$)|\.a$|/include/' \
    <<<"$contents"; then
    fail "the package holds files that are no part of it"
fi

# Depends as computed: the libraries the programs link, and the ODBC driver that the kit names.
depends=$(dpkg-deb -f "$deb" Depends)
for dependency in libqt6widgets6 libqt6multimedia6 libodbc2 libsodium23 libcurl4 libssl3 tdsodbc; do
    grep -qE "(^|, )$dependency( |,|$)" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done

# dpkg-shlibdeps over every program file: no library it cannot find, no library without dependency information.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/pkg"
mkdir -p "$work/debian"
touch "$work/debian/control"
mapfile -t elves < <(find "$work/pkg/usr/lib/molvar-kit" -type f \( -perm -u+x -o -name '*.so' \) \
    -exec sh -c 'head -c 4 "$1" | grep -q "ELF" && echo "$1"' _ {} \;)
[ "${#elves[@]}" -eq 6 ] || fail "expected six program files, found ${#elves[@]}: ${elves[*]}"
(cd "$work" && dpkg-shlibdeps -O "${elves[@]}" >"$work/shlibdeps.out" 2>"$work/shlibdeps.err") ||
    fail "dpkg-shlibdeps failed: $(cat "$work/shlibdeps.err")"
if grep -E "cannot find|couldn't find|no dependency information" "$work/shlibdeps.err"; then
    fail "dpkg-shlibdeps misses a library"
fi

# Every program's version section, as the packaged verinfo reads it from the stripped files, is the package's version.
for program in MolvarSQL MolvarUpdater molvar-admin molvar-release verinfo; do
    "$work/pkg/usr/lib/molvar-kit/verinfo" "$work/pkg/usr/lib/molvar-kit/$program" | grep -qx "FileVersion=$version" ||
        fail "$program does not carry version $version"
done
echo "check_package: $(basename "$deb") is sound"
