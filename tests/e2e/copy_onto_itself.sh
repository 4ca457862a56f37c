#!/usr/bin/env bash
# Copy and move onto what they come from, by keys with both panels on one directory: a link put onto
# the file it leads to (F5 and F6) is refused without the overwrite question and leaves its data, and a
# file or a directory moved onto itself (F6, Enter) is refused before anything is touched, its
# descriptions included.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/here"
mkdir -p "$A/dd"
printf 'precious data\n' >"$A/g"
ln -s g "$A/gl"
printf 'one\n' >"$A/file1"
printf 'inner\n' >"$A/dd/inner"
printf 'inner the inner file\r\n' >"$A/dd/descript.ion"
printf 'file1 the first file\r\ndd a directory\r\n' >"$A/descript.ion"
cp "$A/descript.ion" "$E2E_TMP/descriptions"
cp "$A/dd/descript.ion" "$E2E_TMP/inner-descriptions"
# Rows: 1 "..", 2 dd, 3 descript.ion, 4 file1, 5 g, 6 gl

yv_start -l "$A" -r "$A"
wait_for 10 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 10 row_has 6 "║gl » g" || fail "the listing is not as expected"

data_kept() {
    [ -f "$A/g" ] && [ ! -L "$A/g" ] && [ "$(cat "$A/g")" = "precious data" ] && [ -L "$A/gl" ] ||
        fail "$1: g is now $(ls -l "$A/g" 2>&1)"
}
descriptions_kept() {
    cmp -s "$A/descript.ion" "$E2E_TMP/descriptions" || fail "$1: descript.ion changed"
    cmp -s "$A/dd/descript.ion" "$E2E_TMP/inner-descriptions" || fail "$1: dd/descript.ion changed"
    [ "$(cat "$A/file1")" = "one" ] && [ "$(cat "$A/dd/inner")" = "inner" ] || fail "$1: a file changed"
}
# answer_refusal TEXT: the refusal shows and goes with Enter.
answer_refusal() {
    wait_for 10 dump_has "$1" || fail "no \"$1\""
    yv_keys Return
    wait_for 10 dump_lacks "$1" || fail "\"$1\" did not go"
}

# F5 and F6 on gl with the destination g.
for key in F5 F6; do
    yv_keys End
    wait_for 10 row_has 6 "║gl » g" || fail "gl is not on row 6"
    yv_keys "$key"
    wait_for 10 dump_has "\"gl\" to" || fail "$key did not open its dialog"
    yv_keys g Return
    answer_refusal "File cannot overwrite itself"
    dump_lacks "File already exists, Overwrite?" || fail "$key: asked to overwrite"
    data_kept "$key of gl onto g"
done

# F6 on file1, Enter: the other panel is this directory, so the destination is file1 itself.
yv_keys Home Down Down Down
wait_for 10 row_name_is 4 1 "file1" || fail "file1 is not on row 4"
yv_keys F6
wait_for 10 dump_has "Move/Rename \"file1\" to" || fail "F6 did not open the move dialog"
yv_keys Return
answer_refusal "File cannot overwrite itself"
descriptions_kept "F6 of file1 onto itself"

# F6 on dd with Always chosen, Enter.
yv_keys Home Down
wait_for 10 row_name_is 2 1 "dd" || fail "dd is not on row 2"
yv_keys F6
wait_for 10 dump_has "Move/Rename \"dd\" to" || fail "F6 did not open the move dialog for dd"
yv_keys alt+a
wait_for 10 dump_has "(•) Always" || fail "Always is not chosen"
yv_keys Return
answer_refusal "Directory cannot be copied into itself"
descriptions_kept "F6 of dd onto itself"
dump_lacks "Directory not empty" || fail "a merge was tried"

yv_quit
echo "copy_onto_itself: ok"
