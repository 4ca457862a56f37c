#!/usr/bin/env bash
# The directory tree: Tree mode from the Left menu with its glyphs and grey '+', the Directory Tree
# dialog (Alt-F10) with its letter search, and Ctrl-Q counting a directory's size.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/fix"
mkdir -p "$F/alpha/inner" "$F/beta" "$F/gamma"
head -c 12345 /dev/zero >"$F/beta/data"
head -c 100 /dev/zero >"$F/beta/more"
ln -s "$F/alpha" "$F/beta/link_to_alpha"
head -c 5000 /dev/zero >"$F/alpha/big"

# A tree data file that knows the way down to the fixture and alpha/inner; the first read of the
# fixture adds beta and gamma.
export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
write_tree_data "$YV_HOME/.yvl/yvtree.dat" "$F" alpha inner

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"

# Left menu, Tree: the left panel shows the tree with the fixture's line under the cursor.
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─fix " || fail "the tree does not show the fixture"
fix_row=$(grep -n "─fix " "$YV_SCREEN_DUMP" | head -1 | cut -d: -f1)
fix_row=$((fix_row - 1))
row_has "$fix_row" "└─fix" || fail "the fixture's line is not drawn as the last node: '$(dump_row "$fix_row")'"
# New trees show open: the first read of the fixture added beta and gamma, the data file alpha/inner.
wait_for 10 row_has $((fix_row + 1)) "├─alpha" || fail "alpha is not listed: '$(dump_row $((fix_row + 1)))'"
wait_for 10 row_has $((fix_row + 2)) "│ └─inner" || fail "inner is not listed: '$(dump_row $((fix_row + 2)))'"
wait_for 10 row_has $((fix_row + 3)) "├─beta" || fail "beta is not listed: '$(dump_row $((fix_row + 3)))'"
wait_for 10 row_has $((fix_row + 4)) "└─gamma" || fail "gamma is not listed"
# The cursor stands on the fixture's line; Down to alpha, grey '-' closes it, grey '+' opens it.
yv_keys Down KP_Subtract
wait_for 10 row_has $((fix_row + 1)) "├+alpha" || fail "grey - did not close alpha: '$(dump_row $((fix_row + 1)))'"
wait_for 10 row_has $((fix_row + 2)) "├─beta" || fail "inner still shows: '$(dump_row $((fix_row + 2)))'"
yv_keys KP_Add
wait_for 10 row_has $((fix_row + 2)) "│ └─inner" || fail "grey + did not open alpha: '$(dump_row $((fix_row + 2)))'"
import -window root "$E2E_TMP/tree_mode.png" 2>/dev/null || true

# Back to the files in the left panel; Alt-F10 opens the dialog, "ga" finds gamma, Enter goes there.
yv_keys F9 Return b
wait_for 10 bash -c '! grep -q " TREE " <(sed -n 1p "$YV_SCREEN_DUMP")' || fail "the left panel stayed in Tree mode"
yv_keys alt+F10
wait_for 10 dump_has " Directory Tree " || fail "Alt-F10 did not open the tree dialog"
wait_for 10 dump_has "Ctrl-Enter for next match" || fail "the dialog's search line is missing"
yv_keys g a
wait_for 10 dump_has "Search: ga" || fail "the search text does not show"
wait_for 10 dump_has "$F/gamma" || fail "typing 'ga' did not move to gamma"
import -window root "$E2E_TMP/tree_dialog.png" 2>/dev/null || true
yv_keys Return
wait_for 10 title_is "YV/L: $F/gamma" || fail "Enter in the dialog did not change to gamma (title '$(yv_title)')"

# Ctrl-Q on beta in the right panel shows its counted size instead of the SUBDIR label; the link to a
# directory inside it is not followed.
yv_keys Tab
wait_for 10 title_is "YV/L: $F" || fail "Tab did not activate the right panel"
yv_keys Down Down
wait_for 10 bash -c 'grep -n "" "$YV_SCREEN_DUMP" | sed -n 4p | grep -q "beta"' || fail "the cursor rows moved"
row_has 3 "SUBDIR" || fail "beta does not show SUBDIR before the count: '$(dump_row 3)'"
yv_keys ctrl+q
wait_for 20 bash -c 'sed -n 4p "$YV_SCREEN_DUMP" | cut -c42- | grep -q "   12445│"' || fail "Ctrl-Q did not show beta's size: '$(dump_row 3)'"
row_has 2 "SUBDIR" || fail "alpha lost its SUBDIR label"
yv_quit
echo "tree: ok"
