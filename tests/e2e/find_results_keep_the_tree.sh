#!/usr/bin/env bash
# F6 and F5 of a directory from the find results (Alt-F7, then F6 or F5 in the results) keep the
# saved tree in step as the listing's do: the moved directory's nodes go to where it went, the copy
# gets nodes. Each result is checked in the saved tree data against find -type d.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/tree_lib.sh"

F="$E2E_TMP/t"
mkdir -p "$F/p/zq27566/in/deep" "$F/p/zr27566/in" "$F/q"

# The saved tree knows every directory of the fixture.
mapfile -t dirs < <(disk_paths)
save_tree "${dirs[@]}"

# Alt-F7 for the name, in the right panel's directory; waits for the one result.
find_name() {
    yv_keys alt+F7
    wait_for 30 dump_has "File(s) to find:" || fail "Alt-F7 shows no find dialog"
    # The walk starts in the panel's directory, not at the root.
    start_at_root_off
    yv_keys alt+i End $(printf 'BackSpace %.0s' $(seq 1 20))
    xdotool type --delay 15 "$1"
    yv_keys Return
    wait_for 30 dump_has "Search Complete:" || fail "the search for $1 does not end"
    wait_for 30 dump_has "$F/p/$1" || fail "$1 is not listed"
    wait_for 30 dump_has "1 match uses" || fail "the search for $1 does not find exactly one entry"
}

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
yv_keys F9 Return t
wait_for 10 row_has 0 " TREE " || fail "no TREE in the left frame"
yv_keys Tab

# F6 of the result p/zq27566 into q.
find_name zq27566
yv_keys F6
wait_for 10 dump_has "Move 1 file" || fail "F6 in the results opened no dialog for the one result"
xdotool type --delay 15 "$F/q"
yv_keys Return
wait_for 30 test -d "$F/q/zq27566/in/deep" || fail "zq27566 was not moved into q"
wait_for 10 tree_is_disk ||
    fail "after F6 from the results the saved tree holds $(echo $(tree_paths)), the disk $(echo $(disk_paths))"
yv_keys Escape
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"

# F5 of the result p/zr27566 into q.
find_name zr27566
yv_keys F5
wait_for 10 dump_has "Copy 1 file" || fail "F5 in the results opened no dialog for the one result"
xdotool type --delay 15 "$F/q"
yv_keys Return
wait_for 30 test -d "$F/q/zr27566/in" || fail "zr27566 was not copied into q"
wait_for 10 tree_is_disk ||
    fail "after F5 from the results the saved tree holds $(echo $(tree_paths)), the disk $(echo $(disk_paths))"
yv_keys Escape
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"
yv_quit
