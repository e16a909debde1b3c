#!/usr/bin/env bash
# The packages made by package_build_test.sh, installed into a scratch root
# with dpkg -x (the machine is left as it is): each holds what it should,
# their dependencies were computed, the desktop entry, the AppStream metadata
# and the packages pass their checkers, and the programs run from the
# scratch root (--help, with no display: the window must not open one).
# The README travels in the package quillon, where the programs' help and
# manual pages say it is.
#   tests/package_install_test.sh DEB_DIR APP_ID README INSTALLED_README
set -euo pipefail
deb_dir=$1
app_id=$2
readme=$3
installed_readme=$4
quillon_deb=$(ls "$deb_dir"/quillon_*.deb)
emulator_deb=$(ls "$deb_dir"/quillon-emulator_*.deb)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# What each package holds.
contents() { dpkg-deb --fsys-tarfile "$1" | tar -t | sed 's|^\./|/|'; }
contents "$quillon_deb" >"$scratch/quillon.list"
contents "$emulator_deb" >"$scratch/emulator.list"
for path in /usr/bin/quillon /usr/bin/quillon-cli \
    "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml" \
    "/usr/share/icons/hicolor/scalable/apps/$app_id.svg" "/usr/share/icons/hicolor/48x48/apps/$app_id.png" \
    "/usr/share/icons/hicolor/256x256/apps/$app_id.png" \
    /usr/share/man/man1/quillon.1.gz /usr/share/man/man1/quillon-cli.1.gz \
    /usr/share/quillon/prepare-store-folder.sh /usr/share/doc/quillon/copyright "$installed_readme"; do
    grep -qxF "$path" "$scratch/quillon.list" || fail "quillon lacks $path"
done
# As the newcomer looks: dpkg -c.
dpkg -c "$quillon_deb" >"$scratch/dpkg-c.list"
grep -qE " \.$installed_readme\$" "$scratch/dpkg-c.list" || fail "dpkg -c does not list $installed_readme"
for path in /usr/bin/kt52n-emu /usr/share/man/man1/kt52n-emu.1.gz /usr/share/doc/quillon-emulator/copyright; do
    grep -qxF "$path" "$scratch/emulator.list" || fail "quillon-emulator lacks $path"
done
grep -qxF /usr/bin/kt52n-emu "$scratch/quillon.list" && fail "quillon holds kt52n-emu"
grep -qE '^/usr/bin/quillon' "$scratch/emulator.list" && fail "quillon-emulator holds a Quillon program"

# Dependencies computed by dpkg-shlibdeps: the Qt libraries the programs link,
# with versions; none for the emulator, which uses no Qt.
quillon_depends=$(dpkg-deb -f "$quillon_deb" Depends)
for library in libqt6widgets6 libqt6serialport6 libsqlite3-0 libsndfile1 libsoxr0 libc6; do
    grep -qE "(^|, )$library \(>= [^)]+\)" <<<"$quillon_depends" || fail "quillon's Depends lacks $library: $quillon_depends"
done
emulator_depends=$(dpkg-deb -f "$emulator_deb" Depends)
grep -qE '(^|, )libc6 \(>= ' <<<"$emulator_depends" || fail "quillon-emulator's Depends lacks libc6: $emulator_depends"
grep -q libqt6 <<<"$emulator_depends" && fail "quillon-emulator depends on Qt: $emulator_depends"
# Qt's own Russian, for the file dialog of the Russian window.
grep -qE '(^|, )qt6-translations-l10n' <<<"$quillon_depends" || fail "quillon's Depends lacks qt6-translations-l10n"
[ -n "$(dpkg-deb --ctrl-tarfile "$quillon_deb" | tar -t ./postinst ./postrm 2>/dev/null)" ] ||
    fail "quillon has no postinst and postrm"

root=$scratch/root
dpkg -x "$quillon_deb" "$root"
dpkg -x "$emulator_deb" "$root"

# The programs from the scratch root: no display, no Qt platform chosen.
run_help() {
    local program=$1 first_line=$2 output status=0
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH \
        "$root/usr/bin/$program" --help 2>&1) || status=$?
    [ "$status" -eq 0 ] || fail "$program --help exited $status: $output"
    [ "$(head -n 1 <<<"$output")" = "$first_line" ] || fail "$program --help printed: $output"
}
run_help quillon "Usage: quillon [/log] [--lang ru|en] [Qt options]"
run_help quillon-cli "Usage: quillon-cli [--port N | --auto | --all] [--json] [--log] [--yes] [--lang ru|en] COMMAND [ARGS]"
run_help kt52n-emu "Usage: kt52n-emu --link PATH [options]"

# The English translation travels inside the programs: a text quillon-cli
# shares with the window (the message file's refusal) in each language.
refusal() {
    env -u LD_LIBRARY_PATH "$root/usr/bin/quillon-cli" --lang "$1" upload "$scratch/no-such-message.wav" 2>&1 || true
}
refusal en | LC_ALL=C.UTF-8 grep -qP '\p{Cyrillic}' && fail "quillon-cli --lang en left Russian: $(refusal en)"
refusal ru | LC_ALL=C.UTF-8 grep -qP '\p{Cyrillic}' || fail "quillon-cli --lang ru spoke no Russian: $(refusal ru)"

# The manual pages were made from the help texts.
zcat "$root/usr/share/man/man1/quillon.1.gz" | grep -qF 'Ctrl+Shift+F9' || fail "quillon.1 lacks the /log option's text"
zcat "$root/usr/share/man/man1/quillon-cli.1.gz" | grep -qF 'factory\-reset' || fail "quillon-cli.1 lacks the commands"

# The README is the source's, and the help and the manual pages lead to it.
cmp -s "$readme" "$root$installed_readme" || fail "$installed_readme is not the source's README"
for program in quillon quillon-cli; do
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$root/usr/bin/$program" --help)
    grep -qF "$installed_readme" <<<"$help" || fail "$program --help does not name $installed_readme"
    # The page's source escapes hyphens and may break lines: joined, plain hyphens.
    page=$(zcat "$root/usr/share/man/man1/$program.1.gz" | tr '\n' ' ' | sed 's/\\-/-/g')
    grep -qF "$installed_readme" <<<"$page" || fail "$program.1 does not name $installed_readme"
done

# The checkers of the desktop entry and the AppStream metadata.
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
    { cat "$scratch/appstream.log"; fail "appstreamcli validate"; }
grep -qxF "Icon=$app_id" "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry names another icon"

# lintian: no error (warnings are listed, not failed on).
if ! lintian --fail-on error --no-tag-display-limit "$quillon_deb" "$emulator_deb" >"$scratch/lintian.log" 2>&1; then
    cat "$scratch/lintian.log"
    fail "lintian reports errors"
fi

[ "$failures" -eq 0 ] || exit 1
echo "both packages install into a scratch root and their programs run"
