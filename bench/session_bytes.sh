#!/bin/sh
# The bytes the session benchmark's program sends, held against the reference
# copies in bench/reference: any change of what the terminal receives shows here.
#
#   bench/session_bytes.sh check PROGRAM   compares (PROGRAM is vux_session_bench; ctest runs this)
#   bench/session_bytes.sh update [BUILD]  builds vux_session_bench in BUILD (default: build) and
#                                          stores what it sends now as the new reference
#
# Status 77 (skipped) when no pseudo-terminal can be had.
set -u
here=$(cd "$(dirname "$0")" && pwd)
reference="$here/reference"

dump() {  # PROGRAM FOLDER
    "$1" bytes "$2"
    status=$?
    if [ "$status" -eq 77 ]; then
        echo "session_bytes: skipped, no session can run here"
        exit 77
    fi
    [ "$status" -eq 0 ] || { echo "session_bytes: the sessions failed ($status)"; exit 1; }
}

case "${1:-}" in
check)
    [ $# -eq 2 ] || { echo "usage: $0 check PROGRAM"; exit 2; }
    sent=$(mktemp -d)
    trap 'rm -rf "$sent"' EXIT
    dump "$2" "$sent"
    failed=0
    for stored in "$reference"/*.bin; do
        [ -e "$stored" ] || { echo "session_bytes: no reference in $reference"; exit 1; }
        name=$(basename "$stored")
        if ! cmp "$stored" "$sent/$name"; then
            echo "session_bytes: $name differs from the reference"
            failed=1
        fi
    done
    for made in "$sent"/*.bin; do
        [ -e "$reference/$(basename "$made")" ] || { echo "session_bytes: no reference for $(basename "$made")"; failed=1; }
    done
    [ "$failed" -eq 0 ] && echo "session_bytes: every configuration sends the reference bytes"
    exit "$failed"
    ;;
update)
    build=${2:-build}
    cmake --build "$build" -j2 --target vux_session_bench || exit 1
    mkdir -p "$reference"
    rm -f "$reference"/*.bin
    dump "$build/bench/vux_session_bench" "$reference"
    echo "session_bytes: new reference stored in bench/reference"
    ;;
*)
    echo "usage: $0 check PROGRAM | $0 update [BUILD]"
    exit 2
    ;;
esac
