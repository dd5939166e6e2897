#!/bin/sh
# Installs into a temporary prefix and runs the installed program from another
# directory, with a broken vux.key and a PATH that does not lead to the
# program: the error lines on standard error must carry the texts of the
# installed share/vuxkeys/vux.msg, not the bare numbers.
# Usage: install_test.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix=$work/prefix
if ! cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi

for file in bin/vuxkeys share/vuxkeys/vux.msg share/man/man1/vuxkeys.1 \
            share/man/man5/vux.key.5 share/doc/vuxkeys/README.md share/doc/vuxkeys/LICENSE; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ -x "$prefix/bin/vuxkeys" ] || fail "bin/vuxkeys is not executable"
[ -e "$prefix/bin/vux.msg" ] && fail "vux.msg is installed in bin/"

# A start directory of its own, with a key definitions file that has two bad lines.
mkdir "$work/home" "$work/elsewhere"
cd "$work/elsewhere" || exit 1
start=$(pwd -P)
printf '%s\n' 'x is not a definition' '[widen] = "\377;" = "F1"' '[nosuch] = "\033x" = "Esc x"' \
    > vux.key

# The texts the installed messages file gives, its escapes (\n, \t) applied.
text_of() { printf '%b' "$(sed -n "s/^$1	//p" "$prefix/share/vuxkeys/vux.msg")"; }
heading=$(text_of 6500)
not_a_definition=$(text_of 6505)
[ -n "$heading" ] && [ -n "$not_a_definition" ] || fail "vux.msg has no text for 6500 or 6505"

# Standard input is a pipe: a space ends the pause that follows the error lines,
# then the command -quit leaves without saving.
PATH="/usr/bin:/bin"
export PATH
unset SCREEN
printf ' -quit\r' | HOME="$work/home" "$prefix/bin/vuxkeys" > "$work/stdout" 2> "$work/stderr"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
grep -qF -- "$heading" "$work/stderr" || fail "the heading of message 6500 is missing"
grep -qxF -- "$start/vux.key (1): $not_a_definition" "$work/stderr" \
    || fail "line 1 is not reported with the text of message 6505"
grep -qF "$start/vux.key (3): " "$work/stderr" || fail "line 3 is not reported"
if grep -q "(message [0-9]*)" "$work/stderr" || grep -q "Cannot find or read messages" "$work/stderr"
then
    fail "message numbers in place of the installed texts"
fi
[ "$(grep -c "vux.key (" "$work/stderr")" -eq 2 ] || fail "expected exactly two error lines"

if [ "$failures" -ne 0 ]; then
    echo "--- standard error of vuxkeys:"
    cat "$work/stderr"
    echo "$failures checks failed"
    exit 1
fi
echo "installed program found its messages file in share/vuxkeys"
