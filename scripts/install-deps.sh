#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are missing.
# Without root and without a working sudo it says in one line what to run instead.
set -euo pipefail
packages=(cmake make g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev
          libbenchmark-dev libvterm-dev libncurses-dev ncurses-bin ncurses-base ncurses-term
          tmux valgrind hyperfine strace groff-base man-db dpkg-dev lintian)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
((${#missing[@]})) || exit 0
instead() {
    echo "missing packages; as root run: apt-get update && apt-get install -y ${missing[*]}; then run make test again" >&2
    exit 1
}
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    sudo=
elif command -v sudo > /dev/null; then
    sudo=sudo
else
    instead
fi
$sudo apt-get update || instead
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}" || instead
