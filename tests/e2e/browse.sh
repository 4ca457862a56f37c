#!/usr/bin/env bash
# yv -l A -r B on fixture directories: title, listing order, entering a directory and coming back,
# Tab, and quitting with F10 and with the window's close button.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left dir"
B="$E2E_TMP/right"
mkdir -p "$A/mdir" "$A/adir/inner" "$B/bdir"
touch "$A/zfile" "$A/bfile.txt" "$A/cfile" "$A/adir/afile" "$B/rfile"

header_has() { row_has 0 "$1"; }

yv_start -l "$A" -r "$B"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)', not 'YV/L: $A'"

# ".." first, then directories, then files, each in name order.
expected=(.. adir mdir bfile.txt cfile zfile)
for i in "${!expected[@]}"; do
    wait_for 30 row_name_is $((i + 1)) 1 "${expected[$i]}" || fail "left row $((i + 1)) is '$(row_name $((i + 1)) 1)', not '${expected[$i]}'"
done
wait_for 30 row_name_is 1 41 ".." && wait_for 30 row_name_is 2 41 "bdir" && wait_for 30 row_name_is 3 41 "rfile" ||
    fail "right panel listing"
wait_for 30 colours_differ 1 1 1 41 || fail "the cursor bar does not show"
cursor_colour=$(dump_colour 1 1)
plain_colour=$(dump_colour 1 41)
[ "$cursor_colour" != "$plain_colour" ] || fail "the cursor bar does not show in the dump read"

# Down and Enter go into adir; Ctrl-PgUp comes back with the cursor on it.
yv_keys Down Return
wait_for 30 header_has "$A/adir" || fail "Enter did not go into adir"
wait_for 30 row_name_is 2 1 "inner" || fail "adir is not listed"
wait_for 30 title_is "YV/L: $A/adir" || fail "title after Enter is '$(yv_title)'"
yv_keys ctrl+Prior
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-PgUp did not return"
wait_for 30 status_is "adir" || fail "the cursor is not on adir after Ctrl-PgUp (status '$(row_name "$(status_row)" 1)')"
wait_for 30 colour_is 2 1 "$cursor_colour" || fail "the cursor bar is not on adir"
wait_for 30 colour_is_not 1 1 "$cursor_colour" || fail "the cursor bar is still on '..'"

# Tab moves the cursor bar to the right panel.
yv_keys Tab
wait_for 30 title_is "YV/L: $B" || fail "Tab did not make the right panel active"
wait_for 30 colour_is 1 41 "$cursor_colour" || fail "the cursor bar is not in the right panel"
wait_for 30 colour_is_not 2 1 "$cursor_colour" || fail "the left panel still shows the cursor bar"

# F10 asks; Enter ends the program with exit code 0.
yv_quit

# The window's close button asks the same question; -x leaves a script that takes a shell to the
# active panel's directory.
yv_start -x "$E2E_TMP/cd.sh" -l "$A" -r "$B"
wait_for 30 title_is "YV/L: $A" || fail "second start"
close_window || fail "cannot send WM_DELETE_WINDOW"
wait_for 30 dump_has "Are you sure you want to exit YV/L ?" || fail "the close button did not ask"
yv_keys Return
yv_wait_exit 60
[ "$YV_STATUS" -eq 0 ] || fail "exit code $YV_STATUS after the close button"
[ "$(stat -c %a "$E2E_TMP/cd.sh")" = 600 ] || fail "the -x script is not private"
[ "$(cd / && sh -c '. "$1" && pwd' sh "$E2E_TMP/cd.sh")" = "$A" ] || fail "the -x script does not lead to $A"
echo "browse: ok"
