#!/usr/bin/env bash
# Runs every fuzz target built in BUILD_DIR/fuzz for FUZZ_SECONDS seconds each
# (default 60), at most FUZZ_JOBS at a time (default 1), and fails when any of
# them finds a fault.
#
# Each target starts from its seeds in tests/fuzz/corpus/<name> and keeps what
# it learns in BUILD_DIR/fuzz-work/<name>/corpus, which later runs go on from;
# the seeds in the source tree are never written. A finding is saved there as
# crash-*, leak-*, timeout-* or oom-*, and the end of the target's log is shown.
#
#   tests/fuzz/run_fuzzers.sh build-fuzz            # every target
#   tests/fuzz/run_fuzzers.sh build-fuzz program    # only these
set -uo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
shift
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus
work=$build/fuzz-work

if [ $# -gt 0 ]; then
    names=("$@")
else
    names=()
    for program in "$build"/fuzz/*_fuzz; do
        [ -x "$program" ] && names+=("$(basename "$program" _fuzz)")
    done
fi
if [ ${#names[@]} -eq 0 ]; then
    echo "no fuzz targets in $build/fuzz" >&2
    exit 2
fi

# The longest input each target is given: a key file that can fill the whole
# definitions table, a messages file of many blocks, a few thousand keys.
max_len() {
    case $1 in
        key_file) echo 16384 ;;
        messages_file) echo 65536 ;;
        program) echo 4097 ;;
        *) echo 4096 ;;
    esac
}

run_one() {
    local name=$1 dir=$work/$1
    mkdir -p "$dir/corpus"
    rm -f "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*
    "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=20 -max_len="$(max_len "$name")" \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/" \
        "$dir/corpus" "$seeds/$name" >"$dir/log" 2>&1
    echo $? >"$dir/status"
}

# Executions and coverage from libFuzzer's closing lines.
summary() {
    local name=$1 dir=$work/$1 status runs line cov ft
    status=$(cat "$dir/status" 2>/dev/null || echo 1)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    line=$(grep -E '^#[0-9]+.*cov: ' "$dir/log" | tail -n 1)
    cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$line")
    ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$line")
    printf '%-14s %-5s executions %-10s cov %-6s ft %-6s\n' "$name" \
        "$([ "$status" = 0 ] && echo ok || echo FAIL)" "${runs:-?}" "${cov:-?}" "${ft:-?}"
    [ "$status" = 0 ]
}

echo "fuzzing ${names[*]} for ${seconds} s each, ${jobs} at a time"
running=0
for name in "${names[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
    run_one "$name" &
    running=$((running + 1))
done
wait

failed=0
for name in "${names[@]}"; do
    if ! summary "$name"; then
        failed=1
        echo "---- end of $work/$name/log" >&2
        tail -n 40 "$work/$name/log" >&2
        ls "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* "$work/$name"/oom-* 2>/dev/null >&2
    fi
done
exit $failed
