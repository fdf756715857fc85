#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package from this
# build, unpacked into a scratch root with dpkg -x (no root needed), and the
# installed program started headless. Installed, the station finds its
# resources under /usr/share/quorvel-station and keeps its own files in
# $XDG_DATA_HOME/quorvel-station, never beside the program.
#   tests/package/run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/package" --no-build --build-dir "$build" --out "$work/out" >/dev/null
debs=("$work"/out/quorvel-station_*.deb)
[ -f "${debs[0]}" ] || fail "no package was made"
deb=${debs[0]}

# Its runtime libraries come in as dependencies: each library the program
# names (NEEDED) belongs to a package the .deb depends on, and Qt's platform
# plugins, which are loaded at run time, come too.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dpkg -x "$deb" "$work/root"
root=$work/root
needed=$(objdump -p "$root/usr/bin/quorvel-station" | awk '$1 == "NEEDED" {print $2}')
[ -n "$needed" ] || fail "the program names no libraries"
for lib in $needed; do
  path=$(ldconfig -p | awk -v l="$lib" '$1 == l && !p {p = $NF} END {print p}')
  [ -n "$path" ] || fail "$lib is not installed here"
  pkg=$(dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")" 2>/dev/null || true)
  pkg=${pkg%%:*}
  [ -n "$pkg" ] || fail "no package owns $lib"
  sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends" | grep -xF "$pkg" >/dev/null || fail "$lib ($pkg) is not among the dependencies"
done
grep -q "qt6-qpa-plugins" <<<"$depends" || fail "Qt's platform plugins are not among the dependencies"

# The program, its resources with the font's licence beside the font, the
# desktop entry and its icon.
for f in usr/bin/quorvel-station \
         usr/share/quorvel-station/resources/logo.png \
         usr/share/quorvel-station/resources/dk_logo.png \
         usr/share/quorvel-station/resources/dk.ico \
         usr/share/quorvel-station/resources/fonts/Saira.ttf \
         usr/share/quorvel-station/resources/fonts/OFL.txt \
         usr/share/applications/quorvel-station.desktop \
         usr/share/icons/hicolor/512x512/apps/quorvel-station.png \
         usr/share/doc/quorvel-station/copyright; do
  [ -f "$root/$f" ] || fail "the package has no $f"
done
[ -x "$root/usr/bin/quorvel-station" ] || fail "the program is not executable"
grep -qx "Exec=quorvel-station" "$root/usr/share/applications/quorvel-station.desktop" || fail "desktop entry"
grep -qx "Icon=quorvel-station" "$root/usr/share/applications/quorvel-station.desktop" || fail "desktop entry icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/quorvel-station.desktop"
fi

# Started as a user would (no STATION_HOME), headless, ending by itself.
chmod -R a-w "$root/usr"   # the install folder is not the user's to write in
mkdir -p "$work/home" "$work/data"
set +e
env -u STATION_HOME HOME="$work/home" XDG_DATA_HOME="$work/data" QT_QPA_PLATFORM=offscreen \
    QT_LOGGING_RULES="qt.qpa.*=false" STATION_EXIT_AFTER_MS=1500 \
    "$root/usr/bin/quorvel-station" >"$work/out.txt" 2>&1
rc=$?
set -e
chmod -R u+w "$root/usr"
[ $rc -eq 0 ] || { cat "$work/out.txt" >&2; fail "the installed station ended with $rc"; }

app=$work/data/quorvel-station
for f in config.json serials.db station.log at_laser.json; do
  [ -f "$app/$f" ] || fail "the app folder has no $f"
done
for d in jobs programs; do
  [ -d "$app/$d" ] || fail "the app folder has no $d/"
done
grep -q "INFO Station starting" "$app/station.log" || fail "no start in the log"
grep -q "INFO Parts register: $app/serials.db" "$app/station.log" || fail "the register is not in the app folder"
# The splash found the installed logo and font.
grep -q "Splash: .* s, logo True, font True" "$app/station.log" || { cat "$app/station.log" >&2; fail "resources not found"; }
[ -z "$(find "$root" -newer "$deb" -type f)" ] || fail "the station wrote into its install folder"
[ ! -e "$work/home/.local/share/quorvel-station" ] || fail "XDG_DATA_HOME was not followed"
echo "OK: $(basename "$deb") installs and starts with its app folder in \$XDG_DATA_HOME"
