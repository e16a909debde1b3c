#!/usr/bin/env bash
# The package quillon's maintainer scripts, run as dpkg runs them, in a mount
# namespace of their own in which /var/lib and /usr/share are scratch
# folders: the machine's are left as they are. postinst configure prepares
# /var/lib/quillon (root, dialout, 3775) and mentions dialout, again without
# harm; postrm remove keeps the settings, purge removes them; a symbolic link
# in the folder's place is neither followed by postinst nor by purge.
# Needs root and mount namespaces; without them it is skipped (exit 77).
#   tests/package_scripts_test.sh DEB_DIR
set -euo pipefail
deb_dir=$1
quillon_deb=$(ls "$deb_dir"/quillon_*.deb)

if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "skipped: needs root and mount namespaces"
    exit 77
fi
if [ -z "${QUILLON_SCRIPTS_TEST_INSIDE:-}" ]; then
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    dpkg-deb -e "$quillon_deb" "$scratch/control"
    dpkg-deb -x "$quillon_deb" "$scratch/root"
    status=0
    QUILLON_SCRIPTS_TEST_INSIDE=$scratch unshare --mount --propagation private "$0" "$deb_dir" || status=$?
    exit "$status"
fi

# Inside the namespace.
scratch=$QUILLON_SCRIPTS_TEST_INSIDE
mount -t tmpfs -o mode=755 quillon-test /var/lib
mount -t tmpfs -o mode=755 quillon-test /usr/share
cp -R "$scratch/root/usr/share/quillon" /usr/share/quillon
postinst=$scratch/control/postinst
postrm=$scratch/control/postrm
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
folder=/var/lib/quillon

for round in first again; do
    output=$("$postinst" configure "" 2>&1) || fail "postinst configure ($round) failed: $output"
    [ "$(stat -c '%a %U %G' "$folder" 2>/dev/null)" = "3775 root dialout" ] ||
        fail "after postinst ($round) the folder is $(stat -c '%F %a %U %G' "$folder" 2>&1)"
    grep -q dialout <<<"$output" || fail "postinst ($round) did not mention dialout: $output"
done
echo saved >"$folder/store.sqlite"
"$postrm" remove || fail "postrm remove failed"
[ "$(cat "$folder/store.sqlite" 2>/dev/null)" = saved ] || fail "postrm remove did not keep the settings"
"$postrm" purge || fail "postrm purge failed"
[ ! -e "$folder" ] || fail "postrm purge left $folder"

# A link in the folder's place.
install -d -m 700 /var/lib/elsewhere
echo kept >/var/lib/elsewhere/file
ln -s elsewhere "$folder"
output=$("$postinst" configure "" 2>&1) || fail "postinst configure with a link failed: $output"
[ "$(stat -c '%a %U %G' /var/lib/elsewhere)" = "700 root root" ] || fail "postinst followed the link"
[ -L "$folder" ] || fail "postinst replaced the link"
"$postrm" purge || fail "postrm purge with a link failed"
[ ! -e "$folder" ] && [ ! -L "$folder" ] || fail "postrm purge left the link"
[ "$(cat /var/lib/elsewhere/file 2>/dev/null)" = kept ] || fail "postrm purge followed the link"

[ "$failures" -eq 0 ] || exit 1
echo "postinst prepares the store folder, removal keeps it, purge removes it, links are not followed"
