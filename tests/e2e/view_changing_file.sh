#!/usr/bin/env bash
# The viewer on a file that changes under it: with wrapping on and the top inside a long wrapped
# line, while another process appends a line every 100 ms, each Down moves one row; a long wrapped
# line viewed from the panel reopens at the same rows (End, Up x 3, Esc, F3); follow mode shows a new
# file made under the name after the followed one was truncated and removed, and a FIFO put there
# meanwhile neither hangs the viewer nor is shown.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
mkdir -p "$D"
rows() {  # rows FIRST LAST: the labelled 80-character rows of one long line
    local i
    for i in $(seq "$1" "$2"); do printf 'r%05d%074d' "$i" 0; done
}
{
    echo "head"
    rows 1 2000
    printf '\ntail\n'
} >"$D/growing.txt"
{
    echo "head"
    rows 1 30000
    printf '\ntail\n'
} >"$D/long.txt"

APPENDER=
trap '[ -n "$APPENDER" ] && kill "$APPENDER" 2>/dev/null; e2e_cleanup' EXIT

yv_start -v "$D/growing.txt"
wait_for 30 row_has 1 "head" || fail "the first line is not shown"
(while :; do echo "appended line" >>"$D/growing.txt"; sleep 0.1; done) &
APPENDER=$!
for i in $(seq 1 30); do
    yv_keys Down
    label=$(printf 'r%05d' "$i")
    wait_for 10 bash -c "sed -n 2p '$YV_SCREEN_DUMP' | grep -q '^$label'" ||
        fail "after $i Down the top row is '$(dump_row 1 | cut -c1-20)', not $label"
done
kill "$APPENDER"
APPENDER=
yv_keys Escape
yv_wait_exit 60

yv_start -l "$D" -r "$D"
wait_for 30 title_is "YV/L: $D" || fail "title is '$(yv_title)'"
yv_keys Down Down
wait_for 30 status_is "long.txt" || fail "the cursor is not on long.txt"
yv_keys F3
wait_for 30 row_has 1 "head" || fail "F3 did not show long.txt"
yv_keys End
wait_for 30 row_has 23 "tail" || fail "End does not show the last line"
yv_keys Up Up Up
wait_for 30 row_has 1 "r29977" || fail "End, Up x 3 shows '$(dump_row 1 | cut -c1-60)' on the top row"
# The line's third piece begins inside a row's label: the whole top row is compared.
top=$(dump_row 1)
yv_keys Escape
wait_for 30 row_name_is 1 1 ".." || fail "Esc did not return to the panels"
yv_keys F3
wait_for 30 row_has 0 "long.txt" || fail "the second F3 did not view long.txt"
wait_for 30 bash -c "[ \"\$(sed -n 2p '$YV_SCREEN_DUMP')\" = '$top' ]" ||
    fail "the view reopened at '$(dump_row 1 | cut -c1-60)', not at '${top:0:60}'"
yv_keys Escape
yv_quit

printf 'old line 1\nold line 2\n' >"$D/followed.txt"
yv_start -v "$D/followed.txt"
wait_for 30 row_has 1 "old line 1" || fail "the followed file is not shown"
yv_keys alt+f
wait_for 30 dump_has "Follow Mode ON" || fail "Alt-F did not start follow mode"
truncate -s 0 "$D/followed.txt"
rm "$D/followed.txt"
sleep 0.5
mkfifo "$D/followed.txt"
sleep 0.5
rm "$D/followed.txt"
printf 'new file\nits second line\n' >"$D/followed.txt"
wait_for 10 row_has 1 "new file" || fail "the new file under the name is not shown: $(dump_row 1)"
echo "appended to the new file" >>"$D/followed.txt"
wait_for 10 row_has 3 "appended to the new file" || fail "follow mode does not show the new file's growth"
yv_keys Escape Escape
yv_wait_exit 60

# The top in the second piece of a long wrapped line; a line end written into that line above the
# top, and a line appended: the top goes to the start of the top's line in the new text (the line
# end's successor), and End shows the appended line.
{
    echo "head"
    rows 1 20000
    printf '\ntail\n'
} >"$D/rewritten.txt"
yv_start -v "$D/rewritten.txt"
wait_for 30 row_has 1 "head" || fail "the first line is not shown"
yv_keys alt+o
wait_for 10 dump_has "Goto Offset" || fail "Alt-O shows no dialog"
xdotool type --delay 30 "$(printf '%x' $((5 + 1048576 + 8000)))"
yv_keys Return ctrl+l
wait_for 10 row_has 5 "r1320" || fail "the offset's row is '$(dump_row 5 | cut -c1-20)'"
printf '\n' | dd of="$D/rewritten.txt" bs=1 seek=$((5 + 500005)) conv=notrunc status=none
echo "appended line" >>"$D/rewritten.txt"
expected=$(tail -c +$((5 + 500006 + 1)) "$D/rewritten.txt" | head -c 80)
yv_keys ctrl+l
wait_for 10 bash -c "[ \"\$(sed -n 2p '$YV_SCREEN_DUMP')\" = '$expected' ]" ||
    fail "after the rewrite the top row is '$(dump_row 1)', not '$expected'"
yv_keys End
wait_for 10 row_has 23 "appended line" || fail "End after the rewrite shows '$(dump_row 23)' last"
yv_keys Escape
yv_wait_exit 60
echo "view_changing_file: ok"
