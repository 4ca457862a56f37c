#!/usr/bin/env bash
# Extracting a selection of ZIP members that takes several unzip command lines, one of them holding
# a member unzip does not match (a name of control bytes: unzip answers 11 for that line): every
# other member still arrives, by keys on the real unzip, and the box names that one member alone.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

A="$E2E_TMP/arcs"
D="$E2E_TMP/dest"
mkdir -p "$A" "$D"
S="$E2E_TMP/src"
mkdir -p "$S"
(
    cd "$S" && for n in $(seq -w 0 79); do printf 'content %d\n' "$((10#$n))" >"ordinary-file-name-number-0$n.txt"; done &&
        printf 'odd\n' >"$(printf 'odd\001\002\003\004\005\006\a\b\016\017\020\021\022\023\024\025\026\027\030\031\032\033\034\035\036\037\177.txt')" &&
        zip -q "$A/t.zip" -- *
) || fail "cannot make the fixture"

go_to() {
    local keys=(Home) n
    for ((n = 0; n < $2; n++)); do keys+=(Down); done
    yv_keys "${keys[@]}"
    wait_for 10 status_is "$1"
}
arrived() { ls "$D" | grep -c '^ordinary-file-name-number-[0-9][0-9][0-9]\.txt$'; }
all_arrived() { [ "$(arrived)" -eq 80 ]; }
no_extraction_left() { ! ls -A "$D" | grep -q '^YV#'; }

yv_start -l "$A" -r "$D"
wait_for 30 listing_is .. t.zip || fail "the fixture directory is not listed"
go_to t.zip 1 || fail "cannot put the cursor on t.zip"
yv_keys Return
wait_for 30 title_is "YV/L: $A/t.zip" || fail "Enter on t.zip: title '$(yv_title)'"
wait_for 30 dump_has "ordinary" && dump_has "odd" || fail "the members are not listed"
yv_keys KP_Add
wait_for 10 dump_has "Select the files" || fail "grey + did not open the Select Group dialog"
yv_keys Return
wait_for 10 dump_has "81 selected files" || fail "grey + did not select the 81 members"
yv_keys F5
wait_for 10 dump_has "Extract 81 files to" || fail "F5 shows no extract dialog"
yv_keys Return
wait_for 60 dump_has "Not extracted" || fail "the member unzip did not match is not named"
dump_lacks " more" || fail "the box names more than the one member: $(grep -F 'more' "$YV_SCREEN_DUMP")"
dump_has "odd" || fail "the box does not name the odd member"
all_arrived || fail "only $(arrived) of the 80 ordinary members arrived"
for n in 000 042 079; do
    [ "$(cat "$D/ordinary-file-name-number-$n.txt")" = "content $((10#$n))" ] || fail "member $n arrived with other bytes"
done
# The extraction directory is gone before the box is shown: closing the program at the box leaves
# nothing of it behind.
no_extraction_left || fail "the extraction directory is still in $D while the box is up"
yv_keys Return
wait_for 10 no_extraction_left || fail "an extraction directory stayed in $D"
yv_quit
echo "PASS"
