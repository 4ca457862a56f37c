#!/usr/bin/env bash
# What an archiver brought is placed, whatever its status, by keys on the real 7z, unzip, zip, arj
# and tar, each result against the archiver's own listing: 7z refuses a link that climbs out
# ("Dangerous link path", status 2) and writes the rest; unzip writes 20 of 21 members when one is
# corrupt; an F6 whose overwrite question is answered Skip for one file; TARs holding both "./name"
# and "name" paths (made by tar, and by the program's own Shift-F7 of a name beginning with '-').
# Every sound member arrives, the box names only the rest, and F6 deletes from the archive exactly
# what was put in place; an F6 into an ARJ that packs a directory in part deletes from disk what
# the archive holds.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
S="$E2E_TMP/src"
mkdir -p "$A" "$D" "$S"

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
files_below() { (cd "$1" && find . \( -type f -o -type l \) | sed 's,^\./,,' | sort | tr '\n' '|'); }
files_are() { [ "$(files_below "$1")" = "$2" ]; }
no_extraction_left() { ! ls -A "$D" | grep -q '^YV#'; }
members_7z() { 7z l -slt "$1" | sed -n 's/^Path = //p' | tail -n +2 | sort | tr '\n' '|'; }
members_zip() { unzip -Z1 "$1" | sort | tr '\n' '|'; }
members_arj() { arj v "$1" | sed -n 's/^[0-9][0-9]*) //p' | sort | tr '\n' '|'; }
members_tar() { tar tf "$1" | sort | tr '\n' '|'; }
members_are() { [ "$("members_$1" "$2")" = "$3" ]; }
# enter ARCHIVE ROW LISTING...: the cursor on ROW of the left panel (the archive), Enter, and the
# archive's root listed.
enter() {
    local archive=$1 row=$2
    shift 2
    go_to "$archive" "$row" || fail "cannot put the cursor on $archive"
    yv_keys Return
    wait_for 30 title_is "YV/L: $A/$archive" || fail "Enter on $archive: title '$(yv_title)'"
    wait_for 30 listing_is "$@" || fail "$archive lists: $(sed -n 2,6p "$YV_SCREEN_DUMP")"
}
leave() {
    yv_keys Home Return
    wait_for 30 title_is "YV/L: $A" || fail "cannot leave the archive: title '$(yv_title)'"
}
select_all() {
    yv_keys KP_Add
    wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
    yv_keys Return
    wait_for 10 dump_has "$1 selected files" || fail "grey + did not select $1 members"
}
box_is() {
    wait_for 60 dump_has "$1" || fail "no box \"$1\": $(sed -n 8,16p "$YV_SCREEN_DUMP")"
    wait_for 10 dump_has "$2" || fail "the box does not name \"$2\": $(grep -F -A2 "$1" "$YV_SCREEN_DUMP")"
    dump_lacks "more" || [ -n "${3:-}" ] || fail "the box names more: $(grep -F 'more' "$YV_SCREEN_DUMP")"
    no_extraction_left || fail "the extraction directory is still in $D while the box is up"
    yv_keys Return
    wait_for 10 dump_lacks "$1" || fail "the box \"$1\" did not close"
}

# A 7z of a doc tree holding a link that climbs out of it: 7z writes the file and refuses the link.
mkdir -p "$S/7/doc/pkg"
printf 'read me\n' >"$S/7/doc/pkg/README"
ln -s ../../pkg/file "$S/7/doc/pkg/link"
(cd "$S/7" && 7z a -snl "$A/t.7z" doc >/dev/null && cp "$A/t.7z" "$A/u.7z") || fail "cannot make the 7z"
# A ZIP of 21 stored members, one of them with a byte of its data changed (its CRC fails).
mkdir -p "$S/z"
(cd "$S/z" && for n in $(seq -w 1 21); do printf 'member %s of twenty-one\n' "$n" >"m$n.txt"; done &&
    zip -q -0 "$A/t.zip" m*.txt && cp "$A/t.zip" "$A/u.zip") || fail "cannot make the ZIP"
python3 - "$A/t.zip" "$A/u.zip" <<'PY' || fail "cannot damage the ZIP"
import sys
for name in sys.argv[1:]:
    data = bytearray(open(name, "rb").read())
    at = data.index(b"member 07 of")
    data[at + 7] ^= 0x20
    open(name, "wb").write(bytes(data))
PY
# d/ with a.txt, sub.d/x.txt and noext, as a ZIP and an ARJ.
mkdir -p "$S/k/d/sub.d"
(cd "$S/k" && printf 'A\n' >d/a.txt && printf 'N\n' >d/noext && printf 'X\n' >d/sub.d/x.txt &&
    zip -qr "$A/k.zip" d && arj a -r -y "$A/k.arj" 'd/*' >/dev/null) || fail "cannot make the skip fixtures"
# tar cf m.tar ./a b ./c
mkdir -p "$S/t"
(cd "$S/t" && printf 'a\n' >a && printf 'b\n' >b && printf 'c\n' >c && tar cf "$A/m.tar" ./a b ./c &&
    cp "$A/m.tar" "$A/n.tar") || fail "cannot make the TAR"

yv_start -l "$A" -r "$D"
wait_for 30 listing_is .. k.arj k.zip m.tar n.tar t.7z t.zip u.7z u.zip || fail "the fixtures are not listed"

# F5 of doc out of the 7z: README arrives; the box names the link alone.
enter t.7z 5 .. doc
go_to doc 1 || fail "cannot put the cursor on doc"
yv_keys F5
wait_for 10 dump_has "Extract \"doc\" to" || fail "F5 shows no extract dialog"
yv_keys Return
box_is "Not extracted" "doc/pkg/link"
files_are "$D" 'doc/pkg/README|' || fail "F5 of doc brought: $(files_below "$D")"
[ "$(cat "$D/doc/pkg/README")" = "read me" ] || fail "README arrived with other bytes"
members_are 7z "$A/t.7z" 'doc|doc/pkg|doc/pkg/README|doc/pkg/link|' || fail "F5 changed t.7z"
leave

# F6 of doc out of the other 7z: README arrives and leaves the archive, the link stays in it.
rm -rf "$D/doc"
enter u.7z 7 .. doc
go_to doc 1 || fail "cannot put the cursor on doc in u.7z"
yv_keys F6
wait_for 10 dump_has "Extract and Move \"doc\" to" || fail "F6 shows no extract-and-move dialog"
yv_keys Return
box_is "Not extracted" "doc/pkg/link"
files_are "$D" 'doc/pkg/README|' || fail "F6 of doc brought: $(files_below "$D")"
wait_for 30 members_are 7z "$A/u.7z" 'doc|doc/pkg|doc/pkg/link|' || fail "F6 left in u.7z: $(members_7z "$A/u.7z")"
leave

# F5 of all 21 members of the damaged ZIP: 20 arrive whole, the box names m07.txt alone.
rm -rf "$D"/*
enter t.zip 6 .. m01.txt
select_all 21
yv_keys F5
wait_for 10 dump_has "Extract 21 files to" || fail "F5 shows no extract dialog for the ZIP"
yv_keys Return
box_is "Not extracted" "m07.txt"
[ "$(ls "$D" | grep -c '^m..\.txt$')" -eq 20 ] || fail "F5 of the ZIP brought $(ls "$D" | tr '\n' ' ')"
[ ! -e "$D/m07.txt" ] || fail "the corrupt member was put in place"
for n in 01 08 21; do
    [ "$(cat "$D/m$n.txt")" = "member $n of twenty-one" ] || fail "m$n.txt arrived with other bytes"
done
leave

# F6 of all 21 out of the other copy: the 20 leave the archive, m07.txt stays in it.
rm -rf "$D"/*
enter u.zip 8 .. m01.txt
select_all 21
yv_keys F6
wait_for 10 dump_has "Extract and Move 21 files to" || fail "F6 shows no dialog for the ZIP"
yv_keys Return
box_is "Not extracted" "m07.txt"
[ "$(ls "$D" | grep -c '^m..\.txt$')" -eq 20 ] || fail "F6 of the ZIP brought $(ls "$D" | tr '\n' ' ')"
wait_for 30 members_are zip "$A/u.zip" 'm07.txt|' || fail "F6 left in u.zip: $(members_zip "$A/u.zip")"
leave

# F6 of d out of the ZIP and the ARJ with d/noext already in the destination, answered Skip: the
# two other files arrive and leave the archive (sub.d, placed whole, with its directory member);
# noext stays in both places, and the box names it.
skip_noext() {
    local archive=$1 row=$2 kind=$3 left=$4
    rm -rf "${D:?}"/*
    mkdir -p "$D/d" && printf 'OLD\n' >"$D/d/noext"
    enter "$archive" "$row" .. d
    go_to d 1 || fail "cannot put the cursor on d in $archive"
    yv_keys F6
    wait_for 10 dump_has "Extract and Move \"d\" to" || fail "F6 in $archive shows no dialog"
    yv_keys Return
    wait_for 20 dump_has "File already exists, Overwrite?" || fail "no overwrite question in $archive"
    dump_has "noext" || fail "the question is not about noext"
    yv_keys s
    box_is "Not deleted from $A/$archive" "d/noext"
    files_are "$D" 'd/a.txt|d/noext|d/sub.d/x.txt|' || fail "F6 of d in $archive brought: $(files_below "$D")"
    [ "$(cat "$D/d/noext")" = OLD ] || fail "Skip overwrote noext from $archive"
    wait_for 30 members_are "$kind" "$A/$archive" "$left" || fail "F6 left in $archive: $("members_$kind" "$A/$archive")"
    leave
}
skip_noext k.zip 2 zip 'd/|d/noext|'
skip_noext k.arj 1 arj 'd/noext|'

# tar cf m.tar ./a b ./c: all three arrive, and F8 of b deletes b alone.
rm -rf "${D:?}"/*
enter m.tar 3 .. a b c
select_all 3
yv_keys F5
wait_for 10 dump_has "Extract 3 files to" || fail "F5 shows no extract dialog for m.tar"
yv_keys Return
wait_for 30 files_are "$D" 'a|b|c|' || fail "F5 of m.tar brought: $(files_below "$D")"
[ "$(cat "$D/a")$(cat "$D/b")$(cat "$D/c")" = abc ] || fail "m.tar's members arrived with other bytes"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D"
dump_lacks "Not extracted" || fail "F5 of m.tar said something was not extracted"
go_to b 2 || fail "cannot put the cursor on b"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 did not ask"
yv_keys Return
wait_for 30 members_are tar "$A/m.tar" './a|./c|' || fail "F8 of b left: $(members_tar "$A/m.tar")"
wait_for 30 listing_is .. a c || fail "the panel still shows b"
dump_lacks "Not deleted" || fail "F8 of b said Not deleted"
leave

# F6 of ./a and b out of the copy: both leave it, ./c stays.
rm -rf "${D:?}"/*
enter n.tar 4 .. a b c
yv_keys Home Down Insert Insert
wait_for 10 dump_has "2 selected files" || fail "a and b are not selected"
yv_keys F6
wait_for 10 dump_has "Extract and Move 2 files to" || fail "F6 shows no dialog for n.tar"
yv_keys Return
wait_for 30 files_are "$D" 'a|b|' || fail "F6 of n.tar brought: $(files_below "$D")"
wait_for 30 members_are tar "$A/n.tar" './c|' || fail "F6 left in n.tar: $(members_tar "$A/n.tar")"
dump_lacks "Not " || fail "F6 of n.tar showed a box"
leave
yv_quit

# The program's own TAR of "-x" and "y" (Shift-F7 stores "./-x"): both come back.
P="$E2E_TMP/pack"
rm -rf "${D:?}"/*
mkdir -p "$P"
printf 'dash\n' >"$P/-x"
printf 'why\n' >"$P/y"
yv_start -l "$P" -r "$D"
wait_for 30 listing_is .. -x y || fail "the pack directory is not listed"
yv_keys Home Down Insert Insert
wait_for 10 dump_has "2 selected files" || fail "-x and y are not selected"
yv_keys shift+F7
wait_for 10 dump_has " Compress Files " || fail "Shift-F7 shows no Compress Files dialog"
xdotool type --delay 20 "$A/own" || fail "cannot type the archive name"
wait_for 10 dump_has "$A/own" || fail "the typed name is not shown"
yv_keys alt+t Return
wait_for 30 members_are tar "$A/own.tar" './-x|y|' || fail "own.tar holds: $(members_tar "$A/own.tar" 2>&1)"
yv_quit
YV_HOME="$E2E_TMP/home2"
yv_start -l "$A" -r "$D"
wait_for 30 listing_is .. k.arj k.zip m.tar n.tar own.tar || fail "own.tar is not listed"
enter own.tar 5 .. -x y
select_all 2
yv_keys F5
wait_for 10 dump_has "Extract 2 files to" || fail "F5 shows no extract dialog for own.tar"
yv_keys Return
wait_for 30 files_are "$D" '-x|y|' || fail "F5 of own.tar brought: $(files_below "$D")"
[ "$(cat "$D/-x")$(cat "$D/y")" = dashwhy ] || fail "own.tar's members arrived with other bytes"
dump_lacks "Not extracted" || fail "F5 of own.tar said something was not extracted"
yv_quit

# F6 of a directory holding a link to a directory into an ARJ (arj packs the four files, refuses the
# link and fails): the box names the link alone, and the four packed files leave the disk.
Q="$E2E_TMP/into"
mkdir -p "$Q/p/sub" "$Q/target" "$E2E_TMP/jar"
printf 1 >"$Q/p/f1" && printf 2 >"$Q/p/f2" && printf 3 >"$Q/p/sub/f3" && printf 4 >"$Q/p/sub/f4"
ln -s ../target "$Q/p/lnk"
(cd "$E2E_TMP/jar" && printf s >seed && arj a -y j.arj seed >/dev/null && rm seed) || fail "cannot make j.arj"
YV_HOME="$E2E_TMP/home3"
yv_start -l "$Q" -r "$E2E_TMP/jar"
wait_for 30 listing_is .. p target || fail "the directory to pack is not listed"
yv_keys Tab
wait_for 10 title_is "YV/L: $E2E_TMP/jar" || fail "Tab did not activate the right panel"
for ((n = 0; n < 5; n++)); do
    [ "$(row_name "$(status_row)" 41)" = j.arj ] && break
    yv_keys Down
    sleep 0.2
done
yv_keys Return
wait_for 30 title_is "YV/L: $E2E_TMP/jar/j.arj" || fail "Enter on j.arj: title '$(yv_title)'"
yv_keys Tab
wait_for 10 title_is "YV/L: $Q" || fail "Tab did not activate the left panel"
go_to p 1 || fail "cannot put the cursor on p"
yv_keys F6
wait_for 10 dump_has "Compress and Move \"p\" to" || fail "F6 shows no compress-and-move dialog"
yv_keys Return
wait_for 60 dump_has "Not added to" || fail "no box names what was not added"
wait_for 10 dump_has "p/lnk" || fail "the box does not name p/lnk"
dump_lacks "more" || fail "the box names more than the link"
wait_for 30 members_are arj "$E2E_TMP/jar/j.arj" 'p/f1|p/f2|p/sub/f3|p/sub/f4|seed|' ||
    fail "j.arj holds: $(members_arj "$E2E_TMP/jar/j.arj")"
yv_keys Return
wait_for 30 files_are "$Q/p" 'lnk|' || fail "F6 into j.arj left: $(files_below "$Q/p")"
[ -L "$Q/p/lnk" ] && [ ! -e "$Q/p/sub" ] || fail "p holds $(ls -A "$Q/p")"
yv_quit
echo "PASS"
