#!/bin/sh
# Installs those of the given Debian packages that are not installed yet:
# with apt-get as root, or through sudo. A user who is neither root nor has
# sudo is told the line to run as root, and the script fails.
#   tools/install-packages.sh PACKAGE...
set -eu

missing=
for package in "$@"; do
    # Each package once, however often it is asked for.
    case " $missing " in *" $package "*) continue ;; esac
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed' ||
        missing="$missing $package"
done
missing=${missing# }
[ -n "$missing" ] || exit 0

if [ "$(id -u)" -eq 0 ]; then
    as_root=
elif command -v sudo >/dev/null 2>&1; then
    as_root=sudo
else
    # Everything root must do, at once: the packages and, where it is not
    # prepared yet, the settings store's folder (QUILLON_STORE_FOLDER: another
    # folder than the default, for tests).
    # shellcheck disable=SC2086
    # One line, to paste into a root shell as it is.
    folder_line=$("$(dirname "$0")/prepare-store-folder.sh" --root-command ${QUILLON_STORE_FOLDER:-} 2>/dev/null || true)
    root_line="apt-get update && apt-get install -y --no-install-recommends $missing"
    [ -z "$folder_line" ] || root_line="$root_line && $folder_line"
    cat >&2 <<MESSAGE
Missing Debian packages: $missing
Installing them needs root, and you are not root and have no sudo. As root, run this line:

    $root_line

then run this command again.
MESSAGE
    exit 1
fi

echo "Installing: $missing"
$as_root apt-get update -qq
# sudo drops the caller's environment, so the variable goes through env;
# $missing is split into package names on purpose.
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
