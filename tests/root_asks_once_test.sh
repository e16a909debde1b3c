#!/usr/bin/env bash
# A user who is neither root nor has sudo is told everything root must run,
# at once: the missing packages and, where it is not prepared, the settings
# store's folder, in one line to paste, each package named once. Run as root,
# the scripts are tried as the user nobody, from a copy in a scratch folder in
# /tmp: the source may lie where nobody cannot enter (a clone in /root).
#   tests/root_asks_once_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=("$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups)
    scratch=$(mktemp -d /tmp/quillon-root-asks.XXXXXX)
else
    scratch=$(mktemp -d)
fi
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/tools"
cp "$source_dir/tools/install-packages.sh" "$source_dir/tools/prepare-store-folder.sh" "$scratch/tools/"
chmod 755 "$scratch/tools" "$scratch/tools/install-packages.sh" "$scratch/tools/prepare-store-folder.sh"

# A PATH with the plain tools the scripts use and no sudo.
mkdir "$scratch/bin"
for tool in sh dpkg-query grep id cat printf dirname stat getent; do
    ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
status=0
(cd "$scratch" && "${as_user[@]}" env -i PATH="$scratch/bin" QUILLON_STORE_FOLDER="$scratch/store-folder" \
    "$scratch/tools/install-packages.sh" make quillon-test-missing-package make quillon-test-missing-package \
    > "$scratch/out" 2>&1) || status=$?
message=$(cat "$scratch/out")
fail() { echo "FAIL: $1"; echo "$message"; exit 1; }
[ "$status" -ne 0 ] || fail "the script did not fail"
folder_line="install -d -o root -g dialout -m 3775 $scratch/store-folder"
root_line="apt-get update && apt-get install -y --no-install-recommends quillon-test-missing-package && $folder_line"
grep -qxF "    $root_line" <<<"$message" || fail "the one line for root ($root_line) is missing"
[ "$(grep -cE 'apt-get|install -d' <<<"$message")" -eq 1 ] || fail "root is given more than one line"
echo "PASS: root is asked once, in one line, for the packages and the store's folder"
