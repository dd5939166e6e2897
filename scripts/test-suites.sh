#!/usr/bin/env bash
# The suites of `make test`: the unit and end-to-end tests built with g++, the
# same under AddressSanitizer and UndefinedBehaviorSanitizer with clang, and
# each fuzz target briefly. The tests spend most of their time waiting for the
# program under test, so the next suite builds meanwhile, at a low priority that
# leaves the tests the processor whenever they want it. Every suite runs even
# when one before it failed; the run ends with a line per suite (its result and
# the seconds from its start to its end: the suites overlap) and fails when any
# of them failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
make=(${MAKE:-make} -f "$root/Makefile" --no-print-directory)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# In the background at low priority, its output kept until it is shown.
later() {
    local name=$1
    shift
    (nice -n 15 "$@" > "$logs/$name" 2>&1; echo $? > "$logs/$name.status") &
}
# Waits for what later() started, shows its output, and gives its status.
collect() {
    wait "$2"
    cat "$logs/$1"
    return "$(cat "$logs/$1.status")"
}

declare -A started result
now() { date +%s; }

started[unit-test]=$(now)
"${make[@]}" unit-build; unit_built=$?
started[asan-test]=$(now)
later asan-build "${make[@]}" asan-build
asan_pid=$!
if [ $unit_built -eq 0 ] && "${make[@]}" unit-check; then result[unit-test]=passed; else result[unit-test]=FAILED; fi
finished_unit=$(now)

echo "--- the AddressSanitizer build, made while the tests above ran"
collect asan-build $asan_pid; asan_built=$?
started[fuzz-brief]=$(now)
later fuzz-brief sh -c '"$@" fuzz-build && "$@" fuzz-run FUZZ_SECONDS=10' fuzz "${make[@]}"
fuzz_pid=$!
if [ $asan_built -eq 0 ] && "${make[@]}" asan-check; then result[asan-test]=passed; else result[asan-test]=FAILED; fi
finished_asan=$(now)

echo "--- the fuzz targets, built and run while the tests above ran"
if collect fuzz-brief $fuzz_pid; then result[fuzz-brief]=passed; else result[fuzz-brief]=FAILED; fi
finished_fuzz=$(now)

failed=0
echo
for suite in unit-test asan-test fuzz-brief; do
    case $suite in
        unit-test) finished=$finished_unit ;;
        asan-test) finished=$finished_asan ;;
        *) finished=$finished_fuzz ;;
    esac
    [ "${result[$suite]}" = passed ] || failed=$((failed + 1))
    printf '%-11s %-6s %5s s\n' "$suite" "${result[$suite]}" $((finished - started[$suite]))
done
echo "suites: $((3 - failed)) passed, $failed failed"
[ $failed -eq 0 ]
