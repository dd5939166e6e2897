#!/bin/sh
# Configures a build folder: configure.sh BUILD_DIR [cmake options...]
# A folder left by a failed or interrupted configure, by another compiler or by
# a source tree that has moved can make cmake refuse it; then its cache is
# thrown away and the folder configured afresh, once.
set -u
source=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cmake -S "$source" -B "$build" "$@" && exit 0
echo "configuring $build afresh" >&2
rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
exec cmake -S "$source" -B "$build" "$@"
