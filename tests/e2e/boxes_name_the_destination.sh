#!/usr/bin/env bash
# Boxes of a copy or move that fails at its destination name the destination and say why: a link
# copied onto a directory of its name (cp: cannot overwrite directory with non-directory), a file
# copied onto a full disk; and a move to another file system that leaves its source directory
# behind for what its descript.ion still describes says so, naming that directory.
# Shares: mounts
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

F="$E2E_TMP/fix"
FULL="$E2E_TMP/full"
SHM=$(mktemp -d /dev/shm/yv-e2e-boxes-XXXXXX)
mkdir -p "$F/o/l" "$F/dd" "$FULL"
trap 'umount "$FULL" 2>/dev/null; rm -rf "$SHM"; e2e_cleanup' EXIT
mount -t tmpfs -o size=1m tmpfs "$FULL" || fail "no tmpfs could be mounted at $FULL"
echo text >"$F/f.txt"
ln -s f.txt "$F/l"
head -c 2000000 /dev/urandom >"$F/big"
echo a >"$F/dd/a"
printf 'a the a file\r\nghost a line for no entry\r\n' >"$F/dd/descript.ion"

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
    wait_for 30 dump_has "$1" || fail "no \"$1\" box"
    wait_for 10 box_row_is "$2" || fail "the \"$1\" box does not name $2: $(grep -A1 -F "$1" "$YV_SCREEN_DUMP")"
}

yv_start -l "$F" -r "$F"
wait_for 30 title_is "YV/L: $F" || fail "title is '$(yv_title)'"
wait_for 10 listing_is .. dd o big f.txt || fail "the listing is not .. dd o big f.txt l"

# The link l onto o/l, a directory.
yv_keys End
wait_for 10 row_has "$(status_row)" "║l " || fail "the cursor is not on l"
yv_keys F5
wait_for 10 dump_has 'Copy "l" to' || fail "F5 opened no dialog"
xdotool type --delay 15 "$F/o/"
yv_keys Return
box_names "Cannot overwrite a directory with a non-directory" "$F/o/l"
! box_row_is "$F/l" || fail "the box names the source l"
yv_keys Escape
wait_for 10 dump_lacks "Cannot overwrite" || fail "the box stayed"
[ -d "$F/o/l" ] && [ -z "$(ls -A "$F/o/l")" ] || fail "o/l changed"

# big onto a disk of 1 MB.
yv_keys Up Up
wait_for 10 status_is big || fail "the cursor is not on big"
yv_keys F5
wait_for 10 dump_has 'Copy "big" to' || fail "F5 opened no dialog"
xdotool type --delay 15 "$FULL/"
yv_keys Return
box_names "No room for" "$FULL/big"
! box_row_is "$F/big" || fail "the box names the source big"
yv_keys Escape
wait_for 10 dump_lacks "No room for" || fail "the box stayed"
[ ! -e "$FULL/big" ] || fail "a partial big was left on the full disk"

# dd to another file system: its descript.ion keeps a line for no entry, so dd stays.
yv_keys Home Down
wait_for 10 status_is dd || fail "the cursor is not on dd"
yv_keys F6
wait_for 10 dump_has 'Move/Rename "dd" to' || fail "F6 opened no dialog"
xdotool type --delay 15 "$SHM/"
yv_keys Return
box_names "Directory kept: its descript.ion describes files not in it" "$F/dd"
yv_keys Return
wait_for 10 dump_lacks "Directory kept" || fail "the box stayed"
[ -f "$SHM/dd/a" ] && [ ! -e "$F/dd/a" ] || fail "dd/a was not moved"
[ "$(cat "$F/dd/descript.ion")" = "$(printf 'ghost a line for no entry\r')" ] || fail "dd/descript.ion holds $(cat -A "$F/dd/descript.ion")"
yv_quit
