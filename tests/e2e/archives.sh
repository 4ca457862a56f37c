#!/usr/bin/env bash
# Archives browsed as directories: Enter on a .zip, a .tar.gz and a .7z shows their members with
# the header in the archive colours, Enter on a member directory goes in, and ".." leaves the
# archive with the cursor on its file.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
S="$E2E_TMP/src"
mkdir -p "$A" "$S/a/b"
printf 0123456789 >"$S/top.txt"
printf hello >"$S/a/x.txt"
printf abc >"$S/a/b/c.txt"
(cd "$S" && zip -qr "$A/t.zip" top.txt a && tar czf "$A/t.tar.gz" top.txt a && 7z a -bd -y "$A/t.7z" top.txt a >/dev/null) ||
    fail "cannot make the fixtures"

header_has() { row_has 0 "$1"; }
# The colour of the header cell that shows the last character of the text.
header_colour_at() {
    local column
    column=$(dump_row 0 | python3 -c 'import sys; r = sys.stdin.read(); print(r.find(sys.argv[1]) + len(sys.argv[1]) - 1)' "$1")
    dump_colour 0 "$column"
}

yv_start -l "$A" -r "$A"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 30 listing_is .. t.7z t.tar.gz t.zip || fail "the fixture directory is not listed"
plain_header=$(header_colour_at "arcs")

# go_to NAME INDEX: Home, then the cursor down to the entry's row.
go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}

browse_tree_archive() {
    local file=$1
    go_to "$file" "$2" || fail "cannot put the cursor on $file"
    yv_keys Return
    wait_for 30 title_is "YV/L: $A/$file" || fail "Enter on $file: title '$(yv_title)'"
    wait_for 30 listing_is .. a top.txt || fail "$file: members not listed"
    wait_for 10 header_has "$file" || fail "$file: header"
    [ "$(header_colour_at "$file")" != "$plain_header" ] || fail "$file: header not in the archive colours"
    yv_keys Down Return
    wait_for 30 title_is "YV/L: $A/$file/a" || fail "$file: Enter on a: title '$(yv_title)'"
    wait_for 30 listing_is .. b x.txt || fail "$file: a is not listed"
    yv_keys ctrl+Prior
    wait_for 30 title_is "YV/L: $A/$file" || fail "$file: .. from a"
    wait_for 30 status_is a || fail "$file: the cursor is not on a"
    yv_keys ctrl+Prior
    wait_for 30 title_is "YV/L: $A" || fail "$file: .. did not leave the archive"
    wait_for 30 status_is "$file" || fail "$file: the cursor is not on the archive file"
    wait_for 10 listing_is .. t.7z t.tar.gz t.zip || fail "$file: the directory after leaving"
    [ "$(header_colour_at "arcs")" = "$plain_header" ] || fail "$file: header colours stayed"
}

browse_tree_archive t.zip 3

# Ctrl-\ inside an archive goes to the directory holding the archive file, the cursor on it.
go_to t.zip 3 || fail "cannot put the cursor on t.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.zip" || fail "Enter on t.zip again"
yv_keys Down Return
wait_for 30 title_is "YV/L: $A/t.zip/a" || fail "Enter on a again"
yv_keys ctrl+backslash
wait_for 30 title_is "YV/L: $A" || fail "Ctrl-\\ did not leave the archive: title '$(yv_title)'"
wait_for 30 status_is t.zip || fail "Ctrl-\\: the cursor is not on t.zip"

browse_tree_archive t.7z 1

# A .tar.gz is one compressed stream: its member is the tar file.
go_to t.tar.gz 2 || fail "cannot put the cursor on t.tar.gz"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.tar.gz" || fail "Enter on t.tar.gz: title '$(yv_title)'"
wait_for 30 listing_is .. t.tar || fail "t.tar.gz: member not listed"
[ "$(header_colour_at "t.tar.gz")" != "$plain_header" ] || fail "t.tar.gz: header not in the archive colours"
yv_keys ctrl+Prior
wait_for 30 title_is "YV/L: $A" || fail "t.tar.gz: .. did not leave the archive"
wait_for 30 status_is t.tar.gz || fail "t.tar.gz: the cursor is not on the archive file"

yv_quit
echo "archives: ok"
