#!/usr/bin/env bash
# Signing of the Windows files: without a certificate in the environment the sign helper
# leaves a file as it is; with one (a throw-away self-signed one here) the setup program and
# the program it carries verify against it.
# Arguments: the stripped ledgrove.exe, makensis, the version, the source folder.
set -uo pipefail
exe=$(realpath "$1") makensis=$2 version=$3 src=$(realpath "$4")
sign=$src/packaging/windows/sign
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ledgrove-sign.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../check.sh"
verifies() { osslsigncode verify -CAfile "$tmp/cert.pem" -in "$1" > "$tmp/verify.log" 2>&1; }

cp "$exe" "$tmp/plain.exe"
env -u LEDGROVE_SIGN_PFX "$sign" "$tmp/plain.exe"
check "no certificate: the file is left as it was" cmp -s "$exe" "$tmp/plain.exe"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
  -subj "/CN=Ledgrove test" -addext extendedKeyUsage=codeSigning 2> /dev/null
openssl pkcs12 -export -out "$tmp/cert.pfx" -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -passout pass:secret
export LEDGROVE_SIGN_PFX=$tmp/cert.pfx LEDGROVE_SIGN_PASSWORD=secret
cp "$exe" "$tmp/ledgrove.exe"
"$sign" "$tmp/ledgrove.exe"
check "the program signed" verifies "$tmp/ledgrove.exe"
check "an unsigned file does not verify" bash -c "! osslsigncode verify -CAfile '$tmp/cert.pem' -in '$exe' > /dev/null 2>&1"
"$makensis" -INPUTCHARSET UTF8 -V1 -DVERSION="$version" -DEXE="$tmp/ledgrove.exe" \
  -DICON="$src/host/ledgrove.ico" -DOUTFILE="$tmp/setup.exe" -DSIGN="$sign" \
  "$src/packaging/windows/setup.nsi"
check "the setup program signed" verifies "$tmp/setup.exe"
exit $failed
