#!/usr/bin/env bash
# A user who is neither root nor has sudo is told everything root must run,
# at once: the missing packages and, where it is not prepared, the settings
# store's folder. Run as root, the script is tried as the user nobody.
#   tests/root_asks_once_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
scratch=$(mktemp -d)
chmod 755 "$scratch"
trap 'rm -rf "$scratch"' EXIT

# A PATH with the plain tools the scripts use and no sudo.
mkdir "$scratch/bin"
for tool in sh dpkg-query grep id cat printf dirname stat getent; do
    ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
as_user=()
if [ "$(id -u)" -eq 0 ]; then
    as_user=("$(command -v setpriv)" --reuid=65534 --regid=65534 --clear-groups)
fi
status=0
"${as_user[@]}" env -i PATH="$scratch/bin" QUILLON_STORE_FOLDER="$scratch/store-folder" "$source_dir/tools/install-packages.sh" make quillon-test-missing-package \
    > "$scratch/out" 2>&1 || status=$?
message=$(cat "$scratch/out")
fail() { echo "FAIL: $1"; echo "$message"; exit 1; }
[ "$status" -ne 0 ] || fail "the script did not fail"
grep -qF "apt-get install -y --no-install-recommends quillon-test-missing-package" <<<"$message" ||
    fail "the package line is missing"
folder_line="install -d -o root -g dialout -m 3775 $scratch/store-folder"
grep -qF "$folder_line" <<<"$message" || fail "the store folder's line ($folder_line) is missing"
echo "PASS: root is asked once, for the packages and the store's folder"
