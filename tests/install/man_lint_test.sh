#!/bin/sh
# The manual pages render without a single warning, through groff and through
# man -l, and carry the program's version in their title lines.
# Usage: man_lint_test.sh VERSION PAGE...
set -u
version=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT

for page in "$@"; do
    name=$(basename "$page")
    if ! groff -ww -man -z "$page" 2> "$warnings" || [ -s "$warnings" ]; then
        fail "groff -ww warns about $name:"
        cat "$warnings"
    fi
    if command -v man > /dev/null; then
        if ! LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" > /dev/null 2> "$warnings" \
            || [ -s "$warnings" ]; then
            fail "man -l warns about $name:"
            cat "$warnings"
        fi
    fi
    grep -q "^\.TH .* \"vuxkeys $version\" " "$page" || fail "$name does not name vuxkeys $version"
done

[ "$failures" -eq 0 ] || exit 1
echo "$# manual pages render without warnings"
