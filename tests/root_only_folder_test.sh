#!/usr/bin/env bash
# The test command's packages check (root_asks_once_test.sh) run from a
# source tree in a folder only root may enter, as a clone in /root is: the
# check must not depend on the user nobody reaching the source.
# Needs root; without it it is skipped (exit 77).
#   tests/root_only_folder_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: only root can make a folder that the user nobody cannot enter and still run from it"
    exit 77
fi
private=$(mktemp -d)
trap 'rm -rf "$private"' EXIT
chmod 700 "$private"
# The parts of the source tree the check runs, copied into the root-only folder.
clone=$private/quillon
mkdir -p "$clone/tools" "$clone/tests"
cp -p "$source_dir/tools/install-packages.sh" "$source_dir/tools/prepare-store-folder.sh" "$clone/tools/"
cp -p "$source_dir/tests/root_asks_once_test.sh" "$clone/tests/"
if setpriv --reuid=65534 --regid=65534 --clear-groups test -r "$clone/tools/install-packages.sh" 2>/dev/null; then
    echo "FAIL: the user nobody can read $clone, so this run would prove nothing"
    exit 1
fi
(cd "$clone" && ./tests/root_asks_once_test.sh "$clone")
