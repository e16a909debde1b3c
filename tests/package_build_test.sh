#!/usr/bin/env bash
# Builds the Debian packages from the build directory with CPack into
# OUT_DIR, for the package tests that follow (a CTest fixture), and checks
# that exactly the two packages came out, named by the version.
#   tests/package_build_test.sh BUILD_DIR OUT_DIR VERSION
set -euo pipefail
build_dir=$1
out_dir=$2
version=$3
arch=$(dpkg --print-architecture)

rm -rf "$out_dir"
mkdir -p "$out_dir"
(cd "$build_dir" && cpack -G DEB -B "$out_dir" >"$out_dir/cpack.log" 2>&1) || {
    cat "$out_dir/cpack.log"
    echo "FAIL: cpack failed"
    exit 1
}
expected=$(printf '%s\n' "quillon-emulator_${version}_${arch}.deb" "quillon_${version}_${arch}.deb")
made=$(cd "$out_dir" && ls -1 -- *.deb | LC_ALL=C sort)
if [ "$made" != "$expected" ]; then
    echo "FAIL: cpack made"
    echo "$made"
    echo "instead of"
    echo "$expected"
    exit 1
fi
echo "made: $(echo "$made" | tr '\n' ' ')"
