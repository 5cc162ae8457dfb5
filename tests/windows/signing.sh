#!/usr/bin/env bash
# Signing of the Windows files with a certificate and a timestamp authority made for the test,
# the authority an `openssl ts` responder behind a small loopback server: without a certificate
# the sign helper leaves a file as it is; with one, the program, the uninstaller and the setup
# program each verify against it with a timestamp; a missing or wrong certificate and a
# timestamp server that does not answer each fail with a message and leave the file as it was.
# Arguments: the stripped ledgrove.exe, makensis, the version, the source folder.
set -uo pipefail
exe=$(realpath "$1") makensis=$2 version=$3 src=$(realpath "$4")
sign=$src/packaging/windows/sign
tmp=$(mktemp -d "${TMPDIR:-/tmp}/ledgrove-sign.XXXXXX")
server= holder=
trap 'kill $server $holder 2> /dev/null; rm -rf "$tmp"' EXIT
. "$(dirname "$0")/../check.sh"
verifies() {
  osslsigncode verify -CAfile "$tmp/cert.pem" -TSA-CAfile "$tmp/tsa.pem" -in "$1" > "$tmp/verify.log" 2>&1 &&
    grep -q 'Timestamp Server Signature verification: ok' "$tmp/verify.log"
}

cp "$exe" "$tmp/plain.exe"
env -u LEDGROVE_SIGN_PFX "$sign" "$tmp/plain.exe"
check "no certificate: the file is left as it was" cmp -s "$exe" "$tmp/plain.exe"

# The signing certificate, and a timestamp authority of its own.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
  -subj "/CN=Ledgrove test" -addext extendedKeyUsage=codeSigning 2> /dev/null
openssl pkcs12 -export -out "$tmp/cert.pfx" -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -passout pass:secret
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/tsa.key" -out "$tmp/tsa.pem" -days 2 \
  -subj "/CN=Ledgrove test timestamps" -addext extendedKeyUsage=critical,timeStamping 2> /dev/null
echo 01 > "$tmp/tsa.serial"
cat > "$tmp/tsa.cnf" << EOF
[ tsa ]
default_tsa = here
[ here ]
serial = $tmp/tsa.serial
crypto_device = builtin
signer_cert = $tmp/tsa.pem
certs = $tmp/tsa.pem
signer_key = $tmp/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
EOF
# The responder: each POSTed query answered by `openssl ts -reply`, on a port the system picks.
cat > "$tmp/tsa.py" << 'EOF'
import http.server, subprocess, sys
conf, portFile = sys.argv[1], sys.argv[2]
class Answer(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", conf, "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True).stdout
        self.send_response(200 if reply else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Answer)
with open(portFile + ".part", "w") as f:
    f.write(str(server.server_port))
import os
os.rename(portFile + ".part", portFile)
server.serve_forever()
EOF
python3 "$tmp/tsa.py" "$tmp/tsa.cnf" "$tmp/port" &
server=$!
# A port that refuses connections: bound and held, never listened on.
python3 -c 'import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
open(sys.argv[1] + ".part", "w").write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".part", sys.argv[1])
time.sleep(3600)' "$tmp/closed" &
holder=$!
for ((i = 0; i < 600; i++)); do [ -s "$tmp/port" ] && [ -s "$tmp/closed" ] && break; sleep 0.05; done
tsa=http://127.0.0.1:$(cat "$tmp/port")/
refused=http://127.0.0.1:$(cat "$tmp/closed")/

export LEDGROVE_SIGN_PFX=$tmp/cert.pfx LEDGROVE_SIGN_PASSWORD=secret LEDGROVE_TIMESTAMP_URL=$tsa
check "the certificate and the timestamp server pass the check" "$sign" --check
cp "$exe" "$tmp/ledgrove.exe"
"$sign" "$tmp/ledgrove.exe"
check "the program signed and timestamped" verifies "$tmp/ledgrove.exe"
check "an unsigned file does not verify" bash -c "! osslsigncode verify -CAfile '$tmp/cert.pem' -in '$exe' > /dev/null 2>&1"

# The setup program, through a helper that keeps a copy of each file it signed.
mkdir "$tmp/signed"
printf '#!/bin/sh\n"%s" "$1" || exit 1\ncp "$1" "%s/$(ls "%s" | wc -l).exe"\n' "$sign" "$tmp/signed" "$tmp/signed" > "$tmp/sign-keep"
chmod +x "$tmp/sign-keep"
"$makensis" -INPUTCHARSET UTF8 -V1 -DVERSION="$version" -DEXE="$tmp/ledgrove.exe" \
  -DICON="$src/host/ledgrove.ico" -DOUTFILE="$tmp/setup.exe" -DSIGN="$tmp/sign-keep" \
  "$src/packaging/windows/setup.nsi"
check "the setup program signed and timestamped" verifies "$tmp/setup.exe"
check "two files signed on the way: the uninstaller, then the setup program" test "$(ls "$tmp/signed")" = $'0.exe\n1.exe'
check "the uninstaller signed and timestamped" verifies "$tmp/signed/0.exe"
check "the uninstaller is not the setup program" bash -c "! cmp -s '$tmp/signed/0.exe' '$tmp/setup.exe'"

# What goes wrong: each case fails with a message and leaves the file as it was.
printf 'not a certificate' > "$tmp/bad.pfx"
cases=(
  "a missing certificate|LEDGROVE_SIGN_PFX=$tmp/missing.pfx|cannot be read"
  "a wrong password|LEDGROVE_SIGN_PASSWORD=wrong|was not signed"
  "a file that is no certificate|LEDGROVE_SIGN_PFX=$tmp/bad.pfx|was not signed"
  "no timestamp server named|LEDGROVE_TIMESTAMP_URL=|names no timestamp server"
  "a timestamp server that does not answer|LEDGROVE_TIMESTAMP_URL=$refused|was not signed"
)
for c in "${cases[@]}"; do
  IFS='|' read -r what setting said <<< "$c"
  cp "$exe" "$tmp/case.exe"
  env "$setting" "$sign" "$tmp/case.exe" > /dev/null 2> "$tmp/said"
  check "$what: it fails (exit 1)" test $? -eq 1
  check "$what: it says so" grep -q "$said" "$tmp/said"
  check "$what: the file is as it was" cmp -s "$exe" "$tmp/case.exe"
done
checks=(
  "a wrong password|LEDGROVE_SIGN_PASSWORD=wrong|does not open with the password"
  "a timestamp server that does not answer|LEDGROVE_TIMESTAMP_URL=$refused|does not answer"
)
for c in "${checks[@]}"; do
  IFS='|' read -r what setting said <<< "$c"
  env "$setting" "$sign" --check > /dev/null 2> "$tmp/said"
  check "the check before building finds $what" grep -q "$said" "$tmp/said"
done
exit $failed
