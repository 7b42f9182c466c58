#!/usr/bin/env bash
# Signs copies of the stand-in bootstrapper for the Windows tests of the signature check:
#   sign_stand_ins.sh <program> <out dir>
# A throw-away root issues two code-signing certificates, one named like the runtime's publisher and
# one not; each signs a copy of the program. tampered.exe is the publisher's copy with one byte of its
# code changed after signing.
set -euo pipefail
program="$1"
out="$2"
work="$out/work"
rm -rf "$work"
mkdir -p "$work"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/root.key" -out "$work/root.pem" -days 3650 \
  -subj "/CN=Kelvra Test Signing Root" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/leaf.cnf"

sign() {  # sign <common name> <output>
  openssl req -newkey rsa:2048 -nodes -keyout "$work/leaf.key" -out "$work/leaf.csr" -subj "/CN=$1/O=$1" 2>/dev/null
  openssl x509 -req -in "$work/leaf.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days 3650 -extfile "$work/leaf.cnf" -out "$work/leaf.pem" 2>/dev/null
  rm -f "$2"
  osslsigncode sign -certs "$work/leaf.pem" -key "$work/leaf.key" -n "Kelvra test" -in "$program" -out "$2" >/dev/null
}
sign "Microsoft Corporation" "$out/signed-publisher.exe"
sign "Contoso Ltd" "$out/signed-other.exe"

# One byte of the code section, 16 bytes into it.
text_offset=$(x86_64-w64-mingw32-objdump -h "$program" | awk '$2 == ".text" { print $6 }')
at=$((16#$text_offset + 16))
cp "$out/signed-publisher.exe" "$out/tampered.exe"
byte=$(od -An -tu1 -j "$at" -N1 "$out/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$out/tampered.exe" bs=1 seek="$at" conv=notrunc status=none
rm -rf "$work"
