#!/usr/bin/env bash
# F5, F6 and Shift-F6 of a tree line act on the line's directory, by a full and by a relative
# destination (relative to the directory that holds the line's directory, never to the tree
# panel's own earlier path), and the saved tree follows the moves; F8 of a tree line deletes it.
# Each result is checked on disk and in the saved tree data against find -type d (a copy's
# directories included).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

F="$E2E_TMP/t"
mkdir -p "$F/c" "$F/x/y/z" "$F/p/q/r" "$F/other/in" "$F/gone/deep"
echo inside >"$F/x/y/z/file"

save_tree c gone gone/deep other other/in p p/q p/q/r x x/y x/y/z

# The tree panel was in other/in before it showed the tree: its own path is not the lines' directory.
yv_start -l "$F/other/in" -r "$F"
wait_for 30 title_is "YV/L: $F/other/in" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─z" || fail "the tree does not show x/y/z"

# F5 of x/y into c by its full path: c/y/z holds the file, x/y stays.
tree_cursor_to x/y
yv_keys F5
wait_for 10 dump_has "Copy \"$F/x/y\" to" || fail "F5 opened no dialog for the tree line x/y"
xdotool type --delay 15 "$F/c"
yv_keys Return
wait_for 20 test -f "$F/c/y/z/file" || fail "x/y was not copied into c: $(echo $(disk_paths))"
dump_lacks "File not found" || fail "F5 of a tree line said File not found"
[ -f "$F/x/y/z/file" ] || fail "the copy took the source away"
disk_is c c/y c/y/z gone gone/deep other other/in p p/q p/q/r x x/y x/y/z || fail "the disk holds $(echo $(disk_paths))"
wait_for 10 tree_is c c/y c/y/z gone gone/deep other other/in p p/q p/q/r x x/y x/y/z ||
    fail "the saved tree holds $(echo $(tree_paths)) after F5"

# F6 of p/q by a relative destination: ../c counts from p, the directory that holds q.
tree_cursor_to p/q
yv_keys F6
wait_for 10 dump_has "Move/Rename \"$F/p/q\" to" || fail "F6 opened no dialog for the tree line p/q"
xdotool type --delay 15 "../c"
yv_keys Return
wait_for 20 test -d "$F/c/q/r" || fail "p/q was not moved into c: $(echo $(disk_paths))"
disk_is c c/q c/q/r c/y c/y/z gone gone/deep other other/in p x x/y x/y/z || fail "the disk holds $(echo $(disk_paths))"
wait_for 10 tree_is c c/q c/q/r c/y c/y/z gone gone/deep other other/in p x x/y x/y/z ||
    fail "the saved tree holds $(echo $(tree_paths))"

# Shift-F6 of x/y offers its own name; a new name renames it in place (in x, not in other/in).
tree_cursor_to x/y
yv_keys shift+F6
wait_for 10 dump_has "Move/Rename \"$F/x/y\" to" || fail "Shift-F6 opened no dialog for x/y"
xdotool type --delay 15 "y2"
yv_keys Return
wait_for 20 test -f "$F/x/y2/z/file" || fail "x/y was not renamed to x/y2: $(echo $(disk_paths))"
disk_is c c/q c/q/r c/y c/y/z gone gone/deep other other/in p x x/y2 x/y2/z || fail "the disk holds $(echo $(disk_paths))"
wait_for 10 tree_is c c/q c/q/r c/y c/y/z gone gone/deep other other/in p x x/y2 x/y2/z ||
    fail "the saved tree holds $(echo $(tree_paths))"

# F5 of x by a relative new name: c2 beside x.
tree_cursor_to x
yv_keys F5
wait_for 10 dump_has "Copy \"$F/x\" to" || fail "F5 opened no dialog for the tree line x"
xdotool type --delay 15 "c2"
yv_keys Return
wait_for 20 test -f "$F/c2/y2/z/file" || fail "x was not copied to c2: $(echo $(disk_paths))"
[ -f "$F/x/y2/z/file" ] || fail "the copy took x away"
[ ! -e "$F/other/in/c2" ] || fail "the copy went into the tree panel's earlier directory"

# F6 of gone by its full path into c, then F8 of the tree line c/gone/deep... the tree line of gone
# is first moved, then deleted from the tree (F8, YES).
tree_cursor_to gone
yv_keys F6
wait_for 10 dump_has "Move/Rename \"$F/gone\" to" || fail "F6 opened no dialog for gone"
xdotool type --delay 15 "$F/c/"
yv_keys Return
wait_for 20 test -d "$F/c/gone/deep" || fail "gone was not moved into c: $(echo $(disk_paths))"
wait_for 10 dump_has "─gone" || fail "the tree does not show c/gone"
tree_cursor_to c/gone
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 asked nothing for the tree line c/gone"
yv_keys Return
wait_for 10 dump_has "Delete tree?" || fail "F8 did not ask about the non-empty c/gone"
yv_keys y e s Return
wait_for 20 test ! -e "$F/c/gone" || fail "F8 did not delete c/gone"
[ -d "$F/other" ] && [ -d "$F/c/q" ] || fail "F8 of c/gone took something else"
wait_for 10 tree_on_disk || fail "the saved tree holds $(echo $(tree_paths)) after F8"
tree_paths | grep -q '^c/gone' && fail "the saved tree still holds c/gone"
yv_quit
