#!/usr/bin/env bash
# F6 of a directory into an existing directory moves its node and subtree under that directory's
# node in the tree, on screen and in the saved tree data; F6 under a new name there alike.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

F="$E2E_TMP/t"
mkdir -p "$F/b/b_in/b_deep" "$F/c" "$F/d/d_in"

save_tree b b/b_in b/b_in/b_deep c d d/d_in

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─b_deep" || fail "the tree does not show b/b_in/b_deep"

# The right panel: .., b, c, d. F6 on b, destination c.
yv_keys Tab Down
wait_for 10 status_is "b" 41 || fail "the cursor is not on b"
yv_keys F6
wait_for 10 dump_has 'Rename "b" to' || fail "F6 opened no dialog"
yv_keys c Return
wait_for 20 test -d "$F/c/b/b_in/b_deep" || fail "b was not moved into c"
wait_for 10 tree_is c c/b c/b/b_in c/b/b_in/b_deep d d/d_in || fail "the saved tree holds: $(echo $(tree_paths))"
wait_for 10 dump_has "─b_deep" || fail "the tree no longer shows b_deep"

# d into c under a new name.
yv_keys Down
wait_for 10 status_is "d" 41 || fail "the cursor is not on d"
yv_keys F6
wait_for 10 dump_has 'Rename "d" to' || fail "F6 opened no dialog"
yv_keys c slash d d Return
wait_for 20 test -d "$F/c/dd/d_in" || fail "d was not moved to c/dd"
wait_for 10 tree_is c c/b c/b/b_in c/b/b_in/b_deep c/dd c/dd/d_in || fail "the saved tree holds: $(echo $(tree_paths))"
wait_for 10 dump_has "─d_in" || fail "the tree no longer shows d_in"
yv_quit
