#!/usr/bin/env bash
# The pull-down menu bar: F9 opens it over the top row, Right moves to the next menu, Down opens the
# drop-down, Esc closes the drop-down and then the bar, which gives the screen back; an item
# without a key of its own (the panel filter) reaches the main loop.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A" "$B"
touch "$A/afile" "$A/b.c" "$B/bfile"

bar_shown() { row_has 0 "    Left    Files    Commands    Options    Right  "; }
bar_gone() { ! bar_shown; }
# The highlighted title's colour differs from the rest of the bar.
title_highlighted() { colours_differ 0 "$1" 0 0; }
title_plain() { ! colours_differ 0 "$1" 0 0; }

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "yv did not start in $A"
wait_for 10 row_name_is 2 1 "afile" || fail "the left panel does not list afile"
top_row=$(dump_row 0)
bar_gone || fail "the menu bar shows before F9"

yv_keys F9
wait_for 10 bar_shown || fail "F9 did not open the menu bar"
wait_for 10 title_highlighted 4 || fail "Left is not the current menu"
wait_for 10 title_plain 12 || fail "Files is highlighted too"

yv_keys Right
wait_for 10 title_highlighted 12 || fail "Right did not move to Files"
wait_for 10 title_plain 4 || fail "Left is still highlighted after Right"

yv_keys Down
wait_for 10 row_has 2 "Manual       Shift-F1" || fail "Down did not open the Files drop-down"
wait_for 10 row_has 9 "Delete             F8" || fail "the Files drop-down misses Delete"

yv_keys Escape
wait_for 10 bash -c '! grep -qF "Manual       Shift-F1" "$YV_SCREEN_DUMP"' || fail "Esc did not close the drop-down"
wait_for 10 bar_shown || fail "the first Esc closed the whole bar"

yv_keys Escape
wait_for 10 bar_gone || fail "the second Esc did not close the menu bar"
wait_for 10 bash -c '[ "$(sed -n 1p "$YV_SCREEN_DUMP")" = "$0" ]' "$top_row" || fail "the top row was not restored: was '$top_row', is '$(dump_row 0)'"

# A menu-only command: Left, Filter ("l") asks for the left panel's filter, which then hides afile.
yv_keys F9 Return l
wait_for 10 dump_has "Filter for left panel" || fail "Left, Filter did not ask for the filter"
yv_keys asterisk period c Return
wait_for 10 row_name_is 2 1 "b.c" || fail "the filter \"*.c\" did not leave b.c first"
wait_for 10 row_name_is 3 1 "" || fail "the filter \"*.c\" left $(row_name 3 1) listed"

yv_quit
echo "menu: ok"
