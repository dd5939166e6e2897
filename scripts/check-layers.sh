#!/usr/bin/env bash
# Fails when a subsystem under src/ includes the header of a subsystem above it.
# The layers, from the bottom up; each may use only those below it:
#   files, input, terminfo, render, terminal, messages, bindings, screen, keyfile, dialogue, core
set -uo pipefail
src=${1:-$(dirname "$0")/../src}
declare -A layer=([files]=0 [input]=1 [terminfo]=2 [render]=3 [terminal]=4 [messages]=5 [bindings]=6 [screen]=7
                  [keyfile]=8 [dialogue]=9 [core]=10)
status=0
for folder in "${!layer[@]}"; do
    for file in "$src/$folder"/*.cpp "$src/$folder"/*.h; do
        [ -e "$file" ] || continue
        while IFS= read -r target; do
            [ "$target" = "$folder" ] && continue
            [ -n "${layer[$target]+set}" ] || continue
            if [ "${layer[$target]}" -ge "${layer[$folder]}" ]; then
                echo "${file#"$src"/} includes $target/, which is not below $folder/" >&2
                status=1
            fi
        done < <(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$file" | sort -u)
    done
done
exit $status
