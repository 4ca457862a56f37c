#!/usr/bin/env bash
# Selecting in the real program: Insert marks entries and the status line counts them; the group
# keys unselect everything with "*" and select exactly the .c files with "*.c".
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/files"
B="$E2E_TMP/other"
mkdir -p "$A/sub" "$B"
head -c 100 /dev/zero >"$A/a.c"
head -c 200 /dev/zero >"$A/b.c"
head -c 50 /dev/zero >"$A/notes.txt"
head -c 7 /dev/zero >"$A/x.h"
head -c 9 /dev/zero >"$A/c.cc"
# Rows: 1 "..", 2 sub, 3 a.c, 4 b.c, 5 c.cc, 6 notes.txt, 7 x.h

status_has() { row_has "$(status_row)" "$1"; }
status_lacks() { ! row_has "$(status_row)" "$1"; }

yv_start -l "$A" -r "$B"
wait_for 10 title_is "YV/L: $A" || fail "title is '$(yv_title)', not 'YV/L: $A'"
wait_for 10 row_name_is 7 1 "x.h" || fail "the listing is not as expected"
plain=$(dump_colour 7 1)

# Insert on ".." selects nothing; on a.c and b.c it selects them and moves down.
yv_keys Insert Down Insert Insert
wait_for 10 status_has "300 bytes in 2 selected files" || fail "the status line does not count a.c and b.c"
wait_for 10 colour_is_not 3 1 "$plain" || fail "a.c is not drawn as selected"
tagged=$(dump_colour 3 1)
wait_for 10 colour_is 4 1 "$tagged" || fail "b.c is not drawn as selected"
wait_for 10 colour_is 7 1 "$plain" || fail "x.h is drawn as selected"

# Grey - with "*": the Unselect Group dialog, then nothing is selected.
yv_keys KP_Subtract
wait_for 10 dump_has "Unselect the files/directories" || fail "grey - did not open the Unselect Group dialog"
wait_for 10 dump_has "Alt-D=Dirs" || fail "the group dialog lacks its Alt-D note"
yv_keys asterisk Return
wait_for 10 status_lacks "selected file" || fail "unselecting the group \"*\" left a selection"
wait_for 10 colour_is 3 1 "$plain" || fail "a.c still looks selected"

# Grey + with "*.c": exactly a.c and b.c (not c.cc, not the directory).
yv_keys KP_Add
wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
yv_keys asterisk period c Return
wait_for 10 status_has "300 bytes in 2 selected files" || fail "the group \"*.c\" did not select a.c and b.c alone"
wait_for 10 colour_is 3 1 "$tagged" && wait_for 10 colour_is 4 1 "$tagged" || fail "a.c and b.c are not drawn as selected"
for row in 2 5 6 7; do
    wait_for 10 colour_is_not $row 1 "$tagged" || fail "row $row ($(row_name $row 1)) is drawn as selected"
done

# Grey + with "*.c)|*.h" (text left after a complete expression): the syntax-error box, and once it
# and the dialog are closed nothing is selected (taken as "*.c", it would select a.c and b.c).
yv_keys KP_Subtract
wait_for 10 dump_has "Unselect the files" || fail "grey - did not open the Unselect Group dialog"
yv_keys asterisk Return
wait_for 10 status_lacks "selected file" || fail "unselecting the group \"*\" left a selection"
yv_keys KP_Add
wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
yv_keys asterisk period c parenright bar asterisk period h Return
wait_for 10 dump_has "Syntax error in search expression" || fail "no syntax-error box for \"*.c)|*.h\""
wait_for 10 dump_has "*.c)|*.h" || fail "the box does not show the expression"
yv_keys Return
wait_for 10 dump_lacks "Syntax error in search expression" || fail "the box did not close"
wait_for 10 dump_has "Select the files" || fail "the Select Group dialog did not stay open after the box"
yv_keys Escape
wait_for 10 dump_lacks "Select the files" || fail "Esc did not close the Select Group dialog"
status_lacks "selected file" || fail "\"*.c)|*.h\" selected files: $(status_row)"
for row in 3 4 7; do
    colour_is $row 1 "$plain" || fail "row $row ($(row_name $row 1)) is drawn as selected"
done

yv_quit
echo "select: ok"
