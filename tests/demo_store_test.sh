#!/usr/bin/env bash
# The demo must never write the machine-wide settings store: it runs the
# window with a store of its own and says which. A stand-in for the window
# reports the store it was given; the emulator is the real one.
#   tests/demo_store_test.sh DEMO_SCRIPT BIN_DIR
set -euo pipefail
demo=$1
bin_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

ln -s "$bin_dir/kt52n-emu" "$scratch/kt52n-emu"
cat > "$scratch/quillon" <<'STANDIN'
#!/bin/sh
echo "store=${QUILLON_STORE:-}" > "$DEMO_REPORT"
STANDIN
chmod +x "$scratch/quillon"

unset QUILLON_STORE QUILLON_DEMO_STORE
DEMO_REPORT="$scratch/report" QT_QPA_PLATFORM=offscreen "$demo" "$scratch" 2> "$scratch/stderr"
store=$(sed -n 's/^store=//p' "$scratch/report")
if [ -z "$store" ] || [ "$store" = /var/lib/quillon/store.sqlite ]; then
    echo "FAIL: the demo ran the window with the machine-wide store ('$store')"
    exit 1
fi
if ! grep -qF "$store" "$scratch/stderr"; then
    echo "FAIL: the demo did not name its store ($store) on start:"
    cat "$scratch/stderr"
    exit 1
fi
echo "PASS: the demo's store is $store"
