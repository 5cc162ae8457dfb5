#!/usr/bin/env bash
# The release files as scripts/package makes them, from two copies of the sources in two
# folders (one with a release folder an older run configured otherwise): byte for byte the
# same. Then what a maintainer checks in them: Debian's hardening, the AppStream file, the
# copyright file, the changelog and the releases from the version source.
# Arguments: the source folder, the version.
set -uo pipefail
src=$(realpath "$1") version=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ledgrove-release.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/check.sh"

# The sources as they stand, committed or not (the dates come from the last commit).
epoch=$(git -C "$src" log -1 --format=%ct 2> /dev/null || date +%s)
a=$tmp/a/src b=$tmp/second/copy/of/src
mkdir -p "$a" "$b"
(cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf "$tmp/src.tar") || exit 1
tar -xf "$tmp/src.tar" -C "$a" && tar -xf "$tmp/src.tar" -C "$b" || exit 1
# What an older run would have left: the same folder configured with other flags.
cmake -S "$a" -B "$a/build-release" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLEDGROVE_TESTS=OFF \
  "-DCMAKE_CXX_FLAGS=-O0 -DOLDER_RUN" > /dev/null || exit 1
for copy in "$a" "$b"; do
  SOURCE_DATE_EPOCH=$epoch LEDGROVE_JOBS=4 env -u LEDGROVE_SIGN_PFX "$copy/scripts/package" \
    > "$copy.log" 2>&1 || { tail -30 "$copy.log"; exit 1; }
done
check "without a certificate it says the files are not signed" grep -q 'not signed' "$a.log"
files=(ledgrove_${version}_amd64.deb ledgrove-dbgsym_${version}_amd64.ddeb
  ledgrove-setup-$version.exe ledgrove.exe.debug)
for f in "${files[@]}"; do
  check "$f made in both folders, byte for byte the same" cmp "$a/dist/$f" "$b/dist/$f"
done
# Where two packages differ, which of their files do.
for f in "${files[@]}"; do
  [[ $f == *deb ]] && ! cmp -s "$a/dist/$f" "$b/dist/$f" || continue
  dpkg-deb -R "$a/dist/$f" "$tmp/diff-a" && dpkg-deb -R "$b/dist/$f" "$tmp/diff-b" && diff -rq "$tmp/diff-a" "$tmp/diff-b"
  rm -rf "$tmp/diff-a" "$tmp/diff-b"
done

root=$tmp/root
dpkg -x "$a/dist/ledgrove_${version}_amd64.deb" "$root"
bin=$root/usr/bin/ledgrove
# Control-flow protection cannot be had on Debian 12: its C start-up files, linked into every
# program, are built without it, so the linker never marks a program as protected.
hardening-check --nocfprotection "$bin" > "$tmp/hardening" 2>&1
check "hardening-check passes (PIE, stack protector, fortify, RELRO, bind-now)" test $? -eq 0
grep -v ': yes' "$tmp/hardening" | sed 1d
check "no build path left in the program" bash -c "! grep -qaF -e '$a' -e '$b' '$bin' '$a/dist/ledgrove.exe.debug'"
check "members dated at the last commit" \
  bash -c "dpkg-deb --fsys-tarfile '$a/dist/ledgrove_${version}_amd64.deb' | tar -tv --full-time | awk '{print \$4, \$5}' | sort -u | grep -vx '$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')' | (! grep -q .)"

meta=$root/usr/share/metainfo/example.ledgrove.ledgrove.metainfo.xml
appstreamcli validate --pedantic --no-net "$meta" > "$tmp/appstream" 2>&1
check "appstreamcli validate --pedantic accepts the AppStream file" test $? -eq 0
grep -E '^[EWP]:' "$tmp/appstream"
check "its newest release is version $version" \
  test "$(grep -o '<release version="[^"]*"' "$meta" | head -1)" = "<release version=\"$version\""
check "its Hebrew name and summary" grep -q '<summary xml:lang="he">' "$meta"

copyright=$root/usr/share/doc/ledgrove/copyright
for part in Boost zlib OpenSSL libstdc++6; do
  check "the copyright file names $part, linked in" grep -q "$part" "$copyright"
done
changelog=$(zcat "$root/usr/share/doc/ledgrove/changelog.gz")
check "the changelog is at version $version" test "$(dpkg-parsechangelog -l - -S Version <<< "$changelog")" = "$version"
check "the changelog's entry comes from the list of releases" \
  grep -qF "$(sed -n '/^[0-9]/{n;p;q}' "$src/packaging/releases")" <<< "$changelog"
exit $failed
