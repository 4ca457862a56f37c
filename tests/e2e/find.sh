#!/usr/bin/env bash
# File find: Alt-F7 with a name pattern lists the fixture's matches, a content search lists only the
# files holding the text, Enter on a result puts the panel on that file, F3 on a result views it and
# Alt-Up steps to the previous result.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
mkdir -p "$D/sub/deeper" "$D/other"
echo "plain hay" >"$D/alpha.txt"
echo "a needle here" >"$D/sub/beta.txt"
echo "no match" >"$D/sub/deeper/gamma.txt"
echo "needle again" >"$D/other/delta.log"
echo "unrelated" >"$D/other/epsilon.txt"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"

yv_start -l "$D" -r "$D"
wait_for 30 title_is "YV/L: $D" || fail "title is '$(yv_title)'"

# Alt-F7, a name pattern, Enter: every .txt file of the tree is listed.
yv_keys alt+F7
wait_for 30 dump_has "File(s) to find:" || fail "Alt-F7 shows no find dialog"
# The walk starts in the panel's directory, not at the root.
start_at_root_off
yv_keys alt+i End BackSpace BackSpace BackSpace asterisk period t x t Return
wait_for 30 dump_has "Search Complete:" || fail "the search does not end"
for f in alpha.txt sub/beta.txt sub/deeper/gamma.txt other/epsilon.txt; do
    wait_for 30 dump_has "$D/$f" || fail "$f is not listed"
done
dump_has "delta.log" && fail "delta.log is listed for *.txt"
wait_for 30 dump_has "4 matches use" || fail "the summary does not count 4 matches"

# A content search: only the files that hold the text.
yv_keys alt+i End BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace BackSpace asterisk alt+t n e e d l e alt+f
wait_for 30 dump_has "2 matches use" || fail "the content search does not find 2 files"
wait_for 30 dump_has "$D/other/delta.log" || fail "delta.log is not listed"
wait_for 30 dump_has "$D/sub/beta.txt" || fail "beta.txt is not listed"
dump_has "$D/alpha.txt" && fail "alpha.txt is listed without the text"

# The cursor followed the results to the last one (sub/beta.txt): F3 views it; Alt-Up steps to the
# previous result; Esc comes back with the results' cursor on it.
yv_keys F3
wait_for 30 row_has 0 "View: $D/sub/beta.txt" || fail "F3 does not view the result"
yv_keys alt+Up
wait_for 30 row_has 0 "View: $D/other/delta.log" || fail "Alt-Up does not step to the previous result"
yv_keys Escape
wait_for 30 dump_has "2 matches use" || fail "the results do not come back after the viewer"

# Enter: the panel goes to other/ with the cursor on delta.log, where the viewer left the results.
yv_keys Return
wait_for 30 title_is "YV/L: $D/other" || fail "Enter did not change the panel ($(yv_title))"
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"
wait_for 30 status_is "delta.log" || fail "the cursor is not on delta.log"
yv_quit
