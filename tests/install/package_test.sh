#!/bin/sh
# Builds the Debian package, installs it with dpkg -i, runs the installed
# program, and removes the package again with dpkg -r.
# It changes the machine, so it runs only as root and only when asked for:
# CI=true or VUX_PACKAGE_TEST=1. Otherwise it reports itself skipped (77).
# Usage: package_test.sh BUILD_DIR VERSION
set -u
build=$1
version=$2
skip() { echo "SKIPPED: $*"; exit 77; }

[ "${CI:-}" = true ] || [ "${VUX_PACKAGE_TEST:-}" = 1 ] \
    || skip "set VUX_PACKAGE_TEST=1 (or CI=true) to install the package on this machine"
[ "$(id -u)" -eq 0 ] || skip "dpkg -i needs root"
command -v dpkg > /dev/null || skip "not a Debian system"
if dpkg-query -W -f='${Status}' vuxkeys 2> /dev/null | grep -q "ok installed"; then
    skip "vuxkeys is installed already; this test leaves it alone"
fi

work=$(mktemp -d)
installed=no
cleanup() {
    if [ "$installed" = yes ]; then dpkg -r vuxkeys > /dev/null 2>&1; fi
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cpack --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$(ls "$work"/vuxkeys_*.deb 2> /dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; echo "FAIL: no package was made"; exit 1; }

# Debian's own checker finds no error in the package.
if command -v lintian > /dev/null; then
    lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 \
        || { cat "$work/lintian.log"; fail "lintian reports errors"; }
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vuxkeys ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', expected $version"
field Depends | grep -q libc6 || fail "Depends does not name libc6: '$(field Depends)'"
field Depends | grep -q libtinfo6 || fail "Depends does not name libtinfo6: '$(field Depends)'"
dpkg-deb -c "$deb" | awk '{ print $6 }' > "$work/contents"
for file in ./usr/bin/vuxkeys ./usr/share/vuxkeys/vux.msg ./usr/share/man/man1/vuxkeys.1.gz \
            ./usr/share/man/man5/vux.key.5.gz ./usr/share/doc/vuxkeys/copyright; do
    grep -qxF "$file" "$work/contents" || fail "the package lacks $file"
done
grep -qxF ./usr/bin/vux.msg "$work/contents" && fail "the package puts vux.msg in /usr/bin"
grep -q '^\./usr/share/doc/vuxkeys/README\.md' "$work/contents" || fail "the package lacks the README"
grep -qxF ./usr/share/doc/vuxkeys/changelog.gz "$work/contents" || fail "the package lacks its changelog"
grep -v '^\./usr/' "$work/contents" | grep -qv '^\./$' && fail "the package installs outside /usr"

if dpkg -i "$deb" > "$work/dpkg.log" 2>&1; then
    installed=yes
else
    cat "$work/dpkg.log"
    fail "dpkg -i"
fi
if [ "$installed" = yes ]; then
    # What dpkg put on disk matches the checksums the package carries.
    dpkg --verify vuxkeys > "$work/verify.log" 2>&1 && [ ! -s "$work/verify.log" ] \
        || { cat "$work/verify.log"; fail "dpkg --verify"; }
    # An argument gets the usage message and status 1, before any screen is touched.
    PATH=/usr/bin:/bin vuxkeys x > "$work/stdout" 2> "$work/stderr"
    status=$?
    [ "$status" -eq 1 ] || fail "vuxkeys x: exit status $status, expected 1"
    [ "$(cat "$work/stderr")" = "*** Usage: vuxkeys [--help | --version | --check [FILE] | --list [FILE] | --keys]" ] \
        || fail "vuxkeys x: standard error is '$(cat "$work/stderr")'"
    [ -s "$work/stdout" ] && fail "vuxkeys x wrote to standard output"
    [ "$(PATH=/usr/bin:/bin vuxkeys --version | head -n 1)" = "vuxkeys $version" ] \
        || fail "vuxkeys --version does not say vuxkeys $version"
    # Started elsewhere with a bad vux.key: the installed texts, not numbers.
    mkdir "$work/home" "$work/start"
    printf 'x is not a definition\n' > "$work/start/vux.key"
    (cd "$work/start" && printf ' -quit\r' | HOME="$work/home" PATH=/usr/bin:/bin vuxkeys \
        > "$work/stdout" 2> "$work/stderr")
    grep -q "Not a definition" "$work/stderr" \
        || fail "the installed program does not show the texts of vux.msg: '$(cat "$work/stderr")'"
    # (a dpkg path-exclude for manual pages, as on slim images, leaves none to find)
    if command -v man > /dev/null && [ -f /usr/share/man/man1/vuxkeys.1.gz ]; then
        [ "$(man -w vuxkeys 2> /dev/null)" = /usr/share/man/man1/vuxkeys.1.gz ] \
            || fail "man does not find vuxkeys(1)"
        [ "$(man -w 5 vux.key 2> /dev/null)" = /usr/share/man/man5/vux.key.5.gz ] \
            || fail "man does not find vux.key(5)"
    fi

    if dpkg -r vuxkeys > "$work/dpkg.log" 2>&1; then
        installed=no
    else
        cat "$work/dpkg.log"
        fail "dpkg -r"
    fi
    dpkg-query -W -f='${Status}' vuxkeys 2> /dev/null | grep -q "ok installed" \
        && fail "vuxkeys is still installed after dpkg -r"
    for file in $(sed -n 's|^\./|/|p' "$work/contents"); do
        [ -f "$file" ] && fail "$file is left behind after dpkg -r"
    done
fi

[ "$failures" -eq 0 ] || exit 1
echo "the package installs, runs and removes cleanly"
