#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package in its
# packaged configuration (in BUILD_DIR/package-build, kept for the next run),
# unpacked into a scratch root with dpkg -x (no root needed), and the
# installed program started headless. Installed, the station finds its
# resources under /usr/share/quorvel-station and keeps its own files in
# $XDG_DATA_HOME/quorvel-station, never beside the program. The program is
# hardened and names no folder of the machine it was built on; the package
# carries the project's version and the commit.
#   tests/package/run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/package" --no-deps --build-dir "$build/package-build" --out "$work/out" >"$work/package.log" 2>&1 ||
  { tail -50 "$work/package.log" >&2; fail "scripts/package failed"; }
debs=("$work"/out/quorvel-station_*.deb)
[ -f "${debs[0]}" ] || fail "no package was made"
deb=${debs[0]}

# A real version: the project's, then the commit count and hash, newer than
# the 1.0.0 earlier packages carried, so an update installs over them.
version=$(dpkg-deb -f "$deb" Version)
echo "Version: $version"
project_version=$(sed -n 's/^project(QuorvelStation VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$project_version" ] || fail "no project version in CMakeLists.txt"
commit=$(git -C "$src" rev-parse --short=10 HEAD 2>/dev/null || true)
if [ -n "$commit" ]; then
  [ "$version" = "$project_version+$(git -C "$src" rev-list --count HEAD).g$commit" ] || fail "version $version names no commit"
fi
dpkg --compare-versions "$version" gt 1.0.0 || fail "version $version is not newer than 1.0.0"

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

# Hardened: a position-independent program (ELF type DYN), relocations made
# read-only (GNU_RELRO) and bound at start (BIND_NOW), stack canaries and
# fortified buffer calls.
bin=$root/usr/bin/quorvel-station
readelf -h "$bin" >"$work/elf-header"
readelf -lW "$bin" >"$work/elf-segments"
readelf -dW "$bin" >"$work/elf-dynamic"
readelf -sW --dyn-syms "$bin" >"$work/elf-symbols"
grep -Eq 'Type:[[:space:]]+DYN' "$work/elf-header" || fail "not a position-independent executable"
grep -q GNU_RELRO "$work/elf-segments" || fail "no RELRO segment"
grep -Eq 'BIND_NOW|FLAGS.*NOW' "$work/elf-dynamic" || fail "relocations not bound at start (-z now)"
grep -q '__stack_chk_fail' "$work/elf-symbols" || fail "no stack protector"
# (Through a file, not a pipe: grep -q stops reading at its first match, and
# under pipefail the writer's broken pipe would fail the check.)
grep -v __stack_chk_fail "$work/elf-symbols" >"$work/elf-other-symbols" || true
grep -Eq '__[a-z0-9_]+_chk\b' "$work/elf-other-symbols" || fail "no fortified calls (_FORTIFY_SOURCE)"
# No path of the source tree or of the build folders inside.
for p in "$src" "$build"; do
  ! grep -qaF "$p" "$bin" || fail "the program names $p"
done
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
