#!/usr/bin/env bash
# A panel that shows no files gives the commands nothing to act on: with the left panel in the INFO
# view (its listing still holds the file under its cursor), Ctrl-A, Ctrl-C, Ctrl-I, Alt-F6, File
# Date/Time and Enter on an empty command line open nothing, run nothing and change nothing; nor
# does Ctrl-A with both panels switched off. Once the listing is shown again the keys reach the file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

L="$E2E_TMP/left"
R="$E2E_TMP/right"
export YV_HOME="$E2E_TMP/home"
mkdir -p "$L" "$R" "$YV_HOME/Desktop"
printf '#!/bin/sh\ntouch "%s/RAN"\n' "$L" >"$L/hidden"
chmod 0700 "$L/hidden"
touch -d "2001-01-01 00:00:00" "$L/hidden"
echo x >"$R/seen"
# Rows of the left listing: 1 "..", 2 hidden.

yv_start -l "$L" -r "$R"
wait_for 10 title_is "YV/L: $L" || fail "yv did not start in $L"
wait_for 10 row_name_is 2 1 "hidden" || fail "the left listing is not as expected"

# The cursor on hidden; the right panel switches the left one to the INFO view; back to the left.
yv_keys Down Tab ctrl+l Tab
wait_for 10 row_has 0 " INFO " || fail "Ctrl-L did not show the INFO view"
wait_for 10 dump_has "total physical memory" || fail "the INFO view lacks the memory rows"
dump_lacks "hidden" || fail "the INFO view shows the listing's names"

# typed_reaches_command_line WORD: types WORD and waits for it on the command line (a dialog would
# have taken the keys), then clears the line again.
typed_reaches_command_line() {
    yv_keys $(echo "$1" | sed 's/./& /g')
    wait_for 10 row_has 23 "$1" || return 1
    yv_keys Escape
    wait_for 10 row_lacks 23 "$1"
}

untouched() {
    [ -f "$L/hidden" ] && [ ! -e "$L/HIDDEN" ] &&
        [ "$(stat -c %a "$L/hidden")" = 700 ] && [ ! -e "$L/RAN" ] &&
        [ "$(stat -c %Y "$L/hidden")" = "$(date -d '2001-01-01 00:00:00' +%s)" ] &&
        [ -z "$(ls -A "$YV_HOME/Desktop")" ]
}

yv_keys ctrl+a
typed_reaches_command_line qzqa || fail "Ctrl-A in the INFO view opened a dialog"
dump_lacks " File  Attributes " || fail "Ctrl-A in the INFO view opened the attributes dialog"
yv_keys ctrl+c
typed_reaches_command_line qzqc || fail "Ctrl-C in the INFO view opened a dialog"
dump_lacks "Change case of" || fail "Ctrl-C in the INFO view opened the case dialog"
yv_keys ctrl+i
typed_reaches_command_line qzqi || fail "Ctrl-I in the INFO view opened a box"
dump_lacks " File Information " || fail "Ctrl-I in the INFO view described the listing's file"
yv_keys alt+F6
typed_reaches_command_line qzqf || fail "Alt-F6 in the INFO view opened a dialog"
dump_lacks "Make an object for" || fail "Alt-F6 in the INFO view offered a launcher"
yv_keys F9 Right Down
wait_for 10 dump_has "File Date/Time" || fail "the Files menu did not open"
yv_keys t
typed_reaches_command_line qzqt || fail "File Date/Time in the INFO view opened a dialog"
dump_lacks "Change date of" || fail "File Date/Time in the INFO view opened the date dialog"
yv_keys Return
typed_reaches_command_line qzqr || fail "Enter in the INFO view took the screen"
untouched || fail "a command in the INFO view changed the listing's file: $(ls -l "$L" "$YV_HOME/Desktop")"

# The INFO view off: the listing is back, and the same key reaches the file under the cursor.
yv_keys ctrl+l
wait_for 10 row_name_is 2 1 "hidden" || fail "Ctrl-L did not bring the listing back"

# Both panels off: the hidden listing gives nothing either.
yv_keys ctrl+o
wait_for 10 dump_lacks "║hidden" || fail "Ctrl-O did not switch the panels off"
yv_keys ctrl+a
typed_reaches_command_line qzqo || fail "Ctrl-A with the panels off opened a dialog"
yv_keys ctrl+o
wait_for 10 row_name_is 2 1 "hidden" || fail "Ctrl-O did not switch the panels on"
untouched || fail "a command with the panels off changed the listing's file"

yv_keys ctrl+a
wait_for 10 dump_has " File  Attributes " || fail "Ctrl-A on the shown listing opened no dialog"
wait_for 10 dump_has "hidden" || fail "the attributes dialog does not name hidden"
yv_keys Escape
wait_for 10 dump_lacks " File  Attributes " || fail "Esc did not close the attributes dialog"

yv_quit
echo "info_view_targets: ok"
