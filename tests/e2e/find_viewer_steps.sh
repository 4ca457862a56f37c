#!/usr/bin/env bash
# The viewer on find results by keys: F3 on the first result, then Alt-Down to a result whose
# directory was swapped for a link to an outside tree is refused with a message naming it and the
# viewer stays on the first file; the edit key from the viewer after the first file's directory was
# swapped too is refused the same way; nothing of the outside tree is ever shown.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
T="$D/tree"
O="$D/outside"
mkdir -p "$T/a" "$T/b" "$O"
printf 'ONE first file\n' >"$T/a/1.txt"
printf 'TWO second file\n' >"$T/b/2.txt"
printf 'OUTSIDE ONE\n' >"$O/1.txt"
printf 'OUTSIDE SECRET\n' >"$O/2.txt"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
printf '[General Options]\r\nFFRootSearch=off\r\nFFRecurse=on\r\n' >"$YV_HOME/.yvl/yv.ini"

yv_start -l "$T" -r "$D"
wait_for 30 title_is "YV/L: $T" || fail "title is '$(yv_title)'"

yv_keys alt+F7
wait_for 30 dump_has "File(s) to find:" || fail "Alt-F7 shows no find dialog"
yv_keys alt+i End BackSpace asterisk period t x t alt+t ctrl+y alt+f
wait_for 30 dump_has "2 matches use" || fail "the name search does not list the two files"
wait_for 30 dump_has "$T/b/2.txt" || fail "b/2.txt is not listed"
yv_keys Home

outside_shown() { dump_has "OUTSIDE"; }
refused() { dump_has "Not the file that was found: left alone"; }
viewing() { row_has 0 "$1" && row_has 1 "$2"; }

mv "$T/b" "$T/b.moved"
ln -s "$O" "$T/b"

yv_keys F3
wait_for 30 viewing "$T/a/1.txt" "ONE first file" || fail "F3 does not view a/1.txt"
yv_keys alt+Down
wait_for 30 refused || fail "Alt-Down to the swapped b/2.txt is not refused"
wait_for 30 dump_has "$T/b/2.txt" || fail "the refusal does not name b/2.txt"
! outside_shown || fail "the outside file was shown"
yv_keys Return
wait_for 30 viewing "$T/a/1.txt" "ONE first file" || fail "the viewer is not back on a/1.txt"
! outside_shown || fail "the outside file was shown"

# The edit key from the viewer after the first file's directory was swapped as well.
mv "$T/a" "$T/a.moved"
ln -s "$O" "$T/a"
yv_keys alt+F4
wait_for 30 refused || fail "the edit key from the viewer does not refuse the swapped a/1.txt"
! outside_shown || fail "the outside file was shown"
yv_keys Return
wait_for 30 dump_has "File Find" || fail "the find dialog is not back"
! outside_shown || fail "the outside file was edited"

# With the tree as it was found, the same keys step and edit.
rm "$T/a" "$T/b"
mv "$T/a.moved" "$T/a"
mv "$T/b.moved" "$T/b"
yv_keys Home F3
wait_for 30 viewing "$T/a/1.txt" "ONE first file" || fail "F3 does not view a/1.txt again"
yv_keys alt+Down
wait_for 30 viewing "$T/b/2.txt" "TWO second file" || fail "Alt-Down does not step to b/2.txt"
yv_keys alt+F4
wait_for 30 dump_has "TWO second file" || fail "the edit key does not edit b/2.txt"
wait_for 30 dump_lacks "View:" || fail "the editor did not replace the viewer"
yv_keys Escape
wait_for 30 dump_has "File Find" || fail "the find dialog is not back after the editor"
yv_keys Escape
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"

[ "$(cat "$O/1.txt")" = "OUTSIDE ONE" ] || fail "outside/1.txt changed"
[ "$(cat "$O/2.txt")" = "OUTSIDE SECRET" ] || fail "outside/2.txt changed"
yv_quit
echo "find_viewer_steps: ok"
