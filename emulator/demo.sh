#!/usr/bin/env bash
# Runs Quillon against kt52n-emu: the emulated device sits on a
# pseudo-terminal that Quillon opens as COM1.
#   emulator/demo.sh BIN_DIR [emulator options...]
# e.g. emulator/demo.sh build/bin --throttle --delay 0x0A:500
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BIN_DIR [kt52n-emu options...]" >&2
    exit 2
fi
bin_dir=$1
shift

# Quillon's window needs a display: without one Qt aborts at start ("could not
# connect to display"). QT_QPA_PLATFORM, when set, names the window's place
# itself (offscreen, vnc, ...), and Qt reports for itself if that fails.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    command="xvfb-run -a"
    for word in "$(cd "$(dirname "$0")" && pwd)/demo.sh" "$(cd "$bin_dir" 2>/dev/null && pwd || echo "$bin_dir")" "$@"; do
        command+=" $(printf '%q' "$word")"
    done
    {
        echo "$0: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): Quillon cannot open its window, so nothing was started."
        echo "Run the demo from a desktop session, or on a virtual X server (no window on screen; Ctrl+C ends it):"
        echo "    $command"
        command -v xvfb-run >/dev/null 2>&1 ||
            echo "xvfb-run comes with the Debian packages xvfb and xauth (make deps installs them)."
    } >&2
    exit 1
fi

for program in kt52n-emu quillon; do
    if [ ! -x "$bin_dir/$program" ]; then
        echo "$0: $bin_dir/$program not found; build first (make build)" >&2
        exit 1
    fi
done

tmpdir=$(mktemp -d "${TMPDIR:-/tmp}/kt52n-demo.XXXXXX")
emulator_pid=
cleanup() {
    if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
        kill -TERM "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    rm -rf "$tmpdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$bin_dir/kt52n-emu" --link "$tmpdir/kt52n" --frame-log "$tmpdir/frames.log" "$@" &
emulator_pid=$!

for _ in $(seq 100); do
    [ -L "$tmpdir/kt52n" ] && break
    if ! kill -0 "$emulator_pid" 2>/dev/null; then
        wait "$emulator_pid" || true
        echo "$0: kt52n-emu did not start" >&2
        exit 1
    fi
    sleep 0.05
done
if [ ! -L "$tmpdir/kt52n" ]; then
    echo "$0: kt52n-emu made no link in time" >&2
    exit 1
fi

# The demo works in its own folder, where "Обзор" opens and the sample
# message the build made is waiting.
bin_path=$(cd "$bin_dir" && pwd)
[ -f "$bin_path/sample-tone.wav" ] && cp "$bin_path/sample-tone.wav" "$tmpdir/"

# Settings saved while trying the program go to a store of the demo's own,
# never into the machine-wide one. QUILLON_DEMO_STORE names another file to
# keep them across demos.
demo_store=${QUILLON_DEMO_STORE:-$tmpdir/demo-store.sqlite}

echo "KT-52N emulated on $(readlink "$tmpdir/kt52n"), opened by Quillon as COM1" >&2
echo "Saved settings go to the demo's own store: $demo_store" >&2
echo "To upload a message: \"Обзор\", choose sample-tone.wav, then \"Записать звуковое сообщение в память устройства\"" >&2
status=0
(cd "$tmpdir" && QUILLON_COM1="$tmpdir/kt52n" QUILLON_STORE="$demo_store" "$bin_path/quillon") || status=$?
exit "$status"
