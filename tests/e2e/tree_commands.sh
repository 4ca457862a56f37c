#!/usr/bin/env bash
# Commands in Tree mode act on the node under the cursor: Ctrl-A keeps a directory's mode and owner
# on OK, Ctrl-I, Ctrl-C and File Date/Time take the node, not a file of the same name in the panel's
# directory. Ctrl-C with recursion on ".." changes nothing; a refused owner leaves the mode as it was.
# A tree data record "../../victim" never becomes a node that commands could reach.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/fix"
mkdir -p "$F/a/notes/deeper" "$F/sub" "$F/SIB"
echo data >"$F/notes"
touch "$F/UPPER" "$F/SIB/INNER" "$F/a/notes/deeper/KEEP"
chmod 0750 "$F/a/notes"
chown 70000:70001 "$F/a/notes"
touch -d "2001-01-01 00:00:00" "$F/notes" "$F/a/notes"
chmod 0644 "$F/UPPER"

# A tree data file that knows the way down to the fixture and a/notes.
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
write_tree_data "$YV_HOME/.yvl/yvtree.dat" "$F" a notes
printf '[General Options]\nCaseMod=ul\nCaseModRecurse=off\n' >"$YV_HOME/.yvl/yv.ini"

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"

# Left menu, Tree; the cursor on the fixture's line, then down to a/notes.
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─notes" || fail "the tree does not show a/notes"
yv_keys Down Down Down
wait_for 10 dump_has "$F/a/notes" || fail "the cursor is not on a/notes"

# Ctrl-I describes the node: a directory owned by 70000.
yv_keys ctrl+i
wait_for 10 dump_has " File Information " || fail "Ctrl-I showed no information"
wait_for 10 dump_has "Directory" || fail "Ctrl-I does not describe the directory a/notes"
dump_lacks "Regular file" || fail "Ctrl-I described the file notes of the panel's directory"
yv_keys Return
wait_for 10 dump_lacks " File Information " || fail "the information box stayed"

# Ctrl-A then OK leaves the directory as it was.
yv_keys ctrl+a
wait_for 10 dump_has " File  Attributes " || fail "Ctrl-A opened no dialog"
wait_for 10 dump_has "70000" || fail "the dialog does not show the node's owner"
yv_keys Return
wait_for 10 dump_lacks " File  Attributes " || fail "OK did not close the dialog"
[ "$(stat -c %a:%u:%g "$F/a/notes")" = "750:70000:70001" ] || fail "Ctrl-A OK changed a/notes to $(stat -c %a:%u:%g "$F/a/notes")"

# File Date/Time, Now, OK: the node's time changes, the file notes keeps 2001.
yv_keys F9 Right Down
wait_for 10 dump_has "File Date/Time" || fail "the Files menu did not open"
yv_keys t
wait_for 10 dump_has "Change date of" || fail "File Date/Time opened no dialog"
yv_keys n Return
wait_for 10 dump_lacks "Change date of" || fail "the date dialog stayed"
wait_for 10 bash -c '[ "$(stat -c %Y "'"$F"'/a/notes")" -gt 1700000000 ]' || fail "the node's time did not change"
[ "$(stat -c %Y "$F/notes")" = "$(date -d '2001-01-01 00:00:00' +%s)" ] || fail "the file notes got the new time"

# Ctrl-C, Upper names (from yv.ini), OK: a/notes becomes a/NOTES; the file notes keeps its name.
yv_keys ctrl+c
wait_for 10 dump_has "Change case of" || fail "Ctrl-C opened no dialog"
yv_keys Return
wait_for 10 test -d "$F/a/NOTES" || fail "Ctrl-C did not rename the node"
[ -f "$F/notes" ] && [ ! -e "$F/NOTES" ] || fail "Ctrl-C renamed the file notes of the panel's directory"
wait_for 10 dump_has "─NOTES" || fail "the tree line does not follow the rename"


# A refused owner changes nothing: on UPPER (0644) 7 5 5, an unknown owner, OK, OK on the error, Esc.
yv_keys Tab
wait_for 10 status_is ".." 41 || fail "the right panel is not active on .."
yv_keys End
wait_for 10 status_is "UPPER" 41 || fail "the cursor is not on UPPER"
yv_keys ctrl+a
wait_for 10 dump_has " File  Attributes " || fail "Ctrl-A opened no dialog on UPPER"
yv_keys 7 5 5 ctrl+y n o underscore s u c h Return
wait_for 10 dump_has "Invalid user" || fail "the unknown owner was not refused"
yv_keys Return
wait_for 10 dump_lacks "Invalid user" || fail "the error box stayed"
yv_keys Escape
wait_for 10 dump_lacks " File  Attributes " || fail "Esc did not close the dialog"
[ "$(stat -c %a "$F/UPPER")" = 644 ] || fail "the refused dialog wrote $(stat -c %a "$F/UPPER")"
# A later apply to a selection of UPPER and notes with every box kept writes each one's own mode.
yv_keys Insert Up Insert ctrl+a
wait_for 10 dump_has " File  Attributes " || fail "Ctrl-A opened no dialog on the selection"
yv_keys Return
wait_for 10 dump_lacks " File  Attributes " || fail "OK did not close the dialog"
[ "$(stat -c %a "$F/UPPER")" = 644 ] || fail "the refused mode was written later: $(stat -c %a "$F/UPPER")"
yv_quit

# Ctrl-C with recursion, lower case, on ".." of sub: neither the parent nor a sibling changes.
printf '[General Options]\nCaseMod=ll\nCaseModRecurse=on\nCaseModDirs=on\nCaseModFiles=on\n' >"$YV_HOME/.yvl/yv.ini"
yv_start -l "$F/sub" -r "$F/sub"
wait_for 30 title_is "YV/L: $F/sub" || fail "title is '$(yv_title)'"
wait_for 10 status_is ".." || fail "the cursor is not on .."
yv_keys ctrl+c
wait_for 10 dump_has "Change case of" || fail "Ctrl-C opened no dialog on .."
wait_for 10 dump_has "[X]  Recurse into directories" || fail "recursion is not on"
yv_keys Return
wait_for 10 dump_lacks "Change case of" || fail "the case dialog stayed"
sleep 0.5
[ -e "$F/UPPER" ] && [ -e "$F/SIB/INNER" ] && [ -e "$F/a/NOTES/deeper/KEEP" ] || fail "Ctrl-C on .. renamed: $(cd "$F" && find . | sort | tr '\n' ' ')"
yv_quit

# A record that is no single component ends the tree data: "../../victim" below sub (the way out to
# a directory beside the fixture) is no tree line, and the records after it are not read.
mkdir -p "$E2E_TMP/victim/inner"
write_tree_data "$YV_HOME/.yvl/yvtree.dat" "$F" sub "../../victim" inner
yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─sub" || fail "the tree does not show sub"
dump_lacks "victim" || fail "the tree shows the record ../../victim: $(grep -F victim "$YV_SCREEN_DUMP" | head -1)"
dump_lacks "─inner" || fail "the tree shows a record read after ../../victim"
yv_quit
[ -d "$E2E_TMP/victim/inner" ] || fail "the directory beside the fixture changed"
echo "tree_commands: ok"
