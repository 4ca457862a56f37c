#!/usr/bin/env bash
# Replace in found files by keys after the tree changed under the results: a directory swapped for a
# link to another place and a file swapped for a link to a file there. Nothing outside the searched
# tree is written, each changed result is refused with a message, and a result that is still the
# file the search read is rewritten.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
T="$D/tree"
O="$D/outside"
mkdir -p "$T/sub" "$O"
printf 'foo' >"$T/sub/a.txt"
printf 'foo' >"$T/b.txt"
printf 'foo OUTSIDE' >"$O/a.txt"
printf 'foo OUTSIDE' >"$O/b.txt"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
printf '[General Options]\r\nFFRootSearch=off\r\nFFRecurse=on\r\n' >"$YV_HOME/.yvl/yv.ini"

yv_start -l "$T" -r "$T"
wait_for 30 title_is "YV/L: $T" || fail "title is '$(yv_title)'"

yv_keys alt+F7
wait_for 30 dump_has "File(s) to find:" || fail "Alt-F7 shows no find dialog"
yv_keys alt+i End BackSpace asterisk period t x t alt+t f o o alt+f
wait_for 30 dump_has "2 matches use" || fail "the content search does not list the 2 files"
wait_for 30 dump_has "$T/sub/a.txt" || fail "sub/a.txt is not listed"

# The tree changes under the results.
mv "$T/sub" "$T/sub.moved"
ln -s "$O" "$T/sub"
mv "$T/b.txt" "$T/b.moved"
ln -s "$O/b.txt" "$T/b.txt"

refused() { dump_has "Too many levels of symbolic links" || dump_has "Not a directory" || dump_has "Stale file handle"; }

replace_with() {
    yv_keys ctrl+r
    wait_for 30 dump_has "Replace with:" || fail "Ctrl-R shows no replace dialog"
    yv_keys ctrl+y "$@" Return
    wait_for 30 dump_has "Are you sure you want to replace" || fail "the replace is not confirmed"
    yv_keys Return
}

replace_with B A R
wait_for 30 refused || fail "the result swapped for a link is not refused"
yv_keys Return
wait_for 30 dump_has "Replaced 0 occurances in 0 files" || fail "the summary does not say that nothing was replaced"
yv_keys Return
wait_for 30 dump_lacks "Replaced 0 occurances" || fail "the summary stays"
wait_for 30 dump_has "File Find" || fail "the results do not come back"

# The file comes back (the same file the search read): it is rewritten; the directory that is now a
# link to the outside is refused.
rm "$T/b.txt"
mv "$T/b.moved" "$T/b.txt"
replace_with B A R
wait_for 30 refused || fail "the directory swapped for a link is not refused"
yv_keys Return
wait_for 30 dump_has "Replaced 1 occurances in 1 files" || fail "the summary does not count the one file"
yv_keys Return Escape
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"

[ "$(cat "$O/a.txt")" = "foo OUTSIDE" ] || fail "outside/a.txt holds '$(cat "$O/a.txt")'"
[ "$(cat "$O/b.txt")" = "foo OUTSIDE" ] || fail "outside/b.txt holds '$(cat "$O/b.txt")'"
[ "$(cat "$T/sub.moved/a.txt")" = foo ] || fail "the moved sub/a.txt holds '$(cat "$T/sub.moved/a.txt")'"
[ "$(cat "$T/b.txt")" = BAR ] || fail "b.txt holds '$(cat "$T/b.txt")'"
[ -L "$T/sub" ] || fail "the link sub was replaced"
[ "$(ls -A "$O" | wc -l)" -eq 2 ] || fail "files were left outside: $(ls -A "$O")"
[ "$(ls -A "$T" | wc -l)" -eq 3 ] || fail "files were left in the tree: $(ls -A "$T")"
yv_quit
echo "find_replace_swapped: ok"
