#!/bin/sh
# Records the frames every emulator of the end-to-end suites receives, several
# times over, and keeps as golden files in tests/wire_frames/ those that were
# the same in every recording. Emulators whose frames depend on timing (a
# search's retries, a stop during an upload, noise) differ between recordings
# and get no golden file, so their tests are not held to one order of frames.
#
#   tools/record-wire-frames.sh [build folder]      (default: build)
#
# RUNS recordings in all (default 4); the last LOADED_RUNS of them (default 1)
# run beside two busy loops, as on a loaded machine. Every recording must pass:
# a golden file comes from a passing run only.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-4}
loaded_runs=${LOADED_RUNS:-1}
golden="$root/tests/wire_frames"
scratch=$(mktemp -d)
burners=""

finish() {
    for pid in $burners; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT TERM

run=1
while [ "$run" -le "$runs" ]; do
    if [ "$run" -gt $((runs - loaded_runs)) ]; then
        for _ in 1 2; do
            nice -n 5 sh -c 'while :; do :; done' &
            burners="$burners $!"
        done
        echo "== recording $run of $runs, beside two busy loops"
    else
        echo "== recording $run of $runs"
    fi
    if ! (cd "$build" && QUILLON_FRAMES_RECORD="$scratch/run$run" ctest -L 'e2e|soak' -j 2 --output-on-failure); then
        echo "record-wire-frames: a suite failed in recording $run; the golden files stay as they were" >&2
        exit 1
    fi
    for pid in $burners; do kill "$pid" 2>/dev/null || true; done
    burners=""
    run=$((run + 1))
done

# Kept: in every recording, byte for byte the same.
kept="$scratch/kept"
mkdir -p "$kept"
total=0
dropped=0
for first in $(cd "$scratch" && find run* -type f -name '*.frames' | sed 's|^run[0-9]*/|./|' | sort -u); do
    total=$((total + 1))
    same=yes
    run=2
    while [ "$run" -le "$runs" ]; do
        if ! cmp -s "$scratch/run1/$first" "$scratch/run$run/$first"; then
            same=no
            break
        fi
        run=$((run + 1))
    done
    if [ "$same" = yes ]; then
        mkdir -p "$kept/$(dirname "$first")"
        cp "$scratch/run1/$first" "$kept/$first"
    else
        dropped=$((dropped + 1))
        echo "dropped (differs between recordings): ${first#./}"
    fi
done

rm -rf "$golden"
mkdir -p "$golden"
cp -R "$kept/." "$golden/"
echo "record-wire-frames: $((total - dropped)) of $total emulators kept in tests/wire_frames/, $dropped dropped"
