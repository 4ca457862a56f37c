#!/usr/bin/env bash
# Archive members as files: F3 on the member of a .tar.gz views its extracted copy, and on a member
# of the tar inside it (a nested level); F4 on a member of a .zip edits the copy, and leaving the
# archive packs the change back, which unzip then shows.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
S="$E2E_TMP/src"
mkdir -p "$A" "$S"
printf 'zip member text\n' >"$S/note.txt"
printf 'tar member text\n' >"$S/top.txt"
(cd "$S" && zip -q "$A/m.zip" note.txt && tar czf "$A/t.tar.gz" top.txt) || fail "cannot make the fixtures"

viewing() { row_has 0 "View: " && row_has 0 "$1"; }
not_modified() { dump_row 0 | grep -q "^Edit: .* U    Line"; }
zip_member_is() { [ "$(unzip -p "$A/m.zip" note.txt)" = "$1" ]; }

yv_start -l "$A" -r "$A"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 30 listing_is .. m.zip t.tar.gz || fail "the fixture directory is not listed"

# F3 on the .tar.gz's one member: the tar, extracted by gzip, shows its member's name and text.
yv_keys Down Down
wait_for 10 status_is t.tar.gz || fail "cannot put the cursor on t.tar.gz"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.tar.gz" || fail "Enter on t.tar.gz: title '$(yv_title)'"
wait_for 30 listing_is .. t.tar || fail "t.tar.gz: member not listed"
yv_keys Down F3
wait_for 30 viewing "t.tar" || fail "F3 on t.tar did not open the viewer: '$(dump_row 0)'"
yv_keys F4
wait_for 30 row_has 1 "top.txt" || fail "the hex view does not show the tar's first bytes"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/t.tar.gz" || fail "Esc did not leave the viewer: '$(yv_title)'"

# Enter on the tar opens it as a nested level; F3 on its member shows the member's text.
wait_for 10 status_is t.tar || fail "the cursor is not on t.tar"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.tar.gz/t.tar" || fail "Enter on t.tar: title '$(yv_title)'"
wait_for 30 listing_is .. top.txt || fail "t.tar: member not listed"
yv_keys Down F3
wait_for 30 viewing "top.txt" || fail "F3 on top.txt did not open the viewer: '$(dump_row 0)'"
wait_for 30 row_has 1 "tar member text" || fail "the viewer does not show top.txt"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/t.tar.gz/t.tar" || fail "Esc did not leave the viewer"
yv_keys ctrl+backslash
wait_for 30 title_is "YV/L: $A/t.tar.gz" || fail "Ctrl-\\ did not leave the nested level: '$(yv_title)'"
yv_keys ctrl+backslash
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-\\ did not leave t.tar.gz: '$(yv_title)'"
wait_for 30 status_is t.tar.gz || fail "the cursor is not on t.tar.gz"

# F4 on the ZIP's member: type, save, leave the editor and the archive; the ZIP holds the change.
yv_keys Home Down
wait_for 10 status_is m.zip || fail "cannot put the cursor on m.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/m.zip" || fail "Enter on m.zip: title '$(yv_title)'"
wait_for 30 listing_is .. note.txt || fail "m.zip: member not listed"
yv_keys Down F4
wait_for 30 row_has 0 "Edit: " || fail "F4 did not open the editor: '$(dump_row 0)'"
wait_for 30 row_has 1 "zip member text" || fail "the editor does not show note.txt"
yv_keys E D I T space
wait_for 30 row_has 1 "EDIT zip member text" || fail "typing did not show"
yv_keys F2
wait_for 30 not_modified || fail "F2 did not save: '$(dump_row 0)'"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/m.zip" || fail "Esc did not leave the editor: '$(yv_title)'"
yv_keys ctrl+Prior
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-PgUp did not leave m.zip: '$(yv_title)'"
wait_for 30 zip_member_is "EDIT zip member text" || fail "unzip -p shows '$(unzip -p "$A/m.zip" note.txt)'"

yv_quit
echo "archive_members: ok"
