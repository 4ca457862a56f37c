#!/usr/bin/env bash
# Members that other listers took apart: F8 on the TAR member "a\b" deletes that member and keeps
# "a/b" (a backslash is part of a name made on Unix); select-all F5 out of a ZIP holding members
# that climb out of the destination names those once and extracts every sound member; select-all F5
# out of a TAR holding a link that points outside and a member below it makes the link, refuses the
# member and brings keep.txt.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
O="$E2E_TMP/outside"
mkdir -p "$A" "$D" "$O"
python3 - "$A" "$O" <<'PY' || fail "cannot make the fixtures"
import io, sys, tarfile, zipfile
folder = sys.argv[1]
with tarfile.open(folder + "/b.tar", "w", format=tarfile.GNU_FORMAT) as t:
    for name, data in (("a\\b", b"BACKSLASH-MEMBER\n"), ("a/b", b"SLASH-MEMBER\n"), ("keep", b"k\n")):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
with tarfile.open(folder + "/links.tar", "w", format=tarfile.GNU_FORMAT) as t:
    info = tarfile.TarInfo("evil")
    info.type = tarfile.SYMTYPE
    info.linkname = sys.argv[2]
    t.addfile(info)
    for name, data in (("evil/pwned", b"PWNED\n"), ("keep.txt", b"KEEP\n")):
        info = tarfile.TarInfo(name)
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
with zipfile.ZipFile(folder + "/odd.zip", "w") as z:
    for name in ("ok.txt", "f/./g.txt", "a//b.txt", "a/./../../x3", "d/ok.txt", "d/../../x"):
        z.writestr(name, name)
PY

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
tar_members() { tar tf "$1" | sort | tr '\n' ' '; }
file_is() { [ -f "$1" ] && [ "$(cat "$1")" = "$2" ]; }
no_extraction_left() { ! ls -A "$D" | grep -q '^YV#'; }
right_lists() {
    local row
    for row in $(seq 1 20); do row_name_is "$row" 41 "$1" && return 0; done
    return 1
}

yv_start -l "$A" -r "$D"
wait_for 30 title_is "YV/L: $A" || fail "title is '$(yv_title)'"
wait_for 30 listing_is .. b.tar links.tar odd.zip || fail "the fixture directory is not listed"

# The TAR: the root holds a, a\b and keep; F8 on a\b removes it and nothing else.
go_to b.tar 1 || fail "cannot put the cursor on b.tar"
yv_keys Return
wait_for 30 title_is "YV/L: $A/b.tar" || fail "Enter on b.tar: title '$(yv_title)'"
wait_for 30 listing_is .. a 'a\b' keep || fail "the TAR's root does not list a\\b beside a"
go_to 'a\b' 2 || fail "cannot put the cursor on a\\b"
yv_keys F8
wait_for 10 dump_has "Do you wish to delete" || fail "F8 did not ask"
yv_keys Return
wait_for 30 eval '[ "$(tar_members "$A/b.tar")" = "a/b keep " ]' ||
    fail "F8 on a\\b left: $(tar_members "$A/b.tar")"
[ "$(tar xOf "$A/b.tar" a/b)" = SLASH-MEMBER ] || fail "a/b lost its bytes"
wait_for 30 listing_is .. a keep || fail "the panel does not show the TAR as it is now"
yv_keys Home Return
wait_for 30 title_is "YV/L: $A" || fail "cannot leave the TAR: title '$(yv_title)'"

# The ZIP: select everything at its root, F5; the two climbing members are named once, the rest
# arrives.
wait_for 30 listing_is .. b.tar links.tar odd.zip || fail "the fixture directory is not listed again"
go_to odd.zip 3 || fail "cannot put the cursor on odd.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/odd.zip" || fail "Enter on odd.zip: title '$(yv_title)'"
wait_for 30 listing_is .. a d f ok.txt || fail "odd.zip's root: $(dump_row 2)"
yv_keys Home Down Insert Insert Insert Insert
yv_keys F5
wait_for 10 dump_has "Extract" || fail "F5 shows no extract dialog"
yv_keys Return
wait_for 30 dump_has "never extracted" || fail "the refused members are not named"
dump_has "and 1 more" || fail "the second refused member is not counted"
yv_keys Return
for f in ok.txt f/g.txt a/b.txt d/ok.txt; do
    wait_for 30 [ -f "$D/$f" ] || fail "select-all F5 did not extract $f: $(cd "$D" && find . | tr '\n' ' ')"
done
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D"
for f in "$D/x3" "$D/x" "$D/a/x3" "$D/d/x" "$E2E_TMP/x" "$E2E_TMP/x3" "$D/../x"; do
    [ ! -e "$f" ] || fail "a refused member arrived as $f"
done
file_is "$D/a/b.txt" "a//b.txt" || fail "a/b.txt holds other bytes"

# The TAR with the link: the member below it is named, the link and keep.txt arrive, nothing is
# written where the link points.
yv_keys Home Return
wait_for 30 title_is "YV/L: $A" || fail "cannot leave the ZIP: title '$(yv_title)'"
wait_for 30 listing_is .. b.tar links.tar odd.zip || fail "the fixture directory is not listed a third time"
go_to links.tar 2 || fail "cannot put the cursor on links.tar"
yv_keys Return
wait_for 30 title_is "YV/L: $A/links.tar" || fail "Enter on links.tar: title '$(yv_title)'"
wait_for 30 listing_is .. evil evil keep.txt || fail "links.tar's root: $(dump_row 2) $(dump_row 3)"
yv_keys Home Down Insert Insert Insert
yv_keys F5
wait_for 10 dump_has "Extract" || fail "F5 in links.tar shows no extract dialog"
yv_keys Return
wait_for 30 dump_has "evil/pwned (a member name that is never extracted)" ||
    fail "the member below the link is not named"
yv_keys Return
wait_for 30 file_is "$D/keep.txt" KEEP || fail "keep.txt did not arrive: $(cd "$D" && find . | tr '\n' ' ')"
wait_for 10 eval '[ "$(readlink "$D/evil")" = "$O" ]' || fail "the link did not arrive as a link"
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D after links.tar"
[ -z "$(ls -A "$O")" ] || fail "a member was written through the link: $(ls -A "$O")"
# The files arrive before the screen after them is painted and dumped (under load, long before):
# only a dump whose destination panel shows keep.txt tells whether the box is still there.
wait_for 30 right_lists keep.txt || fail "the destination panel does not show keep.txt"
dump_lacks "An error occurred" || fail "a failure box stayed on screen"

yv_quit
echo "archive_odd_members: ok"
