#!/usr/bin/env bash
# After F6 of a directory to where the tree has no node for its new parent (another file system, a
# directory made since the scan), the saved tree holds no directory that is not on the disk: of a
# tree line and of a listing row alike. F5 of a tree line gives the copy its nodes. Each result is
# checked in the saved tree data against find -type d.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

F="$E2E_TMP/t"
SHM=$(mktemp -d /dev/shm/yv-e2e-tree-XXXXXX)
trap 'rm -rf "$SHM"; e2e_cleanup' EXIT
mkdir -p "$F/c" "$F/t/x/y/z" "$F/m/n" "$F/p"

save_tree c m m/n p t t/x t/x/y t/x/y/z

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
wait_for 10 dump_has "─z" || fail "the tree does not show t/x/y/z"

# F6 of the tree line t/x/y to another file system, under a new name.
tree_cursor_to t/x/y
yv_keys F6
wait_for 10 dump_has "Move/Rename \"$F/t/x/y\" to" || fail "F6 opened no dialog for the tree line t/x/y"
xdotool type --delay 15 "$SHM/renamed"
yv_keys Return
wait_for 30 test -d "$SHM/renamed/z" || fail "t/x/y was not moved to $SHM/renamed"
disk_is c m m/n p t t/x || fail "the disk holds $(echo $(disk_paths))"
wait_for 10 tree_is c m m/n p t t/x || fail "the saved tree holds $(echo $(tree_paths)) after the tree line's F6"

# A directory made since the scan, where no panel shows it: F6 of the listing row m into it.
mkdir -p "$F/p/new"
yv_keys Tab
right_listing_is() {
    local i=1 name
    for name in "$@"; do
        row_name_is "$i" 41 "$name" || return 1
        i=$((i + 1))
    done
}
wait_for 10 right_listing_is .. c m p t || fail "the right panel does not list .. c m p t"
yv_keys Down Down
wait_for 10 status_is m 41 || fail "the cursor is not on m"
yv_keys F6
wait_for 10 dump_has 'Move/Rename "m" to' || fail "F6 opened no dialog for m"
xdotool type --delay 15 "$F/p/new/renamed"
yv_keys Return
wait_for 30 test -d "$F/p/new/renamed/n" || fail "m was not moved to p/new/renamed"
disk_is c p p/new p/new/renamed p/new/renamed/n t t/x || fail "the disk holds $(echo $(disk_paths))"
wait_for 10 tree_on_disk || fail "the saved tree holds $(echo $(tree_paths)) after the listing row's F6"
wait_for 10 tree_is c p t t/x || fail "the saved tree holds $(echo $(tree_paths)) after the listing row's F6"

# F5 of the tree line t into c: the copy's nodes are there.
yv_keys Tab
tree_cursor_to t
yv_keys F5
wait_for 10 dump_has "Copy \"$F/t\" to" || fail "F5 opened no dialog for the tree line t"
xdotool type --delay 15 "$F/c/"
yv_keys Return
wait_for 30 test -d "$F/c/t/x" || fail "t was not copied into c: $(echo $(disk_paths))"
wait_for 10 tree_is c c/t c/t/x p t t/x || fail "the saved tree holds $(echo $(tree_paths)) after F5"
wait_for 10 dump_has "─x" || fail "the tree does not show the copy"
yv_quit
