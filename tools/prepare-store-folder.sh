#!/bin/sh
# Prepares the folder of the machine-wide settings store: owned by root and
# the group that may use the serial ports (dialout on Debian), mode 2775, so
# that members of the group can make, read and write the store file (the
# set-group-ID bit gives new files the folder's group) and others can only
# read it. Makes nothing else. Safe to run again. Without root it changes
# nothing and prints the line to run as root.
#   tools/prepare-store-folder.sh [FOLDER]     (default /var/lib/quillon)
set -eu

folder=${1:-/var/lib/quillon}
group=dialout

if [ "$(id -u)" -ne 0 ]; then
    if [ -d "$folder" ] && [ "$(stat -c '%a %U %G' "$folder")" = "2775 root $group" ]; then
        exit 0
    fi
    cat >&2 <<MESSAGE
The settings store's folder $folder is not prepared, and preparing it needs
root. As root, run:

    install -d -o root -g $group -m 2775 $folder

(or this script as root). Until then, set QUILLON_STORE to a file of your own.
MESSAGE
    exit 0
fi

if ! getent group "$group" >/dev/null; then
    echo "There is no group $group on this machine; the settings store's folder is left as it is." >&2
    exit 0
fi
install -d -o root -g "$group" -m 2775 "$folder"
