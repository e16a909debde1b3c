#!/usr/bin/env bash
# Runs Quillon against kt52n-emu: the emulated device sits on a
# pseudo-terminal that Quillon opens as COM1.
#   emulator/demo.sh BIN_DIR [--lang ru|en] [emulator options...]
# e.g. emulator/demo.sh build/bin --lang en --throttle --delay 0x0A:500
# --lang chooses the window's language (as quillon --lang does); without it
# the locale decides.
#
# Without a display it starts nothing: it prints the command that runs the
# demo on a virtual X server (with the locale and --lang in force) and ends
# with exit status 3, which make demo turns into a clean end (status 0).
#
# Unplug and plug back in: send the script SIGUSR1 (kill -USR1 PID; the PID is
# printed at start). The emulator is stopped, its link removed, and two
# seconds later a new emulator (same options, a new pseudo-terminal) makes the
# link again at the same path, as a USB adapter pulled out and put back does.
set -euo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 BIN_DIR [kt52n-emu options...]" >&2
    exit 2
fi
bin_dir=$1
shift
window_args=()
case "${1:-}" in
--lang)
    [ $# -ge 2 ] || { echo "$0: --lang needs ru or en" >&2; exit 2; }
    window_args=(--lang "$2")
    shift 2
    ;;
--lang=*)
    window_args=(--lang "${1#--lang=}")
    shift
    ;;
esac

# Quillon's window needs a display: without one Qt aborts at start ("could not
# connect to display"). QT_QPA_PLATFORM, when set, names the window's place
# itself (offscreen, vnc, ...), and Qt reports for itself if that fails.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    # The locale that chooses the window's language goes into the line, so
    # that it opens the same window when pasted into another shell.
    command=
    for variable in LC_ALL LC_MESSAGES LANG; do
        [ -n "${!variable:-}" ] && command+="$variable=$(printf '%q' "${!variable}") "
    done
    command+="xvfb-run -a"
    for word in "$(cd "$(dirname "$0")" && pwd)/demo.sh" "$(cd "$bin_dir" 2>/dev/null && pwd || echo "$bin_dir")" \
        ${window_args[@]+"${window_args[@]}"} "$@"; do
        command+=" $(printf '%q' "$word")"
    done
    {
        echo "$0: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): Quillon cannot open its window, so nothing was started."
        echo "Run the demo from a desktop session, or on a virtual X server (no window on screen; Ctrl+C ends it):"
        echo "    $command"
        command -v xvfb-run >/dev/null 2>&1 ||
            echo "xvfb-run comes with the Debian packages xvfb and xauth (make deps installs them)."
    } >&2
    exit 3
fi

for program in kt52n-emu quillon; do
    if [ ! -x "$bin_dir/$program" ]; then
        echo "$0: $bin_dir/$program not found; build first (make build)" >&2
        exit 1
    fi
done

tmpdir=$(mktemp -d "${TMPDIR:-/tmp}/kt52n-demo.XXXXXX")
link="$tmpdir/kt52n"
emulator_args=("$@")
emulator_pid=
quillon_pid=
stop_emulator() {
    if [ -n "$emulator_pid" ] && kill -0 "$emulator_pid" 2>/dev/null; then
        kill -TERM "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
    fi
    emulator_pid=
}
cleanup() {
    if [ -n "$quillon_pid" ] && kill -0 "$quillon_pid" 2>/dev/null; then
        kill -TERM "$quillon_pid" 2>/dev/null || true
        wait "$quillon_pid" 2>/dev/null || true
    fi
    stop_emulator
    rm -rf "$tmpdir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Starts kt52n-emu and waits until its link to the pseudo-terminal is there.
start_emulator() {
    "$bin_dir/kt52n-emu" --quiet --link "$link" --frame-log "$tmpdir/frames.log" ${emulator_args[@]+"${emulator_args[@]}"} &
    emulator_pid=$!
    for _ in $(seq 100); do
        [ -L "$link" ] && return 0
        if ! kill -0 "$emulator_pid" 2>/dev/null; then
            wait "$emulator_pid" || true
            emulator_pid=
            echo "$0: kt52n-emu did not start" >&2
            return 1
        fi
        sleep 0.05
    done
    echo "$0: kt52n-emu made no link in time" >&2
    return 1
}

# SIGUSR1: the device is unplugged and, a moment later, plugged back in.
replug() {
    echo "$0: device unplugged" >&2
    stop_emulator
    # The emulator removes its link as it ends; one killed otherwise leaves it.
    [ -L "$link" ] && rm -f "$link"
    sleep 2
    if start_emulator; then
        echo "$0: device plugged back in on $(readlink "$link")" >&2
    fi
}

start_emulator || exit 1

# The demo works in its own folder, where "Обзор" opens and the sample
# message the build made is waiting.
bin_path=$(cd "$bin_dir" && pwd)
[ -f "$bin_path/sample-tone.wav" ] && cp "$bin_path/sample-tone.wav" "$tmpdir/"

# Settings saved while trying the program go to a store of the demo's own,
# never into the machine-wide one. QUILLON_DEMO_STORE names another file to
# keep them across demos.
demo_store=${QUILLON_DEMO_STORE:-$tmpdir/demo-store.sqlite}

echo "KT-52N emulated on $(readlink "$link"), opened by Quillon as COM1" >&2
echo "Saved settings go to the demo's own store: $demo_store" >&2
echo "To upload a message: \"Обзор\" (Browse), choose sample-tone.wav, then \"Записать звуковое сообщение в память устройства\" (Write the voice message to the device)" >&2
echo "To unplug the device and plug it back in: kill -USR1 $$" >&2
# The window runs in the background so that the signal is handled while it
# runs (a trap waits for the foreground command to end); wait is cut short
# by each signal, and waited on again while the window is still there.
trap replug USR1
(cd "$tmpdir" && QUILLON_COM1="$link" QUILLON_STORE="$demo_store" exec "$bin_path/quillon" ${window_args[@]+"${window_args[@]}"}) &
quillon_pid=$!
while kill -0 "$quillon_pid" 2>/dev/null; do
    wait "$quillon_pid" || true
done
status=0
wait "$quillon_pid" || status=$?   # the shell kept the window's exit status
quillon_pid=
exit "$status"
