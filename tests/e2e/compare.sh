#!/usr/bin/env bash
# Ctrl-K in the real program: the Directory Compare dialog, then with its defaults (Tag Newer,
# Tag Unmatched, mask "*") the newer a.txt is marked on the left and c.txt, which only the right has,
# on the right; b.txt, the same on both sides, is marked on neither.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/left"
B="$E2E_TMP/right"
mkdir -p "$A" "$B"
echo new >"$A/a.txt"
echo old >"$B/a.txt"
echo same >"$A/b.txt"
echo same >"$B/b.txt"
echo only >"$B/c.txt"
touch -d "2020-01-02 00:00" "$A/a.txt"
touch -d "2020-01-01 00:00" "$B/a.txt"
touch -d "2020-01-01 00:00" "$A/b.txt" "$B/b.txt" "$B/c.txt"
# Rows: 1 "..", 2 a.txt, 3 b.txt (and 4 c.txt on the right); names at columns 1 and 41.

yv_start -l "$A" -r "$B"
wait_for 10 row_name_is 3 1 "b.txt" || fail "the left listing is not as expected"
wait_for 10 row_name_is 4 41 "c.txt" || fail "the right listing is not as expected"
plain=$(dump_colour 3 1)

yv_keys ctrl+k
wait_for 10 dump_has " Directory Compare " || fail "Ctrl-K did not open the compare dialog"
wait_for 10 dump_has "Tag Unmatched" || fail "the dialog lacks Tag Unmatched"
wait_for 10 dump_has "Compare Contents" || fail "the dialog lacks Compare Contents"
yv_keys Return
wait_for 10 dump_lacks " Directory Compare " || fail "the dialog did not close"

wait_for 10 colour_is_not 2 1 "$plain" || fail "a.txt (newer) is not marked on the left"
tagged=$(dump_colour 2 1)
wait_for 10 colour_is 4 41 "$tagged" || fail "c.txt (unmatched) is not marked on the right"
for cell in "3 1" "2 41" "3 41"; do
    wait_for 10 colour_is $cell "$plain" || fail "row/column $cell is marked"
done
wait_for 10 dump_lacks "No files meet the specified conditions" || fail "the no-files message showed"

# Equal contents, times ignored, nothing unmatched: nothing to mark, and the message says so.
yv_keys ctrl+k
wait_for 10 dump_has " Directory Compare " || fail "Ctrl-K did not open the dialog again"
yv_keys alt+i alt+u Return
wait_for 10 dump_has "No files meet the specified conditions" || fail "no message when nothing differs"
yv_keys Return
wait_for 10 dump_lacks "No files meet the specified conditions" || fail "the message did not close"
wait_for 10 colour_is 2 1 "$plain" && wait_for 10 colour_is 4 41 "$plain" || fail "marks were left"

yv_quit
echo "compare: ok"
