#!/usr/bin/env bash
# The saved directory tree follows renames and moves: a recursive Ctrl-C renames the nodes of every
# directory it renames (their subtrees kept, saved, and still there after a restart), and F6 into a
# link to a directory files the moved node under the directory the link leads to, never under a
# node for the link.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

F="$E2E_TMP/fix"
tries=0 more=0
# down_once COLUMN: Down, then the status line naming another entry than before (the dump can lag
# the key, and a second Down sent on a stale dump would step past the entry looked for).
status_not() { [ "$(row_name "$(status_row)" "$1")" != "$2" ]; }
down_once() {
    local before
    before=$(row_name "$(status_row)" "$1")
    yv_keys Down
    wait_for 5 status_not "$1" "$before" || true
}
mkdir -p "$F/CaseTop/SUB/DEEP" "$F/b/b_in/b_deep" "$F/c"
ln -s c "$F/lnk"

tree_knows() { tree_paths | grep -qxF -- "$1"; }

# A tree data file that knows the way down to the fixture and every directory below it but c.
save_tree CaseTop CaseTop/SUB CaseTop/SUB/DEEP b b/b_in b/b_in/b_deep
printf '[General Options]\nCaseMod=ll\nCaseModRecurse=on\n' >"$YV_HOME/.yvl/yv.ini"
yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
# The read of the fixture keeps its node's children in step: no node for the link.
wait_for 10 tree_knows "b" || fail "the saved tree lacks b: $(tree_paths | tr '\n' ' ')"
tree_knows "lnk" && fail "the read made a node for the link lnk"
tree_knows "CaseTop/SUB/DEEP" || fail "the saved tree lacks CaseTop/SUB/DEEP"
yv_keys Tab

# Ctrl-C on CaseTop, lower case, with recursion: every level renamed, the nodes with them.
yv_keys Home
wait_for 10 status_is ".." 41 || fail "the cursor is not on .."
until status_is "CaseTop" 41; do
    down_once 41
    [ $((tries += 1)) -lt 10 ] || fail "CaseTop is not listed"
done
yv_keys ctrl+c
wait_for 10 dump_has "Change case of" || fail "Ctrl-C opened no dialog"
yv_keys Return
wait_for 20 test -d "$F/casetop/sub/deep" || fail "Ctrl-C did not rename every level"
wait_for 10 status_is "casetop" 41 || fail "the cursor is not on casetop"
yv_keys Return
wait_for 10 title_is "YV/L: $F/casetop" || fail "Enter did not go into casetop"
wait_for 10 tree_knows "casetop/sub/deep" || fail "the saved tree lacks casetop/sub/deep: $(tree_paths | tr '\n' ' ')"
tree_knows "CaseTop" && fail "the saved tree still has CaseTop"
yv_keys Home Return
wait_for 10 title_is "YV/L: $F" || fail "Enter on .. did not go back up"

# F6 on b into lnk (a link to c): the disk has c/b, and so has the tree.
yv_keys Home
until status_is "b" 41; do
    down_once 41
    [ $((more += 1)) -lt 10 ] || fail "b is not listed"
done
yv_keys F6
wait_for 10 dump_has "Move/Rename \"b\" to" || fail "F6 did not open the move dialog"
yv_keys l n k Return
wait_for 20 test -d "$F/c/b/b_in/b_deep" || fail "b was not moved into c"
wait_for 10 tree_knows "c/b/b_in/b_deep" || fail "the saved tree lacks c/b/b_in/b_deep: $(tree_paths | tr '\n' ' ')"
tree_paths | grep -q '^lnk' && fail "the saved tree has a node for the link: $(tree_paths | tr '\n' ' ')"
tree_knows "b" && fail "the saved tree still has b"
yv_quit

# After a restart and a read of the renamed directories the tree still knows every level below them.
yv_start -l "$F/casetop" -r "$F/casetop/sub"
wait_for 30 title_is "YV/L: $F/casetop" || fail "title is '$(yv_title)'"
yv_quit
tree_knows "casetop/sub/deep" || fail "the tree lost casetop/sub/deep at the restart: $(tree_paths | tr '\n' ' ')"
tree_knows "c/b/b_in/b_deep" || fail "the tree lost c/b/b_in/b_deep at the restart"
echo "ok"
