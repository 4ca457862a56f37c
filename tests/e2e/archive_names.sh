#!/usr/bin/env bash
# Member names that look alike or like patterns, by keys on the real program, each archive checked
# with its archiver afterwards: a TAR member "x " is viewed and deleted as itself (not as "x"); a ZIP
# member "[ab]" is viewed as itself and "*" is edited and packed back alone; a TAR member appended
# again is extracted once with F5, as its newest copy.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
S="$E2E_TMP/src"
mkdir -p "$A" "$D" "$S/blank" "$S/pattern" "$S/again"
printf 'plain x\n' >"$S/blank/x"
printf 'x with a blank\n' >"$S/blank/x "
(cd "$S/blank" && tar -cf "$A/b.tar" x 'x ') || fail "cannot make b.tar"
printf 'member [ab]\n' >"$S/pattern/[ab]"
printf 'member star\n' >"$S/pattern/*"
printf 'member a\n' >"$S/pattern/a"
printf 'member b\n' >"$S/pattern/b"
(cd "$S/pattern" && zip -q "$A/p.zip" '[ab]' '*' a b) || fail "cannot make p.zip"
printf 'old copy\n' >"$S/again/x"
(cd "$S/again" && tar -cf "$A/r.tar" x && printf 'newest copy\n' >x && tar -rf "$A/r.tar" x) || fail "cannot make r.tar"

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
viewing() { row_has 0 "View: " && row_has 0 "$1"; }
tar_members() { tar -tf "$1" | tr '\n' '|'; }
tar_members_are() { [ "$(tar_members "$1")" = "$2" ]; }
zip_members() { unzip -Z1 "$1" 2>/dev/null | sort | tr '\n' '|'; }
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
not_modified() { dump_row 0 | grep -q "^Edit: .* U    Line"; }

yv_start -l "$A" -r "$D"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 30 listing_is .. b.tar p.zip r.tar || fail "the fixture directory is not listed"

# b.tar: the second entry is "x " (it sorts after "x"); F3 shows its own text, F8 deletes it alone.
go_to b.tar 1 || fail "cannot put the cursor on b.tar"
yv_keys Return
wait_for 30 title_is "YV/L: $A/b.tar" || fail "Enter on b.tar: title '$(yv_title)'"
wait_for 30 listing_is .. x x || fail "b.tar: its two members are not listed"
go_to x 2 || fail "cannot put the cursor on the second member"
yv_keys F3
wait_for 30 viewing "x " || fail "F3 did not open the viewer: '$(dump_row 0)'"
wait_for 30 row_has 1 "x with a blank" || fail "F3 on \"x \" shows '$(dump_row 1)'"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/b.tar" || fail "Esc did not leave the viewer"
go_to x 2 || fail "the cursor is not on the second member"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 did not ask"
yv_keys Return
wait_for 30 tar_members_are "$A/b.tar" "x|" || fail "F8 on \"x \" left: $(tar_members "$A/b.tar")"
[ "$(tar -xOf "$A/b.tar" x)" = "plain x" ] || fail "the member x lost its bytes"
wait_for 30 listing_is .. x || fail "the panel does not show b.tar as it is now"
yv_keys ctrl+Prior
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-PgUp did not leave b.tar: '$(yv_title)'"

# p.zip: F3 on "[ab]" shows "[ab]" (not a or b); F4 on "*" edits it, and packing it back adds
# nothing else.
go_to p.zip 2 || fail "cannot put the cursor on p.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/p.zip" || fail "Enter on p.zip: title '$(yv_title)'"
wait_for 30 listing_is .. "*" a b "[ab]" || fail "p.zip: the members are not listed"
go_to "[ab]" 4 || fail "cannot put the cursor on [ab]"
yv_keys F3
wait_for 30 viewing "[ab]" || fail "F3 on [ab] did not open the viewer: '$(dump_row 0)'"
wait_for 30 row_has 1 "member [ab]" || fail "F3 on [ab] shows '$(dump_row 1)'"
dump_lacks "An error occurred" || fail "F3 on [ab] showed an error"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/p.zip" || fail "Esc did not leave the viewer"
go_to "*" 1 || fail "cannot put the cursor on *"
yv_keys F4
wait_for 30 row_has 0 "Edit: " || fail "F4 did not open the editor: '$(dump_row 0)'"
wait_for 30 row_has 1 "member star" || fail "the editor does not show the member *: '$(dump_row 1)'"
yv_keys E D I T space
wait_for 30 row_has 1 "EDIT member star" || fail "typing did not show"
yv_keys F2
wait_for 30 not_modified || fail "F2 did not save: '$(dump_row 0)'"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/p.zip" || fail "Esc did not leave the editor: '$(yv_title)'"
yv_keys ctrl+Prior
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-PgUp did not leave p.zip: '$(yv_title)'"
wait_for 30 eval '[ "$(unzip -p "$A/p.zip" "[*]")" = "EDIT member star" ]' || fail "the member * holds '$(unzip -p "$A/p.zip" '[*]')'"
[ "$(zip_members "$A/p.zip")" = "*|[ab]|a|b|" ] || fail "p.zip now holds: $(zip_members "$A/p.zip")"
for m in a b '[ab]'; do
    [ "$(unzip -p "$A/p.zip" "$(printf '%s' "$m" | sed 's/\[/[[]/')")" = "member $m" ] || fail "the member $m changed"
done

# r.tar: both copies of x selected, F5: one x arrives, the newest.
go_to r.tar 3 || fail "cannot put the cursor on r.tar"
yv_keys Return
wait_for 30 title_is "YV/L: $A/r.tar" || fail "Enter on r.tar: title '$(yv_title)'"
wait_for 30 listing_is .. x x || fail "r.tar: its two copies are not listed"
yv_keys Home Down Insert Insert
yv_keys F5
wait_for 10 dump_has "Extract 2 files to" || fail "F5 shows no extract dialog for two files"
yv_keys Return
wait_for 30 file_is "$D/x" "newest copy" || fail "F5 did not extract the newest x: '$(cat "$D/x" 2>/dev/null)'"
dump_lacks "Not found in archive" || fail "tar was asked for x twice"
tar_members_are "$A/r.tar" "x|x|" || fail "F5 changed r.tar: $(tar_members "$A/r.tar")"

yv_quit
echo "archive_names: ok"
