#!/bin/sh
# Prepares the folder of the machine-wide settings store: owned by root and
# the group that may use the serial ports (dialout on Debian), mode 3775, so
# that members of the group can make, read and write the store file (the
# set-group-ID bit gives new files the folder's group), others can only read
# it, and no member can delete or replace a file another member made (the
# sticky bit). Makes nothing else, and follows no symbolic link: one in the
# folder's place is left as it is. Safe to run again; a folder prepared
# before with mode 2775 gets the sticky bit. Without root it changes nothing
# and prints the line to run as root. The package quillon's postinst runs an
# installed copy of this script.
# With --root-command it only prints the line root must run (nothing when
# the folder is prepared), for a caller that gathers everything root must do.
#   tools/prepare-store-folder.sh [FOLDER]     (default /var/lib/quillon)
#   tools/prepare-store-folder.sh --root-command [FOLDER]
set -eu

root_command_only=false
if [ "${1:-}" = --root-command ]; then
    root_command_only=true
    shift
fi
folder=${1:-/var/lib/quillon}
group=dialout
root_line="install -d -o root -g $group -m 3775 $folder"

prepared() {
    [ -d "$folder" ] && [ "$(stat -c '%a %U %G' "$folder")" = "3775 root $group" ]
}

if $root_command_only; then
    prepared || echo "$root_line"
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    if prepared; then
        exit 0
    fi
    cat >&2 <<MESSAGE
The settings store's folder $folder is not prepared, and preparing it needs
root. As root, run:

    $root_line

(or this script as root). Until then, set QUILLON_STORE to a file of your own.
MESSAGE
    exit 0
fi

# A symbolic link (or anything but a folder) in the folder's place is left as
# it is: install would follow a link and hand its target to the group.
if [ -L "$folder" ] || { [ -e "$folder" ] && [ ! -d "$folder" ]; }; then
    echo "$folder is a symbolic link or not a folder; the settings store's folder is left as it is." >&2
    exit 0
fi
if ! getent group "$group" >/dev/null; then
    echo "There is no group $group on this machine; the settings store's folder is left as it is." >&2
    exit 0
fi
install -d -o root -g "$group" -m 3775 "$folder"
