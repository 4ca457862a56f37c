#!/usr/bin/env bash
# What the viewer remembers of a file (its place and the encoding it was read in) is not put on
# another file that a program puts under the name meanwhile: a UTF-16 file viewed and left, then
# written over in place with UTF-8 text (cp), shows as UTF-8 from its start, and as UTF-16 again
# after a smaller rewrite in place; a UTF-8 file viewed and left, then replaced by a UTF-16 file
# (mv), shows as UTF-16 from its start; a file that only grew between two views reopens where it
# was left.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
mkdir -p "$D"
utf16() { python3 -c 'import sys; sys.stdout.buffer.write(b"\xff\xfe" + sys.stdin.read().encode("utf-16-le"))'; }
for i in $(seq -w 1 200); do echo "wide line $i"; done | utf16 >"$D/a.txt"
for i in $(seq -w 1 200); do echo "narrow line $i"; done >"$D/b.txt"
for i in $(seq -w 1 80); do printf 'utf8 line %s %060d\n' "$i" 0; done >"$D/new-utf8.txt"
for i in $(seq -w 1 300); do echo "new wide line $i"; done | utf16 >"$D/new-utf16.txt"
for i in $(seq -w 1 300); do echo "log line $i"; done >"$D/c.txt"

yv_start -l "$D" -r "$D"
wait_for 30 title_is "YV/L: $D" || fail "title is '$(yv_title)'"

# view NAME ROWS_DOWN: the panel's cursor to NAME (Home, then Down), F3, and the file shown.
view() {
    yv_keys Home
    local i
    for i in $(seq 1 "$2"); do yv_keys Down; done
    wait_for 30 status_is "$1" || fail "the cursor is not on $1"
    yv_keys F3
    wait_for 30 row_has 0 "$1" || fail "F3 did not view $1"
}
leave() {
    yv_keys Escape
    wait_for 30 row_name_is 1 1 ".." || fail "Esc did not return to the panels"
}

view a.txt 1
wait_for 10 row_has 0 "UTF-16" || fail "a.txt is not read as UTF-16: $(dump_row 0)"
wait_for 10 row_has 1 "wide line 001" || fail "a.txt does not show its first line"
yv_keys Next
wait_for 10 row_has 1 "wide line 023" || fail "PgDn did not move: $(dump_row 1)"
leave
cp "$D/new-utf8.txt" "$D/a.txt"
view a.txt 1
wait_for 10 row_has 0 "UTF-8" || fail "a.txt rewritten as UTF-8 is read as: $(dump_row 0 | cut -c60-)"
wait_for 10 row_has 1 "utf8 line 01 0000" || fail "a.txt rewritten shows '$(dump_row 1 | cut -c1-40)' first"
wait_for 10 row_has 23 "utf8 line 23 0000" || fail "a.txt rewritten shows '$(dump_row 23 | cut -c1-40)' last"
yv_keys Next
wait_for 10 row_has 1 "utf8 line 23 0000" || fail "PgDn did not move: $(dump_row 1)"
leave
# Written over in place, smaller, as UTF-16 again.
for i in $(seq -w 1 20); do echo "small wide $i"; done | utf16 >"$D/a.txt"
view a.txt 1
wait_for 10 row_has 0 "UTF-16" || fail "a.txt rewritten smaller as UTF-16 is read as: $(dump_row 0 | cut -c60-)"
wait_for 10 row_has 1 "small wide 01" || fail "a.txt rewritten smaller shows '$(dump_row 1 | cut -c1-40)' first"
wait_for 10 row_has 20 "small wide 20" || fail "a.txt rewritten smaller shows '$(dump_row 20 | cut -c1-40)'"
leave

view b.txt 2
wait_for 10 row_has 0 "UTF-8" || fail "b.txt is not read as UTF-8: $(dump_row 0)"
yv_keys Next
wait_for 10 row_has 1 "narrow line 023" || fail "PgDn did not move: $(dump_row 1)"
leave
mv "$D/new-utf16.txt" "$D/b.txt"
view b.txt 2
wait_for 10 row_has 0 "UTF-16" || fail "b.txt replaced by UTF-16 is read as: $(dump_row 0 | cut -c60-)"
wait_for 10 row_has 1 "new wide line 001" || fail "b.txt replaced shows '$(dump_row 1 | cut -c1-40)' first"
wait_for 10 row_has 2 "new wide line 002" || fail "b.txt replaced shows '$(dump_row 2 | cut -c1-40)' second"
leave

# Only grown: the same file, its place kept.
view c.txt 3
yv_keys Next
wait_for 10 row_has 1 "log line 023" || fail "PgDn did not move: $(dump_row 1)"
leave
echo "log line appended" >>"$D/c.txt"
view c.txt 3
wait_for 10 row_has 1 "log line 023" || fail "c.txt grown reopens at '$(dump_row 1 | cut -c1-40)'"
leave
yv_quit
