#!/usr/bin/env bash
# The Linux package as CPack makes it from the build folder given: its contents and control
# fields, lintian, the desktop entry, the split-off debug information, and a smoke test of
# the binary unpacked into a scratch root (private home and network, stub browser).
# Arguments: the build folder, the version.
set -uo pipefail
build=$(realpath "$1") version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ledgrove-deb.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/check.sh"

cpack --config "$build/CPackConfig.cmake" -B "$tmp/out" > "$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log"; exit 1; }
deb=$tmp/out/ledgrove_${version}_amd64.deb
ddeb=$tmp/out/ledgrove-dbgsym_${version}_amd64.ddeb
check "package named ledgrove_${version}_amd64.deb" test -f "$deb"
check "debug package beside it" test -f "$ddeb"
[ -f "$deb" ] || exit 1

dpkg -c "$deb" | awk '{print $1, $2, $6}' > "$tmp/contents"
has() { grep -qxF -- "$1" "$tmp/contents"; }
check "/usr/bin/ledgrove, executable, owned by root" has "-rwxr-xr-x root/root ./usr/bin/ledgrove"
for f in applications/ledgrove.desktop mime/packages/ledgrove.xml icons/hicolor/scalable/apps/ledgrove.svg \
  man/man1/ledgrove.1.gz doc/ledgrove/copyright doc/ledgrove/changelog.gz; do
  check "/usr/share/$f" has "-rw-r--r-- root/root ./usr/share/$f"
done
sizes="16 22 24 32 48 64 128 256 512"
for s in $sizes; do
  check "icon ${s}x$s" has "-rw-r--r-- root/root ./usr/share/icons/hicolor/${s}x$s/apps/ledgrove.png"
done
check "nothing outside /usr" bash -c "! grep -v ' \./usr/' '$tmp/contents'"

field() { dpkg-deb -f "$deb" "$1"; }
check "version $version" test "$(field Version)" = "$version"
depends=$(field Depends)
# Debian has chromium; stock Ubuntu only chromium-browser, which installs the snap.
check "depends on a Chromium-family browser, Ubuntu's included" \
  grep -q 'chromium | chromium-browser | google-chrome-stable | microsoft-edge-stable' <<< "$depends"
check "depends on xdg-utils" grep -qw xdg-utils <<< "$depends"
check "library dependencies found (libc6, libssl3)" grep -q 'libc6 (>=.*libssl3' <<< "$depends"
check "recommends the printed page's fonts" grep -q 'fonts-liberation2.*culmus' <<< "$(field Recommends)"

lintian --fail-on error,warning "$deb" > "$tmp/lintian" 2>&1
check "lintian finds no error or warning" test $? -eq 0
grep -E '^[EW]:' "$tmp/lintian"

root=$tmp/root
dpkg -x "$deb" "$root"
desktop=$root/usr/share/applications/ledgrove.desktop
check "desktop entry valid" desktop-file-validate "$desktop"
for line in "Exec=ledgrove %f" Icon=ledgrove StartupWMClass=Ledgrove Terminal=false \
  "MimeType=application/x-ledgrove-backup;"; do
  check "desktop entry: $line" grep -qx "$line" "$desktop"
done
# The backup-file type: what shared-mime-info makes of the package's file, in a scratch tree.
mime=$tmp/mime
mkdir -p "$mime/packages"
cp "$root/usr/share/mime/packages/ledgrove.xml" "$mime/packages/"
check "backup-file type valid for shared-mime-info" update-mime-database "$mime"
check "*.mismach files are of the backup-file type" \
  grep -qx 'application/x-ledgrove-backup:\*\.mismach' <<< "$(cut -d: -f2- "$mime/globs2")"
for s in $sizes; do
  check "icon ${s}x$s is a PNG of that size" \
    grep -q "PNG image data, $s x $s," <<< "$(file "$root/usr/share/icons/hicolor/${s}x$s/apps/ledgrove.png")"
done
check "changelog parses, version $version" \
  test "$(zcat "$root/usr/share/doc/ledgrove/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$version"

bin=$root/usr/bin/ledgrove
check "installed binary stripped" grep -q ', stripped' <<< "$(file "$bin")"
id=$(readelf -n "$bin" 2> /dev/null | sed -n 's/.*Build ID: //p')
dpkg -x "$ddeb" "$tmp/dbg"
debug=$tmp/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
check "its debug information in the debug package by build id" test -s "$debug"
check "the debug file holds the symbols" grep -q '\.debug_info' <<< "$(readelf -S "$debug")"

# The unpacked binary: answers on its port with its version, opens its window through the
# browser on PATH, and ends on /api/quit.
home=$tmp/home
mkdir -p "$home/bin"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "%s"\n' "$home/chromium.log" > "$home/bin/chromium"
chmod +x "$home/bin/chromium"
cat > "$tmp/smoke" << 'EOF'
ip link set lo up
"$BIN" > "$HOME/out.log" 2>&1 &
pid=$!
url=http://127.0.0.1:47936
page=
for i in $(seq 100); do page=$(curl -s -m 2 "$url/") && [ -n "$page" ] && break; sleep 0.1; done
printf '%s' "$page" > "$HOME/page"
token=$(sed -n 's/.*var TOKEN = "\([0-9a-f]*\)".*/\1/p' "$HOME/page" | head -1)
for i in $(seq 50); do [ -s "$HOME/chromium.log" ] && break; sleep 0.1; done
curl -s -m 3 -X POST -H "X-Token: $token" --data '{}' "$url/api/quit" > /dev/null
for i in $(seq 50); do kill -0 $pid 2> /dev/null || break; sleep 0.1; done
if kill -0 $pid 2> /dev/null; then kill -9 $pid; echo running > "$HOME/status"; fi
wait $pid
echo $? >> "$HOME/status"
EOF
env -i HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
  XDG_DATA_HOME="$home/data" PATH="$home/bin:/usr/bin:/bin" BIN="$bin" \
  unshare -rn bash "$tmp/smoke"
check "installed binary serves its page at version $version" \
  grep -q "data-app=\"Tarvelin\".*data-version=\"$version\"" "$home/page"
check "its window asked of the browser on its address" grep -qx -- "--app=http://127.0.0.1:47936/" "$home/chromium.log"
check "its window carries the class of its desktop entry" grep -qx -- "--class=Ledgrove" "$home/chromium.log"
check "it ended on /api/quit with status 0" test "$(cat "$home/status")" = 0
exit $failed
