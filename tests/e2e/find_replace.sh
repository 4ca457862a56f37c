#!/usr/bin/env bash
# Replace in found files by keys: a link listed beside the file it leads to and a second hard link
# listed beside its first name give each file one replacement, not one per result.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
mkdir -p "$D"
printf 'foo' >"$D/a.txt"
ln -s a.txt "$D/link.txt"
printf 'foo' >"$D/c.txt"
ln "$D/c.txt" "$D/hard.txt"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
printf '[General Options]\r\nFFRootSearch=off\r\nFFRecurse=off\r\n' >"$YV_HOME/.yvl/yv.ini"

yv_start -l "$D" -r "$D"
wait_for 30 title_is "YV/L: $D" || fail "title is '$(yv_title)'"

yv_keys alt+F7
wait_for 30 dump_has "File(s) to find:" || fail "Alt-F7 shows no find dialog"
yv_keys alt+i End BackSpace asterisk alt+t f o o alt+f
wait_for 30 dump_has "4 matches use" || fail "the content search does not list the 4 names"

yv_keys ctrl+r
wait_for 30 dump_has "Replace with:" || fail "Ctrl-R shows no replace dialog"
yv_keys f o o b a r Return
wait_for 30 dump_has "Are you sure you want to replace" || fail "the replace is not confirmed"
yv_keys Return
wait_for 30 dump_has "Replaced 2 occurances in 2 files" || fail "the summary does not count each file once"
yv_keys Return Escape
wait_for 30 bash -c "! grep -qF 'File Find' '$YV_SCREEN_DUMP'" || fail "the find dialog stayed"

for f in a.txt c.txt hard.txt link.txt; do
    [ "$(cat "$D/$f")" = foobar ] || fail "$f holds '$(cat "$D/$f")'"
done
[ -L "$D/link.txt" ] || fail "link.txt is no longer a link"
[ "$(stat -c %i "$D/c.txt")" = "$(stat -c %i "$D/hard.txt")" ] || fail "the hard links were split"
[ "$(ls -A "$D" | wc -l)" -eq 4 ] || fail "files were left beside: $(ls -A "$D")"
yv_quit
echo "find_replace: ok"
