#!/bin/sh
# The Makefile's commands on any Debian 12, also one where make itself is not
# installed yet (a bare system): installs make, then runs make with the same
# arguments in this folder.
#   ./dev.sh demo    ./dev.sh test    ./dev.sh build …
set -eu
cd "$(dirname "$0")"
if ! command -v make >/dev/null 2>&1; then
    # Everything the build needs in one go, so that a user without root
    # is told all of it at once (make's deps then find it installed).
    ./tools/install-packages.sh make $(cat tools/debian-packages)
fi
exec make "$@"
