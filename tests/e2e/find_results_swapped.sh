#!/usr/bin/env bash
# Commands on find results by keys after the directory above a result was swapped for a link to an
# outside tree: F8, Shift-F8 and F6 each refuse the result with a message naming it, and neither the
# outside file nor the moved-away one is deleted or moved.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
T="$D/tree"
O="$D/outside"
P="$D/other"
mkdir -p "$T/sub" "$O" "$P"
printf 'tree a' >"$T/sub/a.txt"
printf 'outside a KEEP' >"$O/a.txt"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
printf '[General Options]\r\nFFRootSearch=off\r\nFFRecurse=on\r\n' >"$YV_HOME/.yvl/yv.ini"

yv_start -l "$T" -r "$P"
wait_for 30 title_is "YV/L: $T" || fail "title is '$(yv_title)'"

yv_keys alt+F7
wait_for 30 dump_has "File(s) to find:" || fail "Alt-F7 shows no find dialog"
yv_keys alt+i End BackSpace a period t x t alt+t ctrl+y alt+f
wait_for 30 dump_has "1 match uses" || fail "the name search does not list the one file"
wait_for 30 dump_has "$T/sub/a.txt" || fail "sub/a.txt is not listed"

mv "$T/sub" "$T/sub.moved"
ln -s "$O" "$T/sub"

refused() { dump_has "Not the file that was found: left alone"; }

yv_keys F8
wait_for 30 dump_has "Do you wish to delete" || fail "F8 does not ask"
yv_keys Return
wait_for 30 refused || fail "F8 does not refuse the swapped result"
yv_keys Return
wait_for 30 dump_lacks "left alone" || fail "the message stays after F8"

yv_keys shift+F8
wait_for 30 dump_has "1 files?" || fail "Shift-F8 does not ask for the one file"
yv_keys Return
wait_for 30 refused || fail "Shift-F8 does not refuse the swapped result"
yv_keys Return
wait_for 30 dump_lacks "left alone" || fail "the message stays after Shift-F8"

yv_keys F6
wait_for 30 dump_has "Move 1 file" || fail "F6 does not ask where to"
yv_keys Return
wait_for 30 refused || fail "F6 does not refuse the swapped result"
yv_keys Return
wait_for 30 dump_lacks "left alone" || fail "the message stays after F6"
wait_for 30 dump_has "$T/sub/a.txt" || fail "the refused result left the list"
yv_keys Escape
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"

[ "$(cat "$O/a.txt")" = "outside a KEEP" ] || fail "outside/a.txt holds '$(cat "$O/a.txt" 2>&1)'"
[ "$(cat "$T/sub.moved/a.txt")" = "tree a" ] || fail "the moved sub/a.txt holds '$(cat "$T/sub.moved/a.txt" 2>&1)'"
[ -z "$(ls -A "$P")" ] || fail "files were moved into the other panel: $(ls -A "$P")"
[ -L "$T/sub" ] || fail "the link sub was replaced"
yv_quit
echo "find_results_swapped: ok"
