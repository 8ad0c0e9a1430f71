#!/usr/bin/env bash
# Checks the desktop installation of a finished build, as a user gets it:
#   - `cpack -G DEB` makes tabulo_<version>_<arch>.deb with the package's fields, and a dependency on the package
#     of every library the executable links;
#   - unpacked into a scratch root (dpkg -x), it holds exactly the executable, the desktop entry, the icons and
#     the metainfo, each valid, and nothing that points back into the build or source tree;
#   - `cmake --install` puts the same files under its prefix;
#   - the unpacked executable starts on the display ($DISPLAY) with a fresh home and shows its window, whose class
#     is the desktop entry's and whose icon comes from the unpacked icon theme.
# Usage: check_package.sh BUILD_DIR VERSION. Exits 77 (skipped) when the display or a validator is missing, after
# every check that could run has passed; under TABULO_TEST_STRICT=1 that is a failure instead.
set -euo pipefail

build=$(cd "$1" && pwd)
version=$2
src=$(cd "$(dirname "$0")/.." && pwd)
app_id=dev.tabulo.app
summary="Tabulo — a free, open-source database client"

work=$(mktemp -d)
app_pid=
cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; wait "$app_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "package: $*" >&2; exit 1; }
skipped=()
skip() {
  [ "${TABULO_TEST_STRICT:-}" = 1 ] && fail "$* (required under TABULO_TEST_STRICT=1)"
  echo "package: SKIPPED: $*" >&2
  skipped+=("$1")
}

expected_files() {
  {
    echo bin/tabulo
    echo share/applications/$app_id.desktop
    for s in 16 24 32 48 64 128 256; do echo "share/icons/hicolor/${s}x${s}/apps/$app_id.png"; done
    echo share/icons/hicolor/scalable/apps/$app_id.svg
    echo share/metainfo/$app_id.metainfo.xml
  } | LC_ALL=C sort
}

# Every file (and link) under $1/$2, relative to $1/$2, sorted; and nothing outside $2.
files_under() {
  local outside
  outside=$(cd "$1" && find . -mindepth 1 \( -type f -o -type l \) | { grep -v "^\./${2#/}/" || true; })
  [ -z "$outside" ] || fail "files outside ${2}: $outside"
  (cd "$1/$2" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
}

# The package that installed a file, found by its path or by the file a link leads to.
package_of() {
  local p
  for p in "$1" "$(readlink -f "$1")"; do
    if dpkg -S "$p" >"$work/owner" 2>/dev/null; then head -1 "$work/owner" | cut -d: -f1; return; fi
  done
  fail "no package owns $1"
}

png_size() { # width x height from the IHDR chunk
  local b
  read -r -a b < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

# --- the package
arch=$(dpkg --print-architecture)
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 \
  || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/out/tabulo_${version}_${arch}.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/out")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tabulo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Description | head -1)" = "$summary" ] || fail "Description starts '$(field Description | head -1)'"
depends=$(field Depends)

root=$work/root
dpkg -x "$deb" "$root"
diff -u <(expected_files) <(files_under "$root" usr) || fail "the package's files differ from the list above"
diff -u <(expected_files) <(DESTDIR='' cmake --install "$build" --prefix "$work/staged/usr/local" >/dev/null &&
  files_under "$work/staged" usr/local) \
  || fail "cmake --install puts other files than the package"

# --- the executable: links only system libraries, each one's package is a dependency, nothing from the build
bin=$root/usr/bin/tabulo
[ -x "$bin" ] || fail "usr/bin/tabulo is not executable"
if readelf -d "$bin" | grep -E '\((RPATH|RUNPATH)\)'; then fail "the executable carries a library search path"; fi
missing=$(ldd "$bin" | grep 'not found' || true)
[ -z "$missing" ] || fail "libraries not found: $missing"
dep_names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *([^ (|]+).*/\1/')
for lib in $(readelf -d "$bin" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p'); do
  path=$(ldd "$bin" | awk -v l="$lib" '$1 == l { print $3 }')
  owner=$(package_of "$path")
  grep -qxF "$owner" <<<"$dep_names" || fail "$lib ($owner) is linked but not a dependency: $depends"
done
for tree in "$build" "$src"; do
  if grep -qaF "$tree" "$bin"; then fail "the executable names the build or source folder $tree"; fi
done

# --- icons: rendered from the page's SVG at the theme's sizes, the SVG itself as the scalable one
for s in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${s}x${s}/apps/$app_id.png
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
  [ "$(png_size "$png")" = "${s}x${s}" ] || fail "$png is $(png_size "$png"), not ${s}x${s}"
done
cmp -s "$src/ui/public/icon.svg" "$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
  || fail "the scalable icon is not the page's SVG"

# --- desktop entry and metainfo
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
key() { sed -nE "s/^$1=(.*)/\1/p" "$desktop"; }
[ "$(key Exec)" = tabulo ] || fail "Exec is '$(key Exec)'"
[ "$(key Icon)" = "$app_id" ] || fail "Icon is '$(key Icon)'"
[ "$(key Categories)" = "Development;Database;" ] || fail "Categories is '$(key Categories)'"
[ "$(key Comment)" = "A free, open-source database client" ] || fail "Comment is '$(key Comment)'"
grep -qF "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "metainfo launchable"
grep -qF "<summary>A free, open-source database client</summary>" "$metainfo" || fail "metainfo summary"
# Each validator's findings are shown when it fails.
validate() { "$@" >"$work/validate.log" 2>&1 || { cat "$work/validate.log" >&2; fail "$*"; }; }
if command -v desktop-file-validate >/dev/null; then
  validate desktop-file-validate "$desktop"
else
  skip "desktop-file-validate is not installed (desktop-file-utils)"
fi
if command -v appstreamcli >/dev/null; then
  validate appstreamcli validate --no-net "$metainfo"
else
  skip "appstreamcli is not installed (appstream)"
fi

# --- start: the unpacked executable, its icon theme found through XDG_DATA_DIRS as an installed one is
if [ -z "${DISPLAY:-}" ] || ! command -v xdotool >/dev/null || ! command -v xprop >/dev/null; then
  skip "no DISPLAY, xdotool or xprop: the start is not checked"
else
  home=$work/home
  mkdir -p "$home"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_DATA_DIRS="$root/usr/share:/usr/share" \
    "$bin" >"$work/app.log" 2>&1 &
  app_pid=$!
  wid=
  for _ in $(seq 150); do
    kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "tabulo ended at start-up"; }
    wid=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Tabulo$' 2>/dev/null | head -1 || true)
    [ -n "$wid" ] && break
    sleep 0.2
  done
  [ -n "$wid" ] || { cat "$work/app.log" >&2; fail "no window titled Tabulo within 30 s"; }
  xprop -id "$wid" WM_CLASS | grep -qF "\"$app_id\"" || fail "window class: $(xprop -id "$wid" WM_CLASS)"
  icons=$(xprop -id "$wid" _NET_WM_ICON | grep -oE 'Icon \([0-9]+ x [0-9]+\)' | sort -u | tr '\n' ' ')
  # GTK picks its own set of sizes from the theme: a title bar's and a switcher's are among them.
  for s in 16 32 128; do
    [[ "$icons" == *"Icon ($s x $s)"* ]] || fail "the window's icons are '$icons', without $s x $s"
  done
  sleep 1
  kill -0 "$app_pid" 2>/dev/null || { cat "$work/app.log" >&2; fail "tabulo ended after showing its window"; }
  [ -d "$home/.config/$app_id" ] || fail "no configuration folder in the fresh home"
fi

if [ ${#skipped[@]} -gt 0 ]; then exit 77; fi
echo "package: $(basename "$deb") checked"
