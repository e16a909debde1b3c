#!/usr/bin/env bash
# Makes the README's picture of the main window from the running programs:
# kt52n-emu plays the device on a pseudo-terminal (as in the demo), Quillon
# opens it as COM1 on a virtual X server of its own, and once the window shows
# the device identified, its main window alone is saved as a PNG.
#
#   tools/readme-screenshot.sh [LANG] [OUT.png]
#
# LANG: ru or en, given to quillon as --lang LANG; without it the window
# speaks its default language, Russian. OUT: the picture to write (default
# docs/images/quillon-main-LANG.png, LANG ru when not given).
# The programs come from build/bin (QUILLON_BIN_DIR names another folder):
# build them first with `make build`.
#
# Needs Xvfb, xdotool and ImageMagick's import and identify (Debian: xvfb
# xdotool imagemagick). Runs beside anything else: its own X display, its own
# settings store, single-instance lock and cache, and only the emulator's
# link as COM1, so neither a running Quillon nor a real device is touched.
# Every process it starts is ended when it ends, also on failure or Ctrl+C.
set -euo pipefail

TIMEOUT_SECONDS=${QUILLON_SCREENSHOT_TIMEOUT:-60}
me=$(basename "$0")
fail() {
    echo "$me: $*" >&2
    exit 1
}

if [ $# -gt 2 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
    sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi
lang_arg=${1:-}
case "$lang_arg" in
    "" | ru | en) ;;
    *) fail "unknown language '$lang_arg' (ru or en)" ;;
esac

repo=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$repo/docs/images/quillon-main-${lang_arg:-ru}.png}
bin_dir=${QUILLON_BIN_DIR:-$repo/build/bin}
[ -d "$bin_dir" ] || fail "no folder $bin_dir: build first (make build)"
bin_dir=$(cd "$bin_dir" && pwd)
for program in quillon kt52n-emu quillon-cli; do
    [ -x "$bin_dir/$program" ] || fail "$bin_dir/$program not found: build first (make build)"
done
[ -f "$bin_dir/sample-tone.wav" ] || fail "$bin_dir/sample-tone.wav not found: build first (make build)"
for tool in Xvfb xdotool import identify; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool not found: install the Debian packages xvfb xdotool imagemagick"
done
out_dir=$(dirname "$out")
[ -d "$out_dir" ] || mkdir -p "$out_dir"

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-screenshot.XXXXXX")
xvfb_pid=
emulator_pid=
quillon_pid=
# Ends one process the script started, and waits for it.
stop() {
    local pid=$1
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
}
cleanup() {
    # The window first: it closes its port while the device is still there.
    stop "$quillon_pid"
    stop "$emulator_pid"
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

deadline=$((SECONDS + TIMEOUT_SECONDS))
# Fails with the message given unless there is time left; the caller polls.
time_left() {
    [ "$SECONDS" -lt "$deadline" ] || fail "$1 within ${TIMEOUT_SECONDS} s (QUILLON_SCREENSHOT_TIMEOUT sets the limit)"
}
# Fails, showing the end of its log, when a started program has ended.
alive() {
    local pid=$1 name=$2 log=$3
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$me: $name ended early; the end of its output:" >&2
        tail -n 20 "$log" >&2 || true
        exit 1
    fi
}

# A virtual X server on a free display: Xvfb picks the number itself and
# writes it to the descriptor once it takes connections.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
until [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; do
    alive "$xvfb_pid" Xvfb "$work/xvfb.log"
    time_left "the virtual X server did not start"
    sleep 0.05
done
DISPLAY=":$(cat "$work/display")"
export DISPLAY
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

# The device, on a pseudo-terminal behind a link.
link="$work/kt52n"
"$bin_dir/kt52n-emu" --link "$link" --frame-log "$work/frames.log" >"$work/emulator.log" 2>&1 &
emulator_pid=$!
until [ -L "$link" ]; do
    alive "$emulator_pid" kt52n-emu "$work/emulator.log"
    time_left "kt52n-emu made no link"
    sleep 0.05
done

# Everything the programs keep is the script's own: the store, the
# single-instance lock (so a Quillon already running does not stop this one)
# and the cache of the last flash size. COM1 is the emulator; the other COM
# numbers do not exist. The C locale keeps the default language Russian,
# whatever the caller's locale is.
export QUILLON_COM1="$link"
for n in 2 3 4 5 6 7 8 9 10; do
    export "QUILLON_COM$n="
done
export QUILLON_STORE="$work/store.sqlite"
mkdir -m 0700 "$work/runtime" "$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache"
export LC_ALL=C.UTF-8
unset LANGUAGE

# A device that has been set up: channel 4, the page shown after the start-up
# read, answers after three rings with the message and hangs up 30 seconds
# later; a message is in the flash.
"$bin_dir/quillon-cli" --port 1 set-channel 4 rings=3 message=on ring-before=on ring-during=off \
    ring-after=on seconds=30 >"$work/cli.log" 2>&1 ||
    { tail -n 20 "$work/cli.log" >&2; fail "quillon-cli could not set channel 4 on the emulator"; }
"$bin_dir/quillon-cli" --port 1 upload "$bin_dir/sample-tone.wav" --no-refresh >>"$work/cli.log" 2>&1 ||
    { tail -n 20 "$work/cli.log" >&2; fail "quillon-cli could not upload the sample message"; }

lang_args=()
[ -n "$lang_arg" ] && lang_args=(--lang "$lang_arg")
(cd "$work" && exec "$bin_dir/quillon" "${lang_args[@]}") >"$work/quillon.log" 2>&1 &
quillon_pid=$!

# The main window, once it is on screen (its title begins with "Quillon").
window=
until [ -n "$window" ]; do
    alive "$quillon_pid" quillon "$work/quillon.log"
    time_left "Quillon showed no window"
    window=$(xdotool search --onlyvisible --pid "$quillon_pid" --name '^Quillon' 2>/dev/null | head -n 1) || true
    [ -n "$window" ] || sleep 0.1
done
# Nothing under the pointer: no control shows its hover look.
xdotool mousemove 0 0

# The device identified and read: "Доступно на FLASH" gets its value (hidden
# until then) from the parameter record, the last reply of the start-up
# Refresh, and the window shows the whole chain at once. The value label is
# 124,24 into the message box at 504,96, below the menu bar: the window's
# height less the 318 pixels above the status bar and its 22.
height=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
[ -n "$height" ] || fail "cannot read the size of window $window"
menu_bar=$((height - 318 - 22))
crop="57x15+628+$((menu_bar + 96 + 24))"
until [ "$(import -window "$window" -crop "$crop" +repage png:- 2>/dev/null | identify -format '%k' - 2>/dev/null || echo 0)" -gt 1 ]; do
    alive "$quillon_pid" quillon "$work/quillon.log"
    if [ "$SECONDS" -ge "$deadline" ]; then
        echo "$me: the last frames the emulator saw:" >&2
        tail -n 10 "$work/frames.log" >&2 || true
    fi
    time_left "the window did not show the device identified"
    sleep 0.1
done

# The main window alone, without the dates ImageMagick would write into it,
# so that an unchanged window gives the same file.
import -window "$window" -strip -define png:exclude-chunks=date,time "png:$work/window.png"
mv -f "$work/window.png" "$out"
echo "$me: wrote $out ($(identify -format '%wx%h' "$out"), $(wc -c <"$out") bytes)" >&2
