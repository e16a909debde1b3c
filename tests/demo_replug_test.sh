#!/usr/bin/env bash
# SIGUSR1 to the demo unplugs the emulated device and plugs it back in: the
# link at the same path goes away and comes back leading to a new
# pseudo-terminal. A stand-in for the window watches the link it was given.
#   tests/demo_replug_test.sh DEMO_SCRIPT BIN_DIR
set -euo pipefail
demo=$1
bin_dir=$(cd "$2" && pwd)
scratch=$(mktemp -d)
demo_pid=
trap '[ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null; rm -rf "$scratch"' EXIT

ln -s "$bin_dir/kt52n-emu" "$scratch/kt52n-emu"
cat > "$scratch/quillon" <<'STANDIN'
#!/usr/bin/env bash
# Reports the link's first target, that it went away, and its next target.
first=$(readlink "$QUILLON_COM1")
echo "first=$first" > "$DEMO_REPORT.part"
mv "$DEMO_REPORT.part" "$DEMO_REPORT.started"
gone=no
for _ in $(seq 400); do
    if [ ! -e "$QUILLON_COM1" ]; then
        gone=yes
    elif [ "$gone" = yes ]; then
        { echo "first=$first"; echo "gone=$gone"; echo "again=$(readlink "$QUILLON_COM1")"; } > "$DEMO_REPORT"
        exit 0
    fi
    sleep 0.05
done
echo "gone=$gone" > "$DEMO_REPORT"
exit 3
STANDIN
chmod +x "$scratch/quillon"

DEMO_REPORT="$scratch/report" QT_QPA_PLATFORM=offscreen "$demo" "$scratch" 2> "$scratch/stderr" &
demo_pid=$!
for _ in $(seq 200); do
    [ -f "$scratch/report.started" ] && break
    sleep 0.05
done
if [ ! -f "$scratch/report.started" ]; then
    echo "FAIL: the demo did not start the window:"; cat "$scratch/stderr"; exit 1
fi
kill -USR1 "$demo_pid"
status=0
wait "$demo_pid" || status=$?
demo_pid=
if [ "$status" -ne 0 ] || ! grep -q '^gone=yes$' "$scratch/report" || ! grep -q '^again=/dev/pts/' "$scratch/report"; then
    echo "FAIL: the demo (exit $status) did not unplug and plug back in:"
    cat "$scratch/report" "$scratch/stderr"
    exit 1
fi
grep -qF 'kill -USR1' "$scratch/stderr" || { echo "FAIL: the demo does not say how to unplug"; exit 1; }
echo "PASS: unplugged and plugged back in ($(tr '\n' ' ' < "$scratch/report"))"
