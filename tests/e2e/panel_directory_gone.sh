#!/usr/bin/env bash
# A directory that has gone away is not shown as an empty one: the right panel shows work/inner;
# F6 in the left panel renames work, and the right panel goes up to the nearest directory that still
# exists, saying once that its directory is gone. Then another program renames the directory the
# right panel shows, and Ctrl-R there does the same.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/fix"
mkdir -p "$F/work/inner" "$F/other/deep/er"
echo data >"$F/work/inner/file"

yv_start -l "$F" -r "$F/work/inner"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
wait_for 10 row_name_is 2 41 "file" || fail "the right panel does not show work/inner"

# Left panel: rows 1 "..", 2 other, 3 work.
wait_for 10 row_name_is 3 1 "work" || fail "work is not on row 3"
yv_keys Down Down F6
wait_for 10 dump_has "Move/Rename \"work\" to" || fail "F6 did not open the move dialog"
yv_keys m o v e d Return
wait_for 20 test -d "$F/moved/inner" || fail "work was not renamed"
wait_for 10 dump_has "No such file or directory (2)" || fail "no box says the right panel's directory is gone"
dump_has "$F/work/inner" || fail "the box does not name the directory that is gone"
yv_keys Return
wait_for 10 dump_lacks "No such file or directory" || fail "the box did not close"
# The right panel is at the fixture, the nearest directory that exists, and lists it.
yv_keys Tab
wait_for 10 title_is "YV/L: $F" || fail "the right panel is at '$(yv_title)', not the fixture"
wait_for 10 bash -c 'grep -qF "moved" <(cut -c41- "$YV_SCREEN_DUMP" | head -22)' || fail "the right panel does not list the fixture"

# Into other/deep/er, then another program renames other away; Ctrl-R.
yv_keys Home Down Down Return
wait_for 10 title_is "YV/L: $F/other" || fail "Enter did not go into other ('$(yv_title)')"
yv_keys Down Return
wait_for 10 title_is "YV/L: $F/other/deep" || fail "Enter did not go into deep"
mv "$F/other" "$F/renamed_by_another"
yv_keys ctrl+r
wait_for 10 dump_has "No such file or directory (2)" || fail "Ctrl-R on a gone directory said nothing"
yv_keys Return
wait_for 10 title_is "YV/L: $F" || fail "Ctrl-R left the panel at '$(yv_title)'"
wait_for 10 dump_lacks "No such file or directory" || fail "a second box followed"
yv_quit
echo "panel_directory_gone: ok"
