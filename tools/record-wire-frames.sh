#!/bin/sh
# Records the frames every emulator of the end-to-end suites receives, several
# times over, and keeps as golden files in tests/wire_frames/ those of the test
# functions whose every emulator received the same in every recording. Those
# whose frames depend on timing (a search's retries, a stop or a signal during
# an operation) differ between recordings and get no golden file, so their
# tests are not held to one order of frames. The soak (label soak), whose
# faults land where the timing puts them, is not recorded at all.
#
#   tools/record-wire-frames.sh [build folder]      (default: build)
#
# RUNS recordings in all (default 8); the last LOADED_RUNS of them (default 3)
# run beside two busy loops, as on a loaded machine (KEEP_RECORDINGS=1 leaves
# the recordings in place for a look). Every recording must pass:
# a golden file comes from a passing run only.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-8}
loaded_runs=${LOADED_RUNS:-3}
golden="$root/tests/wire_frames"
scratch=$(mktemp -d)
burners=""

finish() {
    for pid in $burners; do kill "$pid" 2>/dev/null || true; done
    if [ -n "${KEEP_RECORDINGS:-}" ]; then echo "recordings kept in $scratch"; else rm -rf "$scratch"; fi
}
trap finish EXIT
trap 'exit 130' INT TERM

run=1
while [ "$run" -le "$runs" ]; do
    if [ "$run" -gt $((runs - loaded_runs)) ]; then
        for _ in 1 2; do
            sh -c 'while :; do :; done' &
            burners="$burners $!"
        done
        echo "== recording $run of $runs, beside two busy loops"
    else
        echo "== recording $run of $runs"
    fi
    if ! (cd "$build" && QUILLON_FRAMES_RECORD="$scratch/run$run" ctest -L e2e -j 2 --output-on-failure); then
        echo "record-wire-frames: a suite failed in recording $run; the golden files stay as they were" >&2
        exit 1
    fi
    for pid in $burners; do kill "$pid" 2>/dev/null || true; done
    burners=""
    run=$((run + 1))
done

# Kept: in every recording, byte for byte the same. One emulator that differs
# drops every emulator of its test function (all data rows): they share the
# way the test drives the program, and so its timing.
function_of() {
    echo "$1" | sed -E 's/(@.*|\.emu[0-9]+\.frames)$//'
}
names="$scratch/names"
(cd "$scratch" && find run* -type f -name '*.frames' | sed 's|^run[0-9]*/||' | sort -u) > "$names"
unsteady="$scratch/unsteady"
: > "$unsteady"
while read -r name; do
    run=2
    while [ "$run" -le "$runs" ]; do
        if ! cmp -s "$scratch/run1/$name" "$scratch/run$run/$name"; then
            function_of "$name" >> "$unsteady"
            break
        fi
        run=$((run + 1))
    done
done < "$names"
# And those left out by design (tools/wire-frames-left-out says why).
grep -v '^#' "$root/tools/wire-frames-left-out" | grep . >> "$unsteady" || true
sort -u -o "$unsteady" "$unsteady"

kept="$scratch/kept"
mkdir -p "$kept"
total=0
dropped=0
while read -r name; do
    total=$((total + 1))
    if grep -qxF "$(function_of "$name")" "$unsteady"; then
        dropped=$((dropped + 1))
    else
        mkdir -p "$kept/$(dirname "$name")"
        cp "$scratch/run1/$name" "$kept/$name"
    fi
done < "$names"
sed 's/^/left out (differing frames, or listed in tools\/wire-frames-left-out): /' "$unsteady"

rm -rf "$golden"
mkdir -p "$golden"
cp -R "$kept/." "$golden/"
echo "record-wire-frames: $((total - dropped)) of $total emulators kept in tests/wire_frames/, $dropped dropped" \
     "($(wc -l < "$unsteady") test functions)"
