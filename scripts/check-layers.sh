#!/usr/bin/env bash
# Fails when a subsystem under src/ includes the header of a subsystem above it.
# The layers, from the bottom up; each may use only those below it:
#   files, terminal, messages, bindings, screen, keyfile, dialogue, core
set -uo pipefail
src=${1:-$(dirname "$0")/../src}
declare -A layer=([files]=0 [terminal]=1 [messages]=2 [bindings]=3 [screen]=4 [keyfile]=5 [dialogue]=6 [core]=7)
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
