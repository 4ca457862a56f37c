#!/usr/bin/env bash
# The internal editor: yv -e, F4 from the panel and F4 from the viewer; what is saved is checked on
# disk byte for byte.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
mkdir -p "$D"
printf 'hello\n' >"$D/one.txt"
printf 'first\r\nsecond\r\n' >"$D/two.txt"
for i in $(seq 1 100); do echo "line $i"; done >"$D/three.txt"

bytes_are() { [ "$(od -An -tx1 "$1" | tr -d ' \n')" = "$(printf "$2" | od -An -tx1 | tr -d ' \n')" ]; }
paged_down() { ! row_has 1 "line 1 "; }
not_modified() { dump_row 0 | grep -q "^Edit: .* U    Line"; }

# yv -e: type, F2 saves, Esc leaves without a question and ends the program.
yv_start -e "$D/one.txt"
wait_for 30 row_has 0 "Edit: " || fail "the editor did not open"
wait_for 30 row_has 1 "hello" || fail "the text is not shown"
yv_keys a b c space
wait_for 30 row_has 1 "abc hello" || fail "typing did not show"
yv_keys F2
wait_for 30 bytes_are "$D/one.txt" 'abc hello\n' || fail "F2 wrote '$(cat "$D/one.txt")'"
wait_for 30 not_modified || fail "the status line still shows the text modified"
yv_keys Escape
yv_wait_exit 30
[ "$YV_STATUS" -eq 0 ] || fail "exit code $YV_STATUS after Esc"
bytes_are "$D/one.txt" 'abc hello\n' || fail "the file changed after Esc"

# F4 on a file in the panel: a change, Esc asks, Enter saves (CR LF kept).
yv_start -l "$D" -r "$D"
wait_for 30 row_name_is 4 1 "two.txt" || fail "two.txt is not listed"
yv_keys Down Down Down F4
wait_for 30 row_has 0 "Edit: " || fail "F4 did not open the editor"
wait_for 30 row_has 1 "first" || fail "the editor does not show two.txt"
yv_keys End x
wait_for 30 row_has 1 "firstx" || fail "typing did not show"
yv_keys Escape
wait_for 30 dump_has "There are unsaved changes" || fail "Esc did not ask about the changes"
yv_keys Return
wait_for 30 bytes_are "$D/two.txt" 'firstx\r\nsecond\r\n' || fail "Enter saved '$(od -c "$D/two.txt")'"
wait_for 30 row_has 0 "$D" || fail "the panels did not come back"

# F3 views three.txt; after a page down, Shift-F4 edits at the viewer's top line.
yv_keys Up F3
wait_for 30 row_has 1 "line 1" || fail "the viewer did not open three.txt"
yv_keys Next
wait_for 30 paged_down || fail "the viewer did not page down"
top=$(dump_row 1 | awk '{ print $2 }')
yv_keys shift+F4
wait_for 30 row_has 0 "Edit: " || fail "Shift-F4 did not open the editor"
wait_for 30 row_has 0 "Line $top " || fail "the editor is not on line $top: '$(dump_row 0)'"
wait_for 30 row_has 1 "line $top" || fail "the editor's top row is not line $top"
yv_keys Escape
wait_for 30 row_has 0 "$D" || fail "Esc did not leave the editor and the viewer"
yv_quit

# Undo remembered from an earlier edit is not applied to a file rewritten since.
U="$E2E_TMP/undo"
mkdir -p "$U"
printf 'different content\n' >"$U/a.txt"
yv_start -l "$U" -r "$U"
wait_for 30 row_name_is 2 1 "a.txt" || fail "a.txt is not listed"
yv_keys Down F4
wait_for 30 row_has 1 "different content" || fail "F4 did not open a.txt"
yv_keys End exclam exclam F2
wait_for 30 bytes_are "$U/a.txt" 'different content!!\n' || fail "F2 wrote '$(cat "$U/a.txt")'"
yv_keys Escape
wait_for 30 row_has 0 "$U" || fail "the panels did not come back"
printf 'completely different content\n' >"$U/a.txt"
yv_keys F4
wait_for 30 row_has 1 "completely different content" || fail "F4 did not open the rewritten a.txt"
yv_keys alt+BackSpace alt+BackSpace alt+BackSpace alt+BackSpace F2 Escape
wait_for 30 row_has 0 "$U" || fail "F2 and Esc did not leave the editor"
bytes_are "$U/a.txt" 'completely different content\n' || fail "undo changed the rewritten file: '$(cat "$U/a.txt")'"
yv_quit

# Undo and redo give back each line's own end: a CR LF file with one line ended by LF alone.
printf 'a\r\nb\nc\r\nd' >"$D/mixed.txt"
yv_start -e "$D/mixed.txt"
wait_for 30 row_has 2 "b" || fail "the editor does not show mixed.txt"
yv_keys Down End Delete F2
wait_for 30 bytes_are "$D/mixed.txt" 'a\r\nbc\r\nd' || fail "Del and F2 wrote '$(od -c "$D/mixed.txt")'"
yv_keys alt+BackSpace F2
wait_for 30 bytes_are "$D/mixed.txt" 'a\r\nb\nc\r\nd' || fail "undo of the join wrote '$(od -c "$D/mixed.txt")'"
yv_keys ctrl+a Delete F2
wait_for 30 bytes_are "$D/mixed.txt" '' || fail "Ctrl-A Del wrote '$(od -c "$D/mixed.txt")'"
yv_keys alt+BackSpace F2
wait_for 30 bytes_are "$D/mixed.txt" 'a\r\nb\nc\r\nd' || fail "undo of Ctrl-A Del wrote '$(od -c "$D/mixed.txt")'"
yv_keys alt+shift+BackSpace F2
wait_for 30 bytes_are "$D/mixed.txt" '' || fail "redo of Ctrl-A Del wrote '$(od -c "$D/mixed.txt")'"
yv_keys Escape
yv_wait_exit 30

# Lines cut and pasted back, or copied and pasted, keep their own ends: CR LF and LF lines mixed, a
# CR inside a line, a NUL, a last line without an end. Lines 2 and 3 are marked each time.
shapes=('a\r\n|b\n|c\r\n|d\n' 'a\n|b\r\n|c\n|d\n' 'a\r\n|b\rx\n|\0c\r\n|d' 'a\r\n|b\n|c\n|d')
for shape in "${shapes[@]}"; do
    IFS='|' read -r l0 l1 l2 l3 <<<"$shape"
    printf "$l0$l1$l2$l3" >"$D/ends.txt"
    printf "$l0$l1$l2$l3" >"$D/ends.cut"
    printf "$l0$l1$l2$l1$l2$l3" >"$D/ends.copy"
    yv_start -e "$D/ends.txt"
    wait_for 30 row_has 1 "a" || fail "the editor does not show ends.txt ($shape)"
    yv_keys Down shift+Down shift+Down ctrl+x
    wait_for 30 row_lacks 2 "b" || fail "Ctrl-X did not cut ($shape)"
    yv_keys ctrl+v F2
    wait_for 30 cmp -s "$D/ends.txt" "$D/ends.cut" || fail "cut and paste back wrote '$(od -c "$D/ends.txt")' ($shape)"
    yv_keys ctrl+Prior Down shift+Down shift+Down ctrl+c Home ctrl+v F2
    wait_for 30 cmp -s "$D/ends.txt" "$D/ends.copy" || fail "copy and paste wrote '$(od -c "$D/ends.txt")' ($shape)"
    yv_keys Escape
    yv_wait_exit 30
done

# Keys typed while a long file loads are all kept, in order.
for i in $(seq 1 400000); do echo "line $i of a long file to load"; done >"$D/big.txt"
yv_start -e "$D/big.txt"
yv_keys a b c d e f g h
wait_for 60 row_has 1 "abcdefghline 1 of" || fail "the typed keys did not all arrive: '$(dump_row 1)'"
yv_keys Escape
wait_for 30 dump_has "There are unsaved changes" || fail "Esc did not ask about the changes"
yv_keys d
yv_wait_exit 30
echo "editor: ok"
