#!/usr/bin/env bash
# Every window and dialog in both languages, as PNG files for a person to
# look at: the main window (each channel page, service items and debug box
# shown), the additional parameters, About, the message dialogs, the dialog
# before a converted recording is written (whole, damaged, longer than the
# flash), Qt's file dialog and every box and question the window asks. The
# same run checks that no caption is cut or crowded and that each language's
# windows hold none of the other's, each run under the other's locale.
#   tools/window-screenshots.sh [BUILD_DIR [OUT_DIR]]
set -euo pipefail
build=${1:-build}
out=${2:-$build/window-screenshots}
suite=$build/bin/tst_window_language
[ -x "$suite" ] || { echo "no $suite: run make build first" >&2; exit 1; }
mkdir -p "$out"
status=0
for language in ru en; do
    [ $language = ru ] && locale=en_US.UTF-8 || locale=ru_RU.UTF-8
    LC_ALL=$locale QT_QPA_PLATFORM=offscreen QUILLON_TEST_NO_GUI_WAITS=1 \
        QUILLON_STORE="$out/scratch-store.sqlite" QUILLON_TEST_LANGUAGE=$language QUILLON_SCREENSHOTS=$out \
        "$suite" -silent || status=1
done
rm -f "$out/scratch-store.sqlite"
echo "screenshots in $out"
exit $status
