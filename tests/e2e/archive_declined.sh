#!/usr/bin/env bash
# Archives that are not listed say so: Enter on a 7z archive with encrypted headers and on a RAR 5
# archive shows what the archive is and that it is not listed, and the panel stays where it was.
# An LHA archive from OS-9/68k (the name after the Unix headers, the header length two bytes short)
# opens with its members named.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
mkdir -p "$A/src/a"
echo top >"$A/src/top.txt"
echo x >"$A/src/a/x.txt"
(cd "$A/src" && 7z a -bd -y -psecret -mhe=on ../b.7z top.txt a >/dev/null) || fail "7z did not make b.7z"
rm -rf "$A/src"
python3 - "$A" <<'PY' || fail "cannot make the fixtures"
import struct, sys, zlib
folder = sys.argv[1]

def vint(v):
    out = b""
    while True:
        out += bytes([(v & 0x7F) | (0x80 if v > 0x7F else 0)])
        v >>= 7
        if v == 0:
            return out

def block(rest):
    sized = vint(len(rest)) + rest
    return struct.pack("<I", zlib.crc32(sized)) + sized

data = b"0123456789"
rar = b"Rar!\x1a\x07\x01\x00" + block(vint(1) + vint(0) + vint(0))
rar += block(vint(2) + vint(2) + vint(len(data)) + vint(6) + vint(len(data)) + vint(0x20) +
             struct.pack("<II", 1577934246, zlib.crc32(data)) + vint(0) + vint(1) + vint(7) + b"top.txt") + data
rar += block(vint(5) + vint(0) + vint(0))
open(folder + "/c.rar", "wb").write(rar)

def crc16(data):
    crc = 0
    for c in data:
        crc ^= c
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc

def os9(name, data):
    extensions = [b"\x50" + struct.pack("<H", 0o644), b"\x51\0\0\0\0", b"\x01" + name]
    chain = b"".join(e + struct.pack("<H", len(extensions[i + 1]) + 2 if i + 1 < len(extensions) else 0)
                     for i, e in enumerate(extensions))
    header = (b"-lh0-" + struct.pack("<IIIBBH", len(data), len(data), 1577934246, 0x20, 2, crc16(data)) +
              b"K" + struct.pack("<H", len(extensions[0]) + 2) + chain)
    # The length counts two bytes short: the OS-9/68k lha leaves out its own field.
    return struct.pack("<H", len(header)) + header + data

open(folder + "/d.lzh", "wb").write(os9(b"gpl-2.gz", b"gzip bytes\n") + os9(b"readme", b"read\n") + b"\0")
PY

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1" || fail "the cursor is not on $1"
}

yv_start -l "$A" -r "$A"
wait_for 10 dump_has "d.lzh" || fail "the fixtures are not listed"

go_to b.7z 1
yv_keys Return
wait_for 10 dump_has "7-Zip archive with encrypted headers, not listed:" || fail "no message for b.7z"
wait_for 10 dump_has "$A/b.7z" || fail "the message does not name b.7z"
yv_keys Return
wait_for 10 dump_lacks "not listed" || fail "the message stayed"
status_is b.7z || fail "the panel left its directory after b.7z"

go_to c.rar 2
yv_keys Return
wait_for 10 dump_has "RAR 5 archive, not listed:" || fail "no message for c.rar"
yv_keys Return
wait_for 10 dump_lacks "not listed" || fail "the message stayed"

go_to d.lzh 3
yv_keys Return
wait_for 10 dump_has "d.lzh ═" || fail "d.lzh did not open"
wait_for 10 listing_is ".." gpl-2.gz readme || fail "the OS-9 members are not listed by name"
yv_quit
echo "archive_declined: passed"
