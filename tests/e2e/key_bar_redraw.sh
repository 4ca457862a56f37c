#!/usr/bin/env bash
# The key bar comes back with the labels of the modifiers really held: after an extraction out of
# an archive (whose archiver run blanked the last row), and after the dialogs opened with Ctrl-A,
# Ctrl-I, Ctrl-C and Shift-F7 and a quick search, whose modifier's release the dialog read.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A" "$B" "$E2E_TMP/z/src"
echo 'print(1)' >"$E2E_TMP/z/src/f.py"
(cd "$E2E_TMP/z" && zip -qr "$A/docs.zip" src) || fail "zip"
echo text >"$B/file.txt"
PLAIN="1Help   2Menu   3View   4Edit   5Copy   6RenMov 7Mkdir  8Delete 9PullDn 10Quit"
bar_plain() { [ "$(dump_row 24 | sed 's/ *$//')" = "$PLAIN" ]; }

yv_start -l "$A" -r "$B"
wait_for 20 title_is "YV/L: $A" || fail "no panels"
wait_for 10 bar_plain || fail "no key bar at the start: [$(dump_row 24)]"

yv_keys Down Return
wait_for 10 dump_has "src" || fail "the archive did not open"
wait_for 10 row_name_is 2 1 "src" || fail "src is not the archive's second row"
yv_keys Down Return
wait_for 10 row_name_is 2 1 "f.py" || fail "src did not open"
yv_keys Down F5
wait_for 10 dump_has 'Extract "f.py" to' || fail "F5 did not ask"
yv_keys Return
wait_for 20 test -s "$B/f.py" || fail "f.py was not extracted"
# The panels list it once the run is over; the bar must be back by then, not by a later key.
wait_for 20 row_name_is 2 41 "f.py" || fail "the right panel does not list f.py"
sleep 1
bar_plain || fail "the key bar after the extraction: [$(dump_row 24)]"

yv_keys Tab
wait_for 10 title_is "YV/L: $B" || fail "Tab did not switch panels"
yv_keys End
for keys in "ctrl+a|Esc" "ctrl+i|Esc" "ctrl+c|Esc" "shift+F7|Esc"; do
    key=${keys%%|*}
    before=$(md5sum <"$YV_SCREEN_DUMP")
    yv_keys "$key"
    wait_for 10 bash -c '[ "$(md5sum <"$0")" != "$1" ]' "$YV_SCREEN_DUMP" "$before" || fail "$key opened nothing"
    sleep 0.5
    yv_keys Escape
    wait_for 10 bar_plain || fail "the key bar after $key and Esc: [$(dump_row 24)]"
done
yv_keys alt+f
sleep 0.5
yv_keys Escape
wait_for 10 bar_plain || fail "the key bar after a quick search: [$(dump_row 24)]"
yv_quit
echo "PASS: key_bar_redraw"
