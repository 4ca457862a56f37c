#!/usr/bin/env bash
# Names at the archivers' boundary, by keys on the real program, each archive checked with its
# archiver afterwards: a 7z member "x " selected and deleted goes alone (7z's list files trim
# blanks, so "x" went instead), a 7z member "@keep" is deleted as itself (not read as the list file
# "keep" beside it), an ARJ member "!keep" is refused, and the LHA commands of an old settings file
# delete and view members of an LHA archive (the old ones wrote to "/s" and did nothing).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
S="$E2E_TMP/src"
mkdir -p "$A" "$S/blank" "$S/list" "$S/lha"
(
    cd "$S/blank" && printf 'PLAIN-X\n' >x && printf 'X-SPACE\n' >'x ' && printf 'SPACE-X\n' >' x' &&
        printf 'QUOTED\n' >'"q"' && printf 'Q\n' >q && 7z a -bd "$A/b.7z" -- x 'x ' ' x' '"q"' q >/dev/null
) || fail "cannot make b.7z"
(
    cd "$S/list" && printf 'aXb\n' >aXb && printf 'AT\n' >@keep && printf 'BANG\n' >'!keep' &&
        7z a -bd "$A/l.7z" -- aXb @keep >/dev/null && printf '!keep\n' >names &&
        arj a -y "$A/l.arj" aXb '!names' >/dev/null
) || fail "cannot make l.7z and l.arj"
# The list file that the member names would name, in yv's working directory for the runs.
printf 'aXb\n' >"$A/keep"
(cd "$S/lha" && printf 'LHA-A\n' >a && printf 'LHA-B\n' >b && lha a "$A/h.lzh" a b >/dev/null) || fail "cannot make h.lzh"
# A settings file saved by an older version: its LHARC commands are the old defaults.
YV_HOME="$E2E_TMP/home"
mkdir -p "$YV_HOME/.yvl"
printf '[Archiver:LHARC]\r\nCompress=lha a /s /e\r\nCompressListfileSwitch=\r\nExtract=lha x /s\r\nExtractListfileSwitch=\r\nDelete=lha d /s\r\nCompressDirSpec=!/*\r\nExtractDirSpec=!/*\r\n\r\n' >"$YV_HOME/.yvl/yv.ini"
slash_s_before=$(ls -la /s 2>&1)

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
members_7z() { 7z l -slt "$1" | sed -n 's/^Path = //p' | tail -n +2 | sort | tr '\n' '|'; }
members_7z_are() { [ "$(members_7z "$1")" = "$2" ]; }
members_arj() { arj l "$1" | sed -n '/^------------ /,/^------------ /p' | sed '1d;$d' | cut -c1-12 | sed 's/ *$//' | sort | tr '\n' '|'; }
members_lha() { lha l "$1" 2>/dev/null | sed -n '/^----------/,/^----------/p' | sed '1d;$d' | awk '{ print $NF }' | sort | tr '\n' '|'; }
members_lha_are() { [ "$(members_lha "$1")" = "$2" ]; }
enter() {
    go_to "$1" "$2" || fail "cannot put the cursor on $1"
    yv_keys Return
    wait_for 30 title_is "YV/L: $A/$1" || fail "Enter on $1: title '$(yv_title)'"
}
leave() {
    yv_keys ctrl+Prior
    wait_for 30 title_is "YV/L: $A" || fail "Ctrl-PgUp did not leave the archive: '$(yv_title)'"
}
delete_confirmed() {
    yv_keys F8
    wait_for 10 dump_has "Do you wish to delete" || fail "F8 did not ask: $(dump_row 11)"
    yv_keys Return
}

yv_start -l "$A" -r "$E2E_TMP"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 30 listing_is .. b.7z h.lzh keep l.7z l.arj || fail "the fixture directory is not listed"

# b.7z: Insert on "x " (the last entry), F8: "x" stays.
enter b.7z 1
# (the panel's rows lose their trailing blanks: "x " is the second "x", the last entry)
wait_for 30 listing_is .. ' x' '"q"' q x x || fail "b.7z: the members are not listed"
go_to x 5 || fail "cannot put the cursor on \"x \""
yv_keys Insert
yv_keys F8
wait_for 10 dump_has "You have selected 1 file" || fail "F8 did not ask: $(dump_row 11)"
yv_keys Return
wait_for 10 dump_has "You are deleting 1 selected files from" || fail "F8 did not ask again: $(dump_row 11)"
yv_keys Return
wait_for 30 members_7z_are "$A/b.7z" ' x|"q"|q|x|' || fail "F8 on \"x \" left: $(members_7z "$A/b.7z")"
[ "$(7z e -so "$A/b.7z" x 2>/dev/null)" = "PLAIN-X" ] || fail "the member x lost its bytes"
# A dump painted after the archive was listed again: no message says the member stayed.
b7z_listed() { listing_is .. ' x' '"q"' q x && row_name_is 6 1 ""; }
wait_for 30 b7z_listed || fail "the panel does not show b.7z as it is now: $(dump_row 6)"
dump_lacks "Not deleted" || fail "a message says the member was not deleted"
leave

# l.7z: F8 on "@keep" deletes it, not aXb (the name of the list file keep holds).
enter l.7z 4
wait_for 30 listing_is .. @keep aXb || fail "l.7z: the members are not listed"
go_to @keep 1 || fail "cannot put the cursor on @keep"
delete_confirmed
wait_for 30 members_7z_are "$A/l.7z" 'aXb|' || fail "F8 on @keep left: $(members_7z "$A/l.7z")"
l7z_listed() { listing_is .. aXb && row_name_is 3 1 ""; }
wait_for 30 l7z_listed || fail "the panel does not show l.7z as it is now"
dump_lacks "Not deleted" || fail "a message says @keep was not deleted"
leave

# l.arj: F8 on "!keep" is refused with a message; both members stay.
enter l.arj 5
wait_for 30 listing_is .. '!keep' aXb || fail "l.arj: the members are not listed"
go_to '!keep' 1 || fail "cannot put the cursor on !keep"
delete_confirmed
wait_for 30 dump_has "The archiver would read this name as a list file" || fail "F8 on !keep showed no refusal"
yv_keys Return
[ "$(members_arj "$A/l.arj")" = '!keep|aXb|' ] || fail "F8 on !keep changed l.arj: $(members_arj "$A/l.arj")"
wait_for 30 dump_lacks "The archiver would read this name" || fail "the refusal stayed on screen"
leave

# h.lzh: F3 shows a member, F8 deletes the other; nothing is written to /s.
enter h.lzh 2
wait_for 30 listing_is .. a b || fail "h.lzh: the members are not listed"
go_to b 2 || fail "cannot put the cursor on b"
yv_keys F3
wait_for 60 row_has 1 "LHA-B" || fail "F3 on the LHA member b shows '$(dump_row 1)'"
yv_keys Escape
wait_for 30 title_is "YV/L: $A/h.lzh" || fail "Esc did not leave the viewer"
go_to a 1 || fail "cannot put the cursor on a"
delete_confirmed
wait_for 60 members_lha_are "$A/h.lzh" 'b|' || fail "F8 on the LHA member a left: $(members_lha "$A/h.lzh")"
lzh_listed() { listing_is .. b && row_name_is 3 1 ""; }
wait_for 30 lzh_listed || fail "the panel does not show h.lzh as it is now"
[ "$(ls -la /s 2>&1)" = "$slash_s_before" ] || fail "something was written to /s"

yv_quit
echo "archive_boundary_names: ok"
