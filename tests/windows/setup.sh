#!/usr/bin/env bash
# The setup program under Wine, in a private prefix and network of its own: a silent install
# of an older version (files, shortcuts, the "Apps & features" entry), the installed program
# answering on its port with work data saved, an upgrade and a second install of the same
# version while it runs, then a silent uninstall while it runs that ends it, removes the
# program, its shortcuts, its entry and the browser profiles, and keeps the work data.
# Arguments: the setup program, the stripped ledgrove.exe it holds, a stub msedge.exe,
# makensis, the version, the source folder.
set -uo pipefail
setup=$(realpath "$1") exe=$(realpath "$2") stub=$(realpath "$3") makensis=$4 version=$5
src=$(realpath "$6")
if [ "${LEDGROVE_SETUP_INSIDE:-}" != 1 ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/ledgrove-setup.XXXXXX")
  [ -n "${LEDGROVE_SETUP_KEEP:-}" ] || trap 'rm -rf "$root"' EXIT
  # An older version around the same program, to upgrade from.
  "$makensis" -INPUTCHARSET UTF8 -V1 -DVERSION=0.9.0 -DEXE="$exe" -DICON="$src/host/ledgrove.ico" \
    -DOUTFILE="$root/old-setup.exe" "$src/packaging/windows/setup.nsi" || exit 1
  mkdir -p "$root/home"
  export HOME=$root/home WINEPREFIX=$root/prefix WINEDEBUG=-all LEDGROVE_SETUP_INSIDE=1 ROOT=$root
  export XDG_CONFIG_HOME=$root/home/.config XDG_DATA_HOME=$root/home/.local/share
  export XDG_CACHE_HOME=$root/home/.cache
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winebrowser.exe=d"
  unset DISPLAY WAYLAND_DISPLAY
  # Not exec: the shell must stay to run its trap, or every run leaves its Wine prefix behind.
  unshare -rn "$0" "$@"
  exit $?
fi

ip link set lo up
failed=0
keepalive=
check() {  # description, then the command that must succeed
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
finish() {
  kill "$keepalive" 2> /dev/null
  wineserver -k 2> /dev/null
  exit $failed
}

wineboot -i > /dev/null 2>&1
wineserver -w
c=$WINEPREFIX/drive_c
user=$(ls "$c/users" | grep -vx Public | head -1)
local=$c/users/$user/AppData/Local
roaming=$c/users/$user/AppData/Roaming
dir=$local/Programs/Ledgrove
menu=$roaming/Microsoft/Windows/Start\ Menu/Programs/Ledgrove.lnk
desktop=$c/users/$user/Desktop/Ledgrove.lnk
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ledgrove'
url=http://127.0.0.1:47936
# The program's window goes to a stub Edge that records how it was started.
edge="$c/Program Files (x86)/Microsoft/Edge/Application"
mkdir -p "$edge"
cp "$stub" "$edge/msedge.exe"

regValue() {  # name: the value's data as reg query prints it
  wine reg query "$key" /v "$1" 2> /dev/null | tr -d '\r' | awk -v n="$1" '$1 == n {
    $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
classes='HKCU\Software\Classes'
regDefault() {  # key: its default value's data
  wine reg query "$1" /ve 2> /dev/null | tr -d '\r' | awk '$2 ~ /^REG_/ { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}
answering() { [[ $(curl -s -m 3 "$url/") == *'data-app="Tarvelin"'* ]]; }
waitFor() {  # seconds at most, then the command; the bound only matters when it fails
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.25
  done
}
lnkTarget() { grep -aq 'ledgrove.exe' "$1" && strings -a "$1" | grep -qi 'Programs\\Ledgrove'; }

wine "$ROOT/old-setup.exe" /S
check "older version installs silently (exit 0)" test $? -eq 0
check "program installed under LocalAppData\\Programs\\Ledgrove" cmp -s "$exe" "$dir/ledgrove.exe"
check "uninstaller beside it" test -f "$dir/uninstall.exe"
check "Start-menu shortcut to the program" lnkTarget "$menu"
check "desktop shortcut to the program" lnkTarget "$desktop"
check "entry named Ledgrove" test "$(regValue DisplayName)" = Ledgrove
check "entry at version 0.9.0" test "$(regValue DisplayVersion)" = 0.9.0
check "entry's publisher Orvanel" test "$(regValue Publisher)" = Orvanel
check "entry's icon is the program" grep -q 'Programs\\Ledgrove\\ledgrove.exe,0$' <<< "$(regValue DisplayIcon)"
check "entry's uninstall command" grep -q 'Ledgrove\\uninstall.exe"$' <<< "$(regValue UninstallString)"
check "entry's quiet uninstall command" grep -q 'uninstall.exe" /S$' <<< "$(regValue QuietUninstallString)"
check "the licence installed beside it" cmp -s "$src/LICENSE" "$dir/LICENSE.txt"
check "the third-party notices installed beside it" cmp -s "$src/packaging/windows/notices.txt" "$dir/THIRD-PARTY-NOTICES.txt"
check "the notices name the threads library linked in" grep -q winpthreads "$dir/THIRD-PARTY-NOTICES.txt"
check "backup files (.mismach) are of the program's type" test "$(regDefault "$classes\.mismach")" = Ledgrove.Backup
check "that type opens them with the program" \
  test "$(regDefault "$classes\Ledgrove.Backup\shell\open\command")" = "\"C:\\users\\$user\\AppData\\Local\\Programs\\Ledgrove\\ledgrove.exe\" \"%1\""
check "that type has the program's icon" grep -q 'Programs\\Ledgrove\\ledgrove.exe,0$' <<< "$(regDefault "$classes\Ledgrove.Backup\DefaultIcon")"
size=$(regValue EstimatedSize)
check "entry's size in KiB ($size)" test $((size)) -ge $(($(stat -c %s "$exe") / 1024))

wine "$dir/ledgrove.exe" &
check "installed program answers on its port" waitFor 120 answering
windowOpened() { grep -qa -- "--app=$url/" "$edge"/call-*.txt 2> /dev/null; }
check "its window opened through Edge on its page" waitFor 60 windowOpened
# Windows are closed here: what they would send to keep it alive, the test sends.
(while sleep 4; do curl -s -m 2 "$url/alive" > /dev/null; done) &
keepalive=$!
token=$(curl -s -m 3 "$url/" | sed -n 's/.*var TOKEN = "\([0-9a-f]*\)".*/\1/p' | head -1)
work='{"biz":{"name":"עסק לבדיקה"},"clients":[],"products":[],"docs":[]}'
curl -s -m 5 -H "X-Token: $token" -H 'Content-Type: application/json' --data-binary "$work" \
  "$url/api/data" > "$ROOT/saved"
check "work data saved" grep -q '"ok":true' "$ROOT/saved"
data=$roaming/Tarvelin/data.json
check "work data in the roaming folder" test -s "$data"
cp "$data" "$ROOT/data-before"
# What the browser would have left: profiles under the local folder.
mkdir -p "$local/Tarvelin/window/Default" "$local/Tarvelin/print"
echo x > "$local/Tarvelin/window/Default/Preferences"

for round in upgrade "second install of $version"; do
  wine "$setup" /S
  check "$round while it runs (exit 0)" test $? -eq 0
  check "$round: the new program in place" cmp -s "$exe" "$dir/ledgrove.exe"
  check "$round: entry at version $version" test "$(regValue DisplayVersion)" = "$version"
  check "$round: the running copy still answers" answering
done
check "the running copy was moved aside, not overwritten" \
  bash -c "ls '$dir' | grep -q '^ledgrove-old-[0-9]*\.exe$'"

# A backup file opened as Explorer opens it, by the command its type names (checked above;
# Wine's shell does not read types registered for the user): a second start with the file,
# which hands it to the running copy for its next window.
printf '%s' "$work" > "$c/users/$user/גיבוי ישן.mismach"
calls=$(ls "$edge"/call-*.txt | wc -l)
wine "$dir/ledgrove.exe" "C:\\users\\$user\\גיבוי ישן.mismach"
check "the second start with the file ends (exit 0)" test $? -eq 0
windows() { test "$(ls "$edge"/call-*.txt | wc -l)" -gt "$calls"; }
check "opening a backup file starts the program, which opens a window" waitFor 60 windows
curl -s -m 5 -H "X-Token: $token" -H 'Content-Type: application/json' --data '{}' "$url/api/opened" > "$ROOT/opened"
check "the running copy has the file for that window, Hebrew name and all" \
  grep -qF '{"name":"גיבוי ישן.mismach","text":"{\"biz\"' "$ROOT/opened"

# The older setup again, over the newer program: refused, and nothing changes.
ls "$dir" > "$ROOT/files-before"
wine "$ROOT/old-setup.exe" /S
check "an older version over a newer one is refused (exit 3)" test $? -eq 3
check "after the refusal: the newer program in place" cmp -s "$exe" "$dir/ledgrove.exe"
check "after the refusal: entry still at version $version" test "$(regValue DisplayVersion)" = "$version"
check "after the refusal: no file added or taken away" bash -c "ls '$dir' | cmp -s - '$ROOT/files-before'"
check "after the refusal: the running copy still answers" answering

wine "$dir/uninstall.exe" /S
check "uninstall starts (exit 0)" test $? -eq 0
# The uninstaller goes on from a copy of itself in the temporary folder, and it removes the
# folder before the shortcuts and the entry: its results are looked at once it has ended, that
# is once every Windows process of the prefix has (it ends the running program too).
timeout 300 wineserver -w
check "the uninstaller and the program it ended have ended" test $? -eq 0
check "program folder removed, moved-aside copies included" bash -c "! test -e '$dir'"
check "the running copy was ended" bash -c "! curl -s -m 2 $url/ > /dev/null"
check "Start-menu shortcut removed" test ! -e "$menu"
check "desktop shortcut removed" test ! -e "$desktop"
check "entry removed" bash -c "! wine reg query '$key' > /dev/null 2>&1"
check "the backup-file type removed" bash -c "! wine reg query '$classes\Ledgrove.Backup' > /dev/null 2>&1"
check "the extension removed with it" bash -c "! wine reg query '$classes\.mismach' > /dev/null 2>&1"
check "browser profiles removed" test ! -e "$local/Tarvelin"
check "work data kept unchanged" cmp -s "$ROOT/data-before" "$data"
finish
