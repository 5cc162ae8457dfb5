#!/usr/bin/env bash
# Checks ledgrove.exe with tools of its own kind (binutils' objdump, icoutils' wrestool and
# icotool): GUI subsystem, system DLLs only, the icon group of six PNG images in order, the
# manifest, the Hebrew version block carrying the build's version (major.minor.patch, given second).
set -uo pipefail
exe=$1
IFS=. read -r major minor patch <<< "$2"
quad=$major.$minor.$patch.0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../check.sh"
hex() { od -An -v -tx1 | tr -d ' \n'; }

x86_64-w64-mingw32-objdump -p "$exe" > "$tmp/headers"
check "GUI subsystem" grep -Eq '^Subsystem[[:space:]]+00000002' "$tmp/headers"
# One file to install: zlib, the C++ runtime and the threads library are linked in.
foreign=$(grep 'DLL Name:' "$tmp/headers" | awk '{print tolower($3)}' |
  grep -vxE 'kernel32.dll|advapi32.dll|msvcrt.dll|ws2_32.dll|mswsock.dll|winhttp.dll|crypt32.dll|bcrypt.dll' || true)
check "only system DLLs imported${foreign:+ (not: $foreign)}" test -z "$foreign"

wrestool -x -t14 "$exe" -o "$tmp/group.ico"
icotool -l "$tmp/group.ico" > "$tmp/icons"
expected=""
i=1
for size in 256 64 48 32 24 16; do
  expected+="--icon --index=$i --width=$size --height=$size --bit-depth=32 --palette-size=0"$'\n'
  i=$((i + 1))
done
check "icon group: six 32-bit icons, 256 64 48 32 24 16 in that order" \
  test "$(cat "$tmp/icons")"$'\n' = "$expected"

i=1
for size in 256 64 48 32 24 16; do
  png=$(wrestool -x --raw -t3 -n$i "$exe" | head -c 24 | hex)
  want=$(printf '89504e470d0a1a0a0000000d49484452%08x%08x' "$size" "$size")
  check "icon $i is a PNG of $size by $size" test "$png" = "$want"
  i=$((i + 1))
done

wrestool -x --raw -t24 -n1 "$exe" > "$tmp/manifest"
check "manifest: Windows 10 and 11" grep -q '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' "$tmp/manifest"
check "manifest: per-monitor DPI awareness" grep -q '>PerMonitorV2<' "$tmp/manifest"
check "manifest: long paths" grep -q '<longPathAware[^>]*>true<' "$tmp/manifest"
check "manifest: common controls 6" grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$tmp/manifest"

wrestool -l "$exe" > "$tmp/list"
check "version block in Hebrew (language 1037)" grep -q -- '--type=16 --name=1 --language=1037' "$tmp/list"
wrestool -x --raw -t16 "$exe" > "$tmp/version"
strings -el "$tmp/version" > "$tmp/strings"
pair() { grep -A1 -x -- "$1" "$tmp/strings" | tail -1 | grep -qx -- "$2"; }
check "string table 040D04B0 (Hebrew, code page 1200)" grep -qx 040D04B0 "$tmp/strings"
check "CompanyName Orvanel" pair CompanyName Orvanel
check "FileDescription Ledgrove" pair FileDescription Ledgrove
check "ProductName Ledgrove" pair ProductName Ledgrove
check "FileVersion text $quad" pair FileVersion "$quad"
check "ProductVersion text $quad" pair ProductVersion "$quad"
version=$(hex < "$tmp/version")
# VS_FIXEDFILEINFO: signature, structure version 1.0, then file and product version, each a
# pair of 32-bit words (major<<16|minor, patch<<16|0) in little-endian order.
word() { printf '%08x' "$(($1 << 16 | $2))" | sed -E 's/(..)(..)(..)(..)/\4\3\2\1/'; }
fixed=$(word "$major" "$minor")$(word "$patch" 0)
check "fixed file and product version $quad" \
  grep -q "bd04effe$(word 1 0)$fixed$fixed" <<< "$version"
translation=$(printf 'T\0r\0a\0n\0s\0l\0a\0t\0i\0o\0n\0\0\0' | hex)
check "translation 0x040D with code page 1200" grep -Eq "${translation}(00)*0d04b004" <<< "$version"
exit $failed
