#!/usr/bin/env bash
# File operations in the real program: F5 copies two selected files to the other panel, F6 renames a
# file to a name typed into the dialog, F7 makes several levels at once, F8 deletes a selected
# directory after its questions, and a slow copy shows its window until Esc cancels it with the old
# destination intact.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
B="$E2E_TMP/other"
mkdir -p "$A/deldir/inner" "$B"
head -c 70000 /dev/urandom >"$A/f1"
head -c 30000 /dev/urandom >"$A/f2"
echo inner >"$A/deldir/inner/file"
head -c $((48 << 20)) /dev/urandom >"$A/zbig"
echo "old contents" >"$B/zbig"
# Rows: 1 "..", 2 deldir, 3 f1, 4 f2, 5 zbig

export YV_TEST_COPY_DELAY_MS=100
yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 10 row_name_is 5 1 "zbig" || fail "the listing is not as expected"

# F5 with f1 and f2 selected, Enter: both appear in the other panel with the same bytes.
yv_keys Down Down Insert Insert F5
wait_for 10 dump_has "Copy 2 files to" || fail "F5 did not open the copy dialog"
yv_keys Return
same_copies() { cmp -s "$A/f1" "$B/f1" && cmp -s "$A/f2" "$B/f2"; }
wait_for 20 same_copies || fail "f1 and f2 were not copied with the same bytes"
wait_for 10 row_name_is 2 41 "f1" || fail "the other panel does not show the copies"

# F6 on f1, a new name typed: the file is renamed in place.
yv_keys Home Down Down
wait_for 10 row_name_is 3 1 "f1" || fail "f1 is not on row 3"
yv_keys F6
wait_for 10 dump_has "Move/Rename \"f1\" to" || fail "F6 did not open the move dialog"
yv_keys r e n a m e d period t x t Return
renamed() { [ -f "$A/renamed.txt" ] && [ ! -e "$A/f1" ] && cmp -s "$A/renamed.txt" "$B/f1"; }
wait_for 20 renamed || fail "f1 was not renamed to renamed.txt"

# F7 with "a/b/c" makes every level.
yv_keys F7
wait_for 10 dump_has "Create the directory" || fail "F7 did not open its dialog"
yv_keys a slash b slash c Return
wait_for 20 test -d "$A/a/b/c" || fail "a/b/c was not made"

# F8 on the selected directory deldir: the two questions, then "YES" for the tree.
# Rows now: 1 "..", 2 a, 3 deldir
yv_keys Home Down Down
wait_for 10 row_name_is 3 1 "deldir" || fail "deldir is not on row 3"
yv_keys Insert F8
wait_for 10 dump_has "You have selected 1 file" || fail "F8 did not ask"
yv_keys Return
wait_for 10 dump_has "You are deleting 1 selected files from" || fail "F8 did not ask the second question"
yv_keys Return
wait_for 10 dump_has "is not empty" || fail "no Delete tree? question"
yv_keys y e s Return
wait_for 20 test ! -e "$A/deldir" || fail "deldir was not deleted"
[ -f "$B/f1" ] || fail "the other panel lost f1"

# A slow copy over an existing file: the progress window shows, Esc cancels, the old file stays.
copy_last_entry 5 zbig
wait_for 10 dump_has "File already exists, Overwrite?" || fail "no overwrite question"
yv_keys Return
wait_for 20 dump_has "Copying" || fail "the progress window did not show"
wait_for 20 dump_has "█" || fail "the progress bar did not show"
[ -n "${E2E_SHOT:-}" ] && import -window root "$E2E_SHOT"
yv_keys Escape
wait_for 20 bash -c "! grep -qF Copying '$YV_SCREEN_DUMP'" || fail "the progress window did not go"
[ "$(cat "$B/zbig")" = "old contents" ] || fail "the old destination changed"
ls -a "$B" | grep -q '\.yv-' && fail "a partial file was left in $B"

yv_quit
echo "file_ops: ok"
