#!/usr/bin/env bash
# Copy, move, delete and compress with archives: F5 out of a ZIP puts the member into the other
# panel's directory with its bytes, F6 out of a ZIP moves a directory member and deletes it from
# the archive, F8 inside the ZIP deletes a member, Shift-F7 packs two files into a new ZIP.
# With E2E_SHOTS set to a directory, screenshots of the dialogs are written there.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
S="$E2E_TMP/src"
mkdir -p "$A" "$D" "$S/a"
printf 0123456789 >"$S/top.txt"
printf hello >"$S/a/x.txt"
printf gone >"$S/del.txt"
(cd "$S" && zip -qr "$A/t.zip" top.txt del.txt a) || fail "cannot make the fixture"

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
members() { unzip -Z1 "$1" 2>/dev/null | sort | tr '\n' ' '; }
members_are() { [ "$(members "$1")" = "$2" ]; }
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
no_extraction_left() { ! ls -A "$D" | grep -q '^YV#'; }
shot() { [ -n "${E2E_SHOTS:-}" ] && import -window root "$E2E_SHOTS/$1.png"; return 0; }

yv_start -l "$A" -r "$D"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 30 listing_is .. t.zip || fail "the fixture directory is not listed"
go_to t.zip 1 || fail "cannot put the cursor on t.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.zip" || fail "Enter on t.zip: title '$(yv_title)'"
wait_for 30 listing_is .. a del.txt top.txt || fail "the members are not listed"

# F5 on top.txt: the other panel's directory is proposed; the file arrives with its bytes and the
# member stays.
go_to top.txt 3 || fail "cannot put the cursor on top.txt"
yv_keys F5
wait_for 10 dump_has "Extract \"top.txt\" to" || fail "F5 shows no extract dialog"
wait_for 10 dump_has "$D/" || fail "the extract dialog does not propose $D/"
shot extract_dialog
yv_keys Return
wait_for 30 file_is "$D/top.txt" 0123456789 || fail "F5 did not extract top.txt"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D"
members_are "$A/t.zip" "a/ a/x.txt del.txt top.txt " || fail "F5 changed the archive: $(members "$A/t.zip")"

# F6 on the directory a: its file arrives, the members leave the archive.
wait_for 30 listing_is .. a del.txt top.txt || fail "the members are not listed after F5"
go_to a 1 || fail "cannot put the cursor on a"
yv_keys F6
wait_for 10 dump_has "Extract and Move \"a\" to" || fail "F6 shows no extract-and-move dialog"
yv_keys Return
wait_for 30 file_is "$D/a/x.txt" hello || fail "F6 did not extract a/x.txt"
wait_for 30 members_are "$A/t.zip" "del.txt top.txt " || fail "F6 left the members: $(members "$A/t.zip")"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D after F6"
wait_for 30 listing_is .. del.txt top.txt || fail "the panel does not show the archive as it is now"

# F8 on del.txt inside the archive: after the question the member is gone.
go_to del.txt 1 || fail "cannot put the cursor on del.txt"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 did not ask"
yv_keys Return
wait_for 30 members_are "$A/t.zip" "top.txt " || fail "F8 left the member: $(members "$A/t.zip")"
wait_for 30 listing_is .. top.txt || fail "the panel still shows del.txt"

# Shift-F7 in the right panel with top.txt and a selected: a new ZIP holding both.
yv_keys Tab
wait_for 10 title_is "YV/L: $D" || fail "Tab did not activate the right panel"
wait_for 30 dump_has "top.txt" || fail "the right panel does not list top.txt"
# The right panel lists .., a, top.txt: select the two entries below "..".
yv_keys Home Down Insert Insert
yv_keys shift+F7
wait_for 10 dump_has " Compress Files " || fail "Shift-F7 shows no Compress Files dialog"
wait_for 10 dump_has "Archive Name:" || fail "the Compress Files dialog has no name label"
shot compress_dialog
xdotool type --delay 20 "$E2E_TMP/new" || fail "cannot type the archive name"
wait_for 10 dump_has "$E2E_TMP/new" || fail "the typed name is not shown"
yv_keys Return
wait_for 30 members_are "$E2E_TMP/new.zip" "a/ a/x.txt top.txt " || fail "Shift-F7: $(members "$E2E_TMP/new.zip")"
[ "$(unzip -p "$E2E_TMP/new.zip" top.txt)" = 0123456789 ] || fail "the new ZIP holds other bytes"

yv_quit
echo "archive_ops: ok"
