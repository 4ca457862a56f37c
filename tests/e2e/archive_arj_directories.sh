#!/usr/bin/env bash
# Directory rows of an ARJ archive by keys on the real arj, each result against arj's own listing:
# F5 of a directory holding undotted names and subdirectories brings every member below it; F8 on
# a root file deletes that member only (not the one of its name in a subdirectory); F6 moves the
# whole directory out; with a user's extract dir spec that brings only some members, the box names
# the rest and F6 deletes from the archive only what arrived. A member in a subdirectory is viewed
# with F3 (arj's own "Create this directory?" is answered, not left on the user screen).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
S="$E2E_TMP/src"
mkdir -p "$A" "$D" "$S/d/sub.d" "$S/d/noext_dir"
(
    cd "$S" && printf 'A\n' >d/a.txt && printf 'N\n' >d/noext && printf 'X\n' >d/sub.d/x.txt &&
        printf 'Y\n' >d/noext_dir/y.txt && printf 'Z\n' >d/noext_dir/z && printf 'ROOT\n' >a.txt &&
        arj a -r -y "$A/t.arj" 'd/*' >/dev/null && arj a -y "$A/t.arj" a.txt >/dev/null && cp "$A/t.arj" "$A/u.arj"
) || fail "cannot make the fixture"
D_MEMBERS='d/a.txt|d/noext|d/noext_dir/y.txt|d/noext_dir/z|d/sub.d/x.txt|'

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
# The member paths as arj itself lists them.
members() { arj v "$1" | sed -n 's/^[0-9][0-9]*) //p' | sort | tr '\n' '|'; }
members_are() { [ "$(members "$1")" = "$2" ]; }
files_below() { (cd "$1" && find . -type f | sed 's,^\./,,' | sort | tr '\n' '|'); }
files_are() { [ "$(files_below "$1")" = "$2" ]; }
no_extraction_left() { ! ls -A "$D" | grep -q '^YV#'; }

yv_start -l "$A" -r "$D"
wait_for 30 listing_is .. t.arj u.arj || fail "the fixture directory is not listed"
go_to t.arj 1 || fail "cannot put the cursor on t.arj"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.arj" || fail "Enter on t.arj: title '$(yv_title)'"
wait_for 30 listing_is .. d a.txt || fail "the members are not listed"

# F5 on d: every member below it arrives, with its bytes; the archive is unchanged.
go_to d 1 || fail "cannot put the cursor on d"
yv_keys F5
wait_for 10 dump_has "Extract \"d\" to" || fail "F5 shows no extract dialog"
yv_keys Return
wait_for 30 files_are "$D" "$D_MEMBERS" || fail "F5 of d brought: $(files_below "$D")"
[ "$(cat "$D/d/noext_dir/z")" = Z ] || fail "d/noext_dir/z arrived with other bytes"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D"
dump_lacks "Not extracted" || fail "F5 of d said something was not extracted"
members_are "$A/t.arj" "a.txt|$D_MEMBERS" || fail "F5 changed the archive: $(members "$A/t.arj")"

# F3 on a member two levels down shows it (arj's directory question is answered).
yv_keys Return
wait_for 30 listing_is .. noext_dir sub.d a.txt noext || fail "Enter on d does not list it"
go_to sub.d 2 || fail "cannot put the cursor on sub.d"
yv_keys Return
wait_for 30 listing_is .. x.txt || fail "Enter on sub.d does not list it"
go_to x.txt 1 || fail "cannot put the cursor on x.txt"
yv_keys F3
wait_for 30 dump_has "X" || fail "F3 on d/sub.d/x.txt does not show it"
wait_for 30 row_has 0 "x.txt" || fail "F3 on d/sub.d/x.txt shows no viewer"
dump_lacks "Create this directory" || fail "arj's question is left on the screen"
yv_keys Escape
wait_for 30 listing_is .. x.txt || fail "the viewer did not close"
yv_keys Home Return
wait_for 30 listing_is .. noext_dir sub.d a.txt noext || fail "cannot go back to d"
yv_keys Home Return
wait_for 30 listing_is .. d a.txt || fail "cannot go back to the root"

# F8 on the root a.txt deletes it alone: d/a.txt stays.
go_to a.txt 2 || fail "cannot put the cursor on a.txt"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 did not ask"
yv_keys Return
wait_for 30 members_are "$A/t.arj" "$D_MEMBERS" || fail "F8 on a.txt left: $(members "$A/t.arj")"
wait_for 30 listing_is .. d || fail "the panel still shows a.txt"
dump_lacks "Not deleted" || fail "F8 on a.txt said something was not deleted"

# F6 on d: every member arrives and leaves the archive (arj removes an archive that loses its
# last member).
rm -rf "$D/d"
go_to d 1 || fail "cannot put the cursor on d before F6"
yv_keys F6
wait_for 10 dump_has "Extract and Move \"d\" to" || fail "F6 shows no extract-and-move dialog"
yv_keys Return
wait_for 30 files_are "$D" "$D_MEMBERS" || fail "F6 of d brought: $(files_below "$D")"
wait_for 30 test ! -e "$A/t.arj" || fail "F6 of d left: $(members "$A/t.arj")"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D after F6"
yv_quit

# A user's extract dir spec that names only d's own .txt files: F6 of d brings one of five; the box
# names one that did not arrive and how many more, and only the one that arrived leaves u.arj.
rm -rf "$D/d"
YV_HOME="$E2E_TMP/home2"
mkdir -p "$YV_HOME/.yvl"
printf '[Archiver:ARJ]\r\nExtractDirSpec=!/*.txt\r\n\r\n' >"$YV_HOME/.yvl/yv.ini"
yv_start -l "$A" -r "$D"
wait_for 30 listing_is .. u.arj || fail "the fixture directory is not listed again"
go_to u.arj 1 || fail "cannot put the cursor on u.arj"
yv_keys Return
wait_for 30 listing_is .. d a.txt || fail "the members of u.arj are not listed"
go_to d 1 || fail "cannot put the cursor on d in u.arj"
yv_keys F6
wait_for 10 dump_has "Extract and Move \"d\" to" || fail "F6 in u.arj shows no dialog"
yv_keys Return
wait_for 30 dump_has "Not extracted" || fail "F6 of a part of d said nothing"
wait_for 10 dump_has "d/noext and 3 more" || fail "the box does not count the members that did not arrive"
files_are "$D" 'd/a.txt|' || fail "F6 with *.txt brought: $(files_below "$D")"
yv_keys Return
wait_for 30 members_are "$A/u.arj" 'a.txt|d/noext|d/noext_dir/y.txt|d/noext_dir/z|d/sub.d/x.txt|' ||
    fail "F6 of a part of d left: $(members "$A/u.arj")"
yv_quit

# F5 of a file and a directory into an ARJ: exactly those arrive; not the file of the same name in
# another directory (arj -r took the name as a pattern for every directory), and the directory's
# subdirectories too (arj -r skipped those an earlier name had searched).
P="$E2E_TMP/pack"
mkdir -p "$P/d/s" "$P/other"
printf 'TOP\n' >"$P/a.txt" && printf 'OTHER\n' >"$P/other/a.txt" && printf 'X\n' >"$P/d/x" && printf 'Y\n' >"$P/d/s/y"
(cd "$S" && arj a -y "$A/p.arj" a.txt >/dev/null) || fail "cannot make p.arj"
YV_HOME="$E2E_TMP/home3"
yv_start -l "$P" -r "$A"
wait_for 30 listing_is .. d other a.txt || fail "the pack directory is not listed"
yv_keys Tab
wait_for 30 dump_has "p.arj" || fail "the right panel does not list p.arj"
yv_keys Home
for ((n = 0; n < 5; n++)); do
    [ "$(row_name "$(status_row)" 41)" = p.arj ] && break
    yv_keys Down
    sleep 0.2
done
yv_keys Return
wait_for 30 title_is "YV/L: $A/p.arj" || fail "Enter on p.arj: title '$(yv_title)'"
yv_keys Tab
wait_for 10 title_is "YV/L: $P" || fail "Tab did not activate the left panel"
go_to d 1 || fail "cannot put the cursor on d in pack"
# Insert selects d and moves to other; a.txt is next.
yv_keys Insert Down Insert
wait_for 10 dump_has "in 2 selected files" || fail "d and a.txt are not selected"
yv_keys F5
wait_for 10 dump_has "Compress 2 files to" || fail "F5 shows no compress dialog"
yv_keys Return
wait_for 30 members_are "$A/p.arj" 'a.txt|d/s/y|d/x|' || fail "F5 into p.arj packed: $(members "$A/p.arj")"
[ "$(cd "$E2E_TMP" && mkdir -p chk && cd chk && arj e -y "$A/p.arj" a.txt >/dev/null && cat a.txt)" = TOP ] ||
    fail "p.arj's a.txt is not the chosen one"
sleep 1
dump_lacks "Not added" || fail "F5 into p.arj said Not added"
yv_quit
echo "PASS"
