#!/usr/bin/env bash
# Without a display the demo starts nothing: it prints the line that runs it
# on a virtual X server, with the locale and --lang in force, and ends with
# status 3, which make demo turns into a clean end (status 0, no error of
# make's). Pasted into a shell without that locale, the line opens the window
# in the same language. A stand-in for the window reports its language; the
# emulator is the real one.
#   tests/demo_without_display_test.sh SOURCE_DIR BIN_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
bin_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $1"; shift; for file in "$@"; do cat "$file"; done; exit 1; }

mkdir "$scratch/bin"
ln -s "$bin_dir/kt52n-emu" "$scratch/bin/kt52n-emu"
cat > "$scratch/bin/quillon" <<'STANDIN'
#!/bin/sh
echo "LC_ALL=${LC_ALL:-} LC_MESSAGES=${LC_MESSAGES:-} LANG=${LANG:-} args=$*" > "$DEMO_REPORT"
STANDIN
chmod +x "$scratch/bin/quillon"

no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LC_ALL LC_MESSAGES=en_US.UTF-8 LANG=C.UTF-8
    DEMO_REPORT="$scratch/report")

# The script itself: status 3, the line, nothing started.
status=0
"${no_display[@]}" "$source_dir/emulator/demo.sh" "$scratch/bin" --lang en >"$scratch/out" 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "demo.sh without a display ended with status $status, not 3" "$scratch/out"
[ ! -e "$scratch/report" ] || fail "demo.sh started the window without a display" "$scratch/out"
line=$(sed -n 's/^    \(.*xvfb-run -a .*\)$/\1/p' "$scratch/out")
[ -n "$line" ] || fail "no xvfb-run line" "$scratch/out"
expected="LC_MESSAGES=en_US.UTF-8 LANG=C.UTF-8 xvfb-run -a $source_dir/emulator/demo.sh $scratch/bin --lang en"
[ "$line" = "$expected" ] || fail "the line is
    $line
instead of
    $expected"

# make demo: the same line, a clean end. -o build: the tree is not built again.
status=0
"${no_display[@]}" make -s -C "$source_dir" -o build demo BUILD_DIR="$scratch/bin/.." DEMO_ARGS="--lang en" \
    >"$scratch/make.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "make demo without a display ended with status $status" "$scratch/make.out"
grep -q 'xvfb-run -a' "$scratch/make.out" || fail "make demo printed no xvfb-run line" "$scratch/make.out"
! grep -q '^make' "$scratch/make.out" || fail "make demo reports an error of its own" "$scratch/make.out"

# The line, pasted into a shell that has no locale set, runs the demo in the
# language it was printed in.
if command -v xvfb-run >/dev/null && command -v xauth >/dev/null; then
    status=0
    env -i PATH="$PATH" HOME="$scratch" DEMO_REPORT="$scratch/report" timeout 120 bash -c "$line" \
        >"$scratch/run.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the printed line ended with status $status" "$scratch/run.out"
    report=$(cat "$scratch/report" 2>/dev/null || true)
    [ "$report" = "LC_ALL= LC_MESSAGES=en_US.UTF-8 LANG=C.UTF-8 args=--lang en" ] ||
        fail "the window was started as: $report" "$scratch/run.out"
else
    echo "(xvfb-run and xauth are missing: the printed line was not run)"
fi
echo "PASS: without a display the demo prints its line ($line) and ends cleanly"
