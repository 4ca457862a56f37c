#!/usr/bin/env bash
# The internal viewer: F3 on a C file shows it with keyword colours, End, F7 search, F4 hex, the
# edit key, Esc back to the panels, F3 on a FIFO is refused, Shift-F3 asks for a name and views it,
# and yv -v views a file and exits 0; an 8-bit file shows its characters, and the pages after Goto Line
# and the encoding dialog show nothing of the dialogs' saved cells; Alt-E to an encoding without line
# ends shows the line holding the top; End after a line of a gigabyte shows the last lines.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

D="$E2E_TMP/files"
mkdir -p "$D"
{
    echo "int main(void) {"
    for i in $(seq 1 60); do echo "    value_$i = $i;"; done
    echo "    needle_word = 1;"
    for i in $(seq 61 90); do echo "    value_$i = $i;"; done
    echo "    return 0; /* the last line */"
} >"$D/fixture.c"
mkfifo "$D/pipe"

export YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
cp "$YV_SOURCE_DIR/viewer_editor/yvsyntax.ini" "$YV_HOME/.yvl/yvsyntax.ini"

viewing() { row_has 0 "View: $D/fixture.c"; }
in_panels() { row_name_is 1 1 ".." && ! row_has 0 "View:"; }

yv_start -l "$D" -r "$D"
wait_for 30 title_is "YV/L: $D" || fail "title is '$(yv_title)'"
yv_keys Down
wait_for 30 status_is "fixture.c" || fail "the cursor is not on fixture.c"

# F3: the first lines, "int" in the keyword colour.
yv_keys F3
wait_for 30 viewing || fail "F3 did not open the viewer"
wait_for 30 row_has 1 "int main(void) {" || fail "the first line is not shown"
wait_for 30 row_has 2 "value_1 = 1;" || fail "the second line is not shown"
wait_for 30 colour_is 0 0 "$(dump_colour 0 0)" || fail "no status colour"
keyword=$(dump_colour 1 0)
plain=$(dump_colour 1 4)
[ "$keyword" != "$plain" ] || fail "int has the colour of plain text ($keyword)"
[ "$(dump_colour 1 1)" = "$keyword" ] && [ "$(dump_colour 1 2)" = "$keyword" ] || fail "int is not coloured whole"

# End: the last line on the last text row.
yv_keys End
wait_for 30 row_has 23 "return 0; /* the last line */" || fail "End does not show the last line"
wait_for 30 row_has 22 "value_90 = 90;" || fail "End does not show the lines before the last"

# Home, then F7 finds the word and the view moves to it (the match row is the fifth).
yv_keys Home
wait_for 30 row_has 1 "int main(void) {" || fail "Home"
yv_keys F7
wait_for 30 dump_has "Search for:" || fail "F7 shows no search dialog"
yv_keys n e e d l e Return
wait_for 30 row_has 5 "needle_word = 1;" || fail "the match is not shown on the fifth row"
wait_for 30 bash -c "! grep -qF 'Search for:' '$YV_SCREEN_DUMP'" || fail "the dialog stayed"
match=$(dump_colour 5 4)
[ "$match" != "$(dump_colour 5 20)" ] || fail "the match is not highlighted"

# F4 shows the hex dump and back.
yv_keys F4
wait_for 30 row_has 1 "00000" || fail "F4 does not show hex rows"
wait_for 30 dump_has "4ASCII" || fail "the key bar does not say 4ASCII"
yv_keys F4
wait_for 30 dump_has "4Hex" || fail "F4 does not come back from hex"

# The edit key hands the file to the editor and the viewer ends with it.
yv_keys alt+F4
wait_for 30 row_has 0 "Edit: " || fail "the edit key did not open the editor"
yv_keys Escape
wait_for 30 in_panels || fail "the viewer did not end after the edit key"
wait_for 30 status_is "fixture.c" || fail "the cursor moved after the edit key"

# F3 and Esc: back in the panels with the cursor where it was; the view starts where it ended.
yv_keys F3
wait_for 30 viewing || fail "second F3"
wait_for 30 row_has 5 "needle_word = 1;" || fail "the second view does not start where the first ended"
yv_keys Escape
wait_for 30 in_panels || fail "Esc did not return to the panels"
wait_for 30 status_is "fixture.c" || fail "the cursor is not where it was"

# A FIFO is refused at once.
yv_keys Down
wait_for 30 status_is "pipe" || fail "the cursor is not on pipe"
yv_keys F3
wait_for 30 dump_has "Not a regular file" || fail "F3 on a FIFO shows no refusal"
yv_keys Return
wait_for 30 bash -c "! grep -qF 'Not a regular file' '$YV_SCREEN_DUMP'" || fail "the refusal stayed"
wait_for 30 status_is "pipe" || fail "the panels do not answer after the refusal"

# Shift-F3 asks for the name, starting from the current entry's; Enter views that file.
yv_keys Up
wait_for 30 status_is "fixture.c" || fail "the cursor is not back on fixture.c"
yv_keys shift+F3
wait_for 30 row_has 7 "View the file:" || fail "Shift-F3 shows no prompt"
wait_for 30 row_has 8 "fixture.c" || fail "the prompt does not start from the current name"
yv_keys Return
wait_for 30 viewing || fail "Enter in the prompt did not view the file"
yv_keys Escape
wait_for 30 in_panels || fail "Esc did not end the view of the prompted name"
# Shift-F4 and Esc: nothing happens.
yv_keys shift+F4
wait_for 30 row_has 7 "Edit the file:" || fail "Shift-F4 shows no prompt"
yv_keys Escape
wait_for 30 row_lacks 7 "Edit the file:" || fail "Esc did not close the prompt"
wait_for 30 in_panels || fail "Esc in the prompt did not leave the panels as they were"
yv_quit

# yv -v: the file alone, Esc ends the program with exit code 0.
yv_start -v "$D/fixture.c"
wait_for 30 viewing || fail "yv -v does not view the file"
wait_for 30 row_has 1 "int main(void) {" || fail "yv -v does not show the first line"
yv_keys Escape
yv_wait_exit 60
[ "$YV_STATUS" -eq 0 ] || fail "exit code $YV_STATUS after Esc in yv -v"

# An 8-bit file (Latin-1) shows its characters; Goto Line and the encoding dialog leave a page on
# which every row is its own line, nothing of the page under the dialog.
{
    printf 'caf\xe9 latin-1 line one\nsecond line na\xefve\n'
    for i in $(seq 1 200); do printf '%03d the quick brown fox jumps over the lazy dog, line %03d\n' "$i" "$i"; done
} >"$D/latin1.txt"
page_from() {  # the text rows hold the numbered lines from $1 on
    local row n
    for row in $(seq 1 23); do
        n=$(printf '%03d' $(($1 + row - 1)))
        dump_row "$row" | grep -qE "^$n the quick brown fox jumps over the lazy dog, line $n *\$" || return 1
    done
}
yv_start -v "$D/latin1.txt"
wait_for 30 row_has 0 "CP819" || fail "the Latin-1 file is not read as 8-bit text: $(dump_row 0)"
wait_for 30 row_has 1 "café latin-1 line one" || fail "the Latin-1 row is '$(dump_row 1)'"
wait_for 30 row_has 2 "second line naïve" || fail "the second Latin-1 row is '$(dump_row 2)'"
yv_keys alt+l
wait_for 30 dump_has "Line to go to:" || fail "Alt-L shows no dialog"
yv_keys 1 5 0 Return
wait_for 30 page_from 148 || fail "after Goto Line the page is not whole: $(sed -n 2,24p "$YV_SCREEN_DUMP")"
yv_keys alt+e
wait_for 30 dump_has "Select File Encoding" || fail "Alt-E shows no dialog"
yv_keys Return
wait_for 30 page_from 148 || fail "after the encoding dialog the page is not whole: $(sed -n 2,24p "$YV_SCREEN_DUMP")"
# Alt-E to UTF-32, in which the Latin-1 text has no line end: the page shows the line holding the
# old top (the whole file from its start), and back to the code page the text shows again.
yv_keys alt+e
wait_for 30 dump_has "Select File Encoding" || fail "the second Alt-E shows no dialog"
yv_keys Down Down Down Return
wait_for 30 row_has 0 "UTF-32" || fail "Alt-E did not switch to UTF-32: $(dump_row 0)"
wait_for 30 bash -c "[ -n \"\$(sed -n 2p '$YV_SCREEN_DUMP' | tr -d ' ')\" ]" || fail "the UTF-32 page is empty"
yv_keys alt+e
wait_for 30 dump_has "Select File Encoding" || fail "the third Alt-E shows no dialog"
yv_keys Up Up Up Return
wait_for 30 row_has 0 "CP" || fail "Alt-E did not switch back to a code page: $(dump_row 0)"
wait_for 30 row_has 1 "café latin-1 line one" || fail "back in the code page the page is '$(dump_row 1)'"
yv_keys Escape
yv_wait_exit 60

# End on a file whose last lines follow a line of a gigabyte (a hole: no disk) shows them at once.
printf 'START head line\n' >"$D/sparse.txt"
truncate -s 1G "$D/sparse.txt"
printf '\nnear the END\nlast line END\n' >>"$D/sparse.txt"
yv_start -v "$D/sparse.txt"
wait_for 30 row_has 1 "START head line" || fail "the sparse file's first line is not shown"
yv_keys End
wait_for 10 row_has 23 "last line END" || fail "End does not show the last line: $(dump_row 23)"
wait_for 10 row_has 22 "near the END" || fail "End does not show the line before the last"
yv_keys Up Up Up
wait_for 10 row_lacks 23 "last line END" || fail "Up after End does not move"
yv_keys End
wait_for 10 row_has 23 "last line END" || fail "the second End does not show the last line"
yv_keys Escape
yv_wait_exit 60
echo "view: ok"
