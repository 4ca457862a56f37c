#!/usr/bin/env bash
# A copy, a move or a link that fails at its destination names the destination in its box, not
# the source, which is there: a directory to a directory that does not exist (F5, F6), a file into
# one (F5), and a symbolic link (Ctrl-Shift-F5) whose name is taken or whose directory is missing.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/fix"
mkdir -p "$F/p" "$F/o" "$F/d/inner" "$F/d2/inner"
echo text >"$F/f.txt"
echo b >"$F/p/b.txt"
echo other >"$F/o/b.txt"

# box_row_is PATH: a row of a box holds PATH alone between its frame lines.
box_row_is() {
    python3 - "$YV_SCREEN_DUMP" "$1" <<'PY'
import re, sys
rows = open(sys.argv[1], encoding="utf-8").read().split("\n\n")[0].split("\n")
sys.exit(0 if any(re.search("\u2551 +" + re.escape(sys.argv[2]) + " +\u2551", r) for r in rows) else 1)
PY
}
# box_names TEXT PATH: a box shows TEXT and, on its own row, PATH.
box_names() {
    wait_for 10 dump_has "$1" || fail "no \"$1\" box"
    wait_for 10 box_row_is "$2" || fail "the \"$1\" box does not name $2: $(grep -A1 -F "$1" "$YV_SCREEN_DUMP")"
}

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
wait_for 10 listing_is .. d d2 o p f.txt || fail "the listing is not .. d d2 o p f.txt"

# The listing: .., d, d2, o, p, f.txt. F5 of d to e/, which does not exist.
yv_keys Down
wait_for 10 status_is d || fail "the cursor is not on d"
yv_keys F5
wait_for 10 dump_has 'Copy "d" to' || fail "F5 opened no dialog"
yv_keys e slash Return
box_names "File not found" "$F/e/d"
! box_row_is "$F/d" || fail "the box names the source d"
yv_keys Return
wait_for 10 dump_lacks "File not found" || fail "the box stayed"

# F6 of d2 to e2/.
yv_keys Down
wait_for 10 status_is d2 || fail "the cursor is not on d2"
yv_keys F6
wait_for 10 dump_has 'Move/Rename "d2" to' || fail "F6 opened no dialog"
yv_keys e 2 slash Return
box_names "File not found" "$F/e2/d2"
yv_keys Return
wait_for 10 dump_lacks "File not found" || fail "the box stayed"
[ -d "$F/d2/inner" ] || fail "d2 went"

# F5 of f.txt into no-such/.
yv_keys End
wait_for 10 status_is f.txt || fail "the cursor is not on f.txt"
yv_keys F5
wait_for 10 dump_has 'Copy "f.txt" to' || fail "F5 opened no dialog"
xdotool type --delay 15 "no-such/"
yv_keys Return
box_names "File not found" "$F/no-such/f.txt"
yv_keys Return
wait_for 10 dump_lacks "File not found" || fail "the box stayed"

# Links: p/b.txt linked as o/b.txt (taken), then as missing/b.txt (no such directory).
yv_keys Up Return
wait_for 10 title_is "YV/L: $F/p" || fail "Enter did not open p"
yv_keys Down
wait_for 10 status_is b.txt || fail "the cursor is not on p/b.txt"
yv_keys ctrl+shift+F5
wait_for 10 dump_has 'Make symbolic link to "b.txt" as' || fail "Ctrl-Shift-F5 opened no dialog"
xdotool type --delay 15 "$F/o/b.txt"
yv_keys Return
box_names "File exists" "$F/o/b.txt"
! box_row_is "$F/p/b.txt" || fail "the box names the link's target"
yv_keys Escape
wait_for 10 dump_lacks "File exists" || fail "the box stayed"
[ "$(cat "$F/o/b.txt")" = other ] || fail "o/b.txt changed"

yv_keys ctrl+shift+F5
wait_for 10 dump_has 'Make symbolic link to "b.txt" as' || fail "Ctrl-Shift-F5 opened no dialog"
xdotool type --delay 15 "$F/missing/b.txt"
yv_keys Return
box_names "File not found" "$F/missing/b.txt"
yv_keys Return
wait_for 10 dump_lacks "File not found" || fail "the box stayed"
[ ! -e "$F/missing" ] || fail "a directory missing was made"
yv_quit
