#!/usr/bin/env bash
# Archivers that end cleanly and change nothing, and DOS-made ZIP names. The real lha on an
# immutable LHA archive (it prints its error and exits 0): F6 of a disk file into it keeps the file,
# and an edited member packed back into it is kept outside the program's temporary directory and
# named. A ZIP made on DOS with CP850 names: F3 shows a member "Menü.txt", select-all F5 brings every
# member that unzip can match, and the one it cannot match is named alone.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
S="$E2E_TMP/src"
mkdir -p "$A" "$D" "$S"
# The immutable bit must go before the temporary tree can be removed.
trap 'chattr -i "$A/n.lzh" 2>/dev/null; e2e_cleanup' EXIT

printf 'old contents 16b' >"$S/note.txt"
touch -d '2024-01-01 10:00:00' "$S/note.txt"
(cd "$S" && lha a "$A/n.lzh" note.txt >/dev/null 2>&1) || fail "cannot make the LHA fixture"
printf 'NEW CONTENTS 16b' >"$S/note.txt"
touch -d '2024-01-01 10:00:01' "$S/note.txt"
chattr +i "$A/n.lzh" || fail "chattr +i does not work here"
lha_sum() { md5sum <"$A/n.lzh"; }
LHA_BEFORE=$(lha_sum)

# oem.zip: made on DOS (host 0), no UTF-8 flag; "Men\x81.txt" is CP850 "Menü.txt", "Men\x81\file"
# its file in a directory; "old\x81.txt" carries a Unicode path field that unzip goes by instead.
python3 - "$A/oem.zip" <<'PY' || fail "cannot make the ZIP fixture"
import struct, sys, zlib
def member(name, data, extra=b''):
    return name, data, extra
members = [member(b'Men\x81.txt', b'umlaut\n'), member(b'keep.txt', b'keep\n'),
           member(b'Men\x81\\file', b'infile\n')]
other = b'other.txt'
members.append(member(b'old\x81.txt', b'old\n',
                      struct.pack('<HHBI', 0x7075, 5 + len(other), 1, zlib.crc32(b'old\x81.txt')) + other))
local = central = b''
for name, data, extra in members:
    crc = zlib.crc32(data)
    header = struct.pack('<4sHHHHHIIIHH', b'PK\x03\x04', 20, 0, 0, 0, 0x5021, crc, len(data), len(data),
                         len(name), len(extra)) + name + extra
    central += struct.pack('<4sBBHHHHHIIIHHHHHII', b'PK\x01\x02', 20, 0, 20, 0, 0, 0, 0x5021, crc, len(data),
                           len(data), len(name), len(extra), 0, 0, 0, 0x20, len(local)) + name + extra
    local += header + data
end = struct.pack('<4sHHHHIIH', b'PK\x05\x06', 0, 0, len(members), len(members), len(central), len(local), 0)
open(sys.argv[1], 'wb').write(local + central + end)
PY

# go_to NAME N [COLUMN]: the cursor on the Nth entry (".." is 0) of the panel whose names start in
# COLUMN (1 left, 41 right), which must be NAME.
go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1" "${3:-1}"
}
# The index in the right panel's listing of the first entry whose name matches the pattern.
right_index() {
    local row first=-1
    for ((row = 1; row < 24; row++)); do
        local name
        name=$(row_name "$row" 41)
        [ "$name" = .. ] && first=$row
        [ "$first" -ge 0 ] && [[ $name == $1 ]] && { echo $((row - first)); return 0; }
    done
    return 1
}
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }

yv_start -l "$S" -r "$A"
wait_for 30 listing_is .. note.txt || fail "the source directory is not listed"

# F6 of note.txt into the immutable archive: lha writes nothing, the file stays with its bytes.
yv_keys Tab
wait_for 10 title_is "YV/L: $A" || fail "Tab did not go to the right panel: '$(yv_title)'"
go_to n.lzh 1 41 || fail "cannot put the cursor on n.lzh"
yv_keys Return
wait_for 30 title_is "YV/L: $A/n.lzh" || fail "Enter on n.lzh: title '$(yv_title)'"
yv_keys Tab
wait_for 10 title_is "YV/L: $S" || fail "Tab did not come back: '$(yv_title)'"
go_to note.txt 1 || fail "cannot put the cursor on note.txt"
yv_keys F6
wait_for 10 dump_has "Compress and Move" || fail "F6 shows no dialog"
yv_keys Return
wait_for 60 dump_has "Not added to $A/n.lzh" || fail "no 'Not added' for the unchanged archive"
yv_keys Return
file_is "$S/note.txt" "NEW CONTENTS 16b" || fail "F6 into the unchanged archive lost note.txt"
[ "$(lha_sum)" = "$LHA_BEFORE" ] || fail "the immutable archive changed"

# F4 on the member, type, F2, Esc, leave the archive: lha exits 0 and writes nothing; the edited copy
# is kept, named, and outlives the program.
yv_keys Tab
wait_for 10 title_is "YV/L: $A/n.lzh" || fail "Tab did not go to the archive: '$(yv_title)'"
go_to note.txt 1 41 || fail "cannot put the cursor on the member"
yv_keys F4
wait_for 60 row_has 0 "Edit: " || fail "F4 did not open the editor: '$(dump_row 0)'"
wait_for 30 row_has 1 "old contents 16b" || fail "the editor does not show the member"
yv_keys E D I T space F2
wait_for 30 row_has 1 "EDIT old contents 16b" || fail "typing did not show"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/n.lzh" || fail "Esc did not leave the editor: '$(yv_title)'"
yv_keys ctrl+Prior
wait_for 60 dump_has "An error occurred updating" || fail "no message for the edit that did not get in"
yv_keys Return
wait_for 30 dump_has "The changed copy is kept in" || fail "the kept copy is not named"
KEPT=$(grep -o '/[^ ]*yv-kept-[^ ]*/note.txt' "$YV_SCREEN_DUMP" | head -1)
[ -n "$KEPT" ] || fail "no path of the kept copy on the screen"
yv_keys Return
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-PgUp did not leave n.lzh: '$(yv_title)'"
[ "$(lha_sum)" = "$LHA_BEFORE" ] || fail "the immutable archive changed"

# oem.zip: F3 on "Menü.txt" shows its text.
go_to oem.zip 2 41 || fail "cannot put the cursor on oem.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/oem.zip" || fail "Enter on oem.zip: title '$(yv_title)'"
wait_for 30 eval '[ "$(grep -c "Men" "$YV_SCREEN_DUMP")" -ge 2 ]' || fail "the members are not listed"
MENU=$(right_index 'Men?.txt') || fail "no row of Men?.txt: $(sed -n 1,8p "$YV_SCREEN_DUMP")"
yv_keys Home
for ((n = 0; n < MENU; n++)); do yv_keys Down; done
yv_keys F3
wait_for 30 row_has 0 "View: " || fail "F3 did not open the viewer: '$(dump_row 0)' $(dump_row 5)"
wait_for 30 row_has 1 "umlaut" || fail "the viewer does not show Menü.txt"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/oem.zip" || fail "Esc did not leave the viewer"

# Select-all F5 (the destination typed): every member unzip matches arrives with its stored name,
# and old?.txt, which unzip knows by another name, is named alone.
yv_keys Home Down Insert Insert Insert Insert
yv_keys F5
wait_for 10 dump_has "Extract 4 files to" || fail "F5 shows no extract dialog for four members"
xdotool type --delay 20 "$D" || fail "cannot type the destination"
yv_keys Return
wait_for 60 dump_has "Not extracted" || fail "the member unzip cannot match is not named"
dump_has "old" || fail "the message does not name old?.txt: $(grep -n 'Not extracted' -A2 "$YV_SCREEN_DUMP")"
yv_keys Return
wait_for 30 file_is "$D/keep.txt" keep || fail "keep.txt did not arrive: $(cd "$D" && ls -b)"
file_is "$D/Men"$'\x81'".txt" umlaut || fail "Menü.txt did not arrive under its name: $(cd "$D" && ls -b)"
file_is "$D/Men"$'\x81\\'"file" infile || fail "Menü\\file did not arrive under its name: $(cd "$D" && ls -b)"
[ ! -e "$D/old"$'\x81'".txt" ] || fail "old?.txt arrived"
[ -z "$(cd "$D" && ls -A | grep -v -e '^keep.txt$' -e '^Men')" ] || fail "other names arrived: $(cd "$D" && ls -Ab)"
[ "$(unzip -Z1 "$A/oem.zip" | wc -l)" = 4 ] || fail "F5 changed the ZIP"

[ -f "$KEPT" ] && [ "$(cat "$KEPT")" = "EDIT old contents 16b" ] || fail "the kept copy holds '$(cat "$KEPT")'"
yv_quit
[ -f "$KEPT" ] || fail "the kept copy went with the program"
rm -rf "$(dirname "$(dirname "$KEPT")")"
echo "archive_unchanged_and_oem_names: ok"
