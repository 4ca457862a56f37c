#!/usr/bin/env bash
# Names the archivers could read otherwise, extracted by keys on the real unzip, lha and arj: ZIP
# members ending in ';' or ';digits' (unzip takes them for VMS versions) arrive as themselves; LHA
# members holding '*', '?' or '[' arrive as themselves (lha reads no patterns); an ARJ member that arj
# would read as a pattern ("a[x]b" names "axb") is refused alone and named, and the rest arrive, with
# no extraction directory in the destination while the box is up.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
S="$E2E_TMP/src"
mkdir -p "$A" "$S/zip" "$S/lha" "$S/arj/p"
(
    cd "$S/zip" && printf 'one\n' >'notes;1' && printf 'two\n' >'x;' && printf 'three\n' >plain &&
        zip -q "$A/t.zip" 'notes;1' 'x;' plain &&
        cd "$S/lha" && for n in 'a*b' 'a?b' 'a[x]b' axb; do printf '%s\n' "$n" >"$n"; done &&
        lha a "$A/t.lzh" 'a*b' 'a?b' 'a[x]b' axb >/dev/null 2>&1 &&
        cd "$S/arj/p" && printf 'pattern\n' >'a[x]b' && arj a -y "$A/t.arj" '*' >/dev/null &&
        cd "$S/arj" && printf 'bracket\n' >'a[b' && printf 'axb\n' >axb && arj a -y "$A/t.arj" 'a[b' axb >/dev/null
) || fail "cannot make the fixtures"

no_extraction_left() { ! ls -A "$1" | grep -q '^YV#'; }

# Opens the archive (the cursor on row n of the listing), selects every member, F5 into dest.
extract_all() {
    local archive=$1 row=$2 count=$3 dest=$4 keys=(Home) n
    for ((n = 0; n < row; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$archive" || fail "cannot put the cursor on $archive"
    yv_keys Return
    wait_for 30 title_is "YV/L: $A/$archive" || fail "Enter on $archive: title '$(yv_title)'"
    yv_keys KP_Add
    wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
    yv_keys Return
    wait_for 10 dump_has "$count selected files" || fail "grey + did not select the $count members of $archive"
    yv_keys F5
    wait_for 10 dump_has "Extract $count files to" || fail "F5 shows no extract dialog for $archive"
    yv_keys Return
}

content_is() { [ "$(cat "$1")" = "$2" ] || fail "$1 holds '$(cat "$1" 2>/dev/null)', not '$2'"; }

# One session per archive, the right panel on its destination.
extract_in_session() {
    mkdir -p "$4"
    yv_start -l "$A" -r "$4"
    wait_for 30 listing_is .. t.arj t.lzh t.zip || fail "the fixture directory is not listed"
    extract_all "$@"
}

D="$E2E_TMP/dest-zip"
extract_in_session t.zip 3 3 "$D"
wait_for 60 test -e "$D/x;" || fail "x; did not arrive: $(ls "$D")"
content_is "$D/notes;1" one
content_is "$D/x;" two
content_is "$D/plain" three
[ "$(ls -A "$D" | wc -l)" -eq 3 ] || fail "other files in $D: $(ls -A "$D")"
dump_lacks "Not extracted" || fail "a box says members were not extracted"
yv_quit

D="$E2E_TMP/dest-lha"
extract_in_session t.lzh 2 4 "$D"
wait_for 60 test -e "$D/axb" -a -e "$D/a?b" || fail "the LHA members did not arrive: $(ls "$D")"
for n in 'a*b' 'a?b' 'a[x]b' axb; do content_is "$D/$n" "$n"; done
[ "$(ls -A "$D" | wc -l)" -eq 4 ] || fail "other files in $D: $(ls -A "$D")"
dump_lacks "pattern" || fail "a box speaks of a pattern"
yv_quit

D="$E2E_TMP/dest-arj"
extract_in_session t.arj 1 3 "$D"
wait_for 60 dump_has "never extracted" || fail "the ARJ pattern member is not named"
dump_has "a[x]b" || fail "the box does not name a[x]b"
dump_lacks " more" || fail "the box names more than the one member"
no_extraction_left "$D" || fail "an extraction directory stands in $D while the box is up"
yv_keys Return
wait_for 60 test -e "$D/axb" || fail "the sound ARJ members did not arrive: $(ls "$D")"
content_is "$D/a[b" bracket
content_is "$D/axb" axb
[ "$(ls -A "$D" | wc -l)" -eq 2 ] || fail "other files in $D: $(ls -A "$D")"
wait_for 10 no_extraction_left "$D" || fail "an extraction directory stayed in $D"
yv_quit
echo "PASS"
